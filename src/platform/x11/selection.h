#pragma once
// An X selection read over a connection of our own, so that no GUI thread carries the transfer.
//
//   auto c = x11::Connection::open();
//   auto png = x11::read_selection(*c, "CLIPBOARD", "image/png", 2s);  // none: nothing offered
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"
#include "platform/x11/x11.h"

namespace corvanta::x11 {

// The data the owner of `selection` gives as `target`, large transfers (INCR) included; 32-bit
// items come as Xlib hands them over, a long each. None: no owner, or it refused the target.
// An error text: an X error, no end within `limit`, or more than `max_bytes` (0: no cap), which
// is refused as soon as it shows, so no more than that is ever held.
fw::Result<std::optional<std::string>> read_selection(Connection& c, const char* selection, const char* target,
                                                      std::chrono::milliseconds limit, size_t max_bytes = 0);

// The names of the targets the owner of `selection` offers; empty: no owner, or it lists none.
// An error text as read_selection's.
fw::Result<std::vector<std::string>> read_targets(Connection& c, const char* selection,
                                                  std::chrono::milliseconds limit);

}  // namespace corvanta::x11
