#pragma once
// The framework's own fixed texts: what the bridge, the argument reader and the state locks
// answer a page.
#include <string>

namespace corvanta::fw {

// Arguments.
inline constexpr const char* kTooDeep = "invalid args: nesting deeper than 128 levels";
inline constexpr const char* kInvalidJson = "invalid JSON";
inline constexpr const char* kArgsNotText = "invalid args: expected the arguments as JSON text";
inline std::string invalid_json_args(const std::string& command) {
    return "invalid JSON arguments for command " + command;
}

// Answers: an encoder's refusal follows this prefix.
inline constexpr const char* kJsonErrorPrefix = "JSON error: ";

// Lookup and admission of a call.
inline std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }
inline std::string plugin_not_found(const std::string& name) { return "plugin " + name + " not found"; }
inline std::string command_not_allowed(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

// Managed state and events.
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr const char* kEmptyEventName = "event name must not be empty";

}  // namespace corvanta::fw
