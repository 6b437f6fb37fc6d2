#pragma once
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct PermissionsServices {
    // Starts a settings program by name, never waited for; null: looked up on PATH.
    std::function<fw::Result<pid_t>(const std::string& program, const std::vector<std::string>& args)> start =
        nullptr;
    // The audio server's word for the microphone, or why it cannot be asked; null: the server
    // libpulse chooses.
    std::function<fw::Result<std::string>()> microphone = nullptr;
};

// request_microphone_permission, check_microphone_permission, open_microphone_preferences,
// open_accessibility_preferences, mac_permission_initialize. None of them rejects.
void declare_permissions_with(fw::CommandTable& t, PermissionsServices services);
void declare_permissions(fw::CommandTable& t);  // the real services

}  // namespace corvanta::commands
