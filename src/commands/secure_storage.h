#pragma once
#include <string>

#include "framework/command.h"

namespace corvanta::commands {

struct StorageResult {
    bool success = false;
    std::string message;
};
CORVANTA_RECORD(StorageResult, success, message)

// Settings read by the module.
inline constexpr const char* kProviderKeyPrefixSetting = "provider_key_prefix";
inline constexpr const char* kLegacyKeySetting = "legacy_key";
// Files holding the machine id, ":"-separated; unset: /etc/machine-id, then /var/lib/dbus/machine-id.
inline constexpr const char* kMachineIdFilesSetting = "machine_id_files";

void declare_secure_storage(fw::CommandTable& t);

}  // namespace corvanta::commands
