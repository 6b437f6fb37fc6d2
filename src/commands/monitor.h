#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "framework/command.h"
#include "framework/guarded.h"
#include "platform/process/process.h"

namespace corvanta::commands {

// The running activity monitor, if any.
struct DaemonSlot {
    std::optional<platform::ChildHandle> child;
};
using DaemonState = fw::Guarded<DaemonSlot>;

struct ChatHistoryItem {
    std::string role;
    std::string message;
};
CORVANTA_RECORD(ChatHistoryItem, role, message)

inline constexpr const char* kMonitorSidecar = "corvanta-monitor";
inline constexpr const char* kDaemonIpcUnavailable = "daemon IPC not yet supported on Windows";

struct MonitorServices {
    std::filesystem::path side_programs;  // the folder the monitor program is in; empty: the executable's
};

void declare_monitor_with(fw::CommandTable& t, MonitorServices services);
void declare_monitor(fw::CommandTable& t);  // the real services

}  // namespace corvanta::commands
