#pragma once
// The framework's names for the ground floor's result type; code above utils says fw::Result.
#include "utils/result.h"

namespace corvanta::fw {

using corvanta::Error;
using corvanta::Ok;
using corvanta::Result;

}  // namespace corvanta::fw
