/*
 * Gives the shape of an update answer, the event name for a refusal and the updater's entry point
 * for the command table; unset, the record reports no update.
 */
#pragma once
#include <optional>
#include <string>

#include "framework/command.h"

namespace corvanta::commands {

struct UpdateStatus {
    bool available = false;
    std::string current_version;
    std::optional<std::string> latest_version;
    std::optional<std::string> info;  // always null
};
CORVANTA_RECORD(UpdateStatus, available, current_version, latest_version, info)

// Event: the updater's refusal text.
inline constexpr const char* kUpdateErrorEvent = "update-error";

void declare_updater(fw::CommandTable& t);

}  // namespace corvanta::commands
