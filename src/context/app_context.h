#pragma once
#include "framework/app.h"

namespace corvanta {

// The application context: identity, version, windows, page server, access list, settings.
fw::Context build_app_context();

}  // namespace corvanta
