#pragma once
#include <string>

namespace corvanta::fw::gtk {
// The page side of the bridge, injected at document start into local top-level pages only.
std::string bridge_script(const std::string& invoke_key, const std::string& handler_name);
}
