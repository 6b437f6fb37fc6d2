#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "framework/command.h"

namespace corvanta::commands {

struct PermissionResult {
    bool success = false;
    std::string status;
    std::string message;
    std::optional<bool> permission_granted;
    std::optional<bool> requires_action;
};
CORVANTA_RECORD(PermissionResult, success, status, message, permission_granted, requires_action)

// The answer for what the microphone probe said: white space trimmed from both ends, then
// compared exactly with "granted", "denied_system" and "denied_user"; anything else is unknown.
PermissionResult consent_answer(std::string_view probe_output);

// request_microphone_permission, check_microphone_permission, open_microphone_preferences,
// open_accessibility_preferences, mac_permission_initialize. None of them rejects.
void declare_permissions(fw::CommandTable& t);

}  // namespace corvanta::commands
