// Client of the activity-monitor sidecar. Its query channel does not exist on this platform, so
// every query fails with the interface's fixed text; only start, stop and shutdown act.
#include "commands/monitor.h"

#include <functional>

#include "framework/app.h"
#include "framework/log.h"
#include "utils/utf8.h"

namespace corvanta::commands {

namespace {

// Starts and stops a helper process and copies its output into the log; the query commands all
// answer with one fixed error. start_daemon puts the child's handle into the locked DaemonState
// and gives its event stream to a background task, so reading output never needs the lock.
// stop_daemon and shutdown_daemon work on that stored handle and leave the slot empty. The reader
// is not told about either of them: it ends when the stream reports termination or runs out.
const fw::log::ModuleTarget target("monitor");

void daemon_output_reader(platform::EventReceiver events) {
    // The loop also ends when next() has nothing more to give, even if no termination event was
    // seen.
    while (auto ev = events.next()) {
        using K = platform::CommandEvent::Kind;
        switch (ev->kind) {
            // The helper's output is raw bytes and need not be valid UTF-8, so it is converted
            // before it reaches the log.
            case K::Stdout: fw::log::info(target(), "\t[daemon] " + lossy_utf8(ev->bytes)); break;
            case K::Stderr: fw::log::warn(target(), "\t[daemon] " + lossy_utf8(ev->bytes)); break;
            // Leaves only the switch, so reading goes on with the next event.
            case K::Error: break;
            case K::Terminated:
                fw::log::info(target(), "[daemon] terminated: " + platform::termination_text(*ev));
                // Has to be a return: a break would leave the switch and go back to waiting for
                // events.
                return;
        }
    }
}

fw::Result<std::string> start_daemon(const std::filesystem::path& folder, fw::App& app, DaemonState& state) {
    {
        // An early check, so that a lock failure is reported before any process is started. The
        // lock is let go again while the helper is located and spawned.
        auto l = state.lock();
        if (!l) return std::move(l).take_error();
        // A stored child does not prevent a new start: its health cannot be asked here.
    }
    auto where = platform::locate_sidecar(kMonitorSidecar, folder);
    if (!where) return std::move(where).take_error();
    auto spawned = platform::spawn(*where);
    if (!spawned) return fw::Error("failed to spawn daemon: " + spawned.error());
    auto& child = *spawned;
    {
        auto l = state.lock();
        if (!l) {
            // The process already runs by now, but its handle cannot be stored, so it is released
            // before the error is returned.
            child.handle.release();
            return std::move(l).take_error();
        }
        // An earlier child's handle is released before emplace overwrites it. No kill call is made
        // for that child.
        if ((*l)->child) (*l)->child->release();
        (*l)->child.emplace(std::move(child.handle));
    }
    // Only the events go to the task; the handle stays in the state for stop_daemon. The shared
    // pointer keeps the lambda copyable whatever the receiver itself allows.
    app.runtime().spawn([events = std::make_shared<platform::EventReceiver>(std::move(child.events))]() mutable {
        daemon_output_reader(std::move(*events));
    });
    return std::string("started");
}

fw::Result<std::string> stop_daemon(DaemonState& state) {
    auto l = state.lock();
    if (!l) return std::move(l).take_error();
    // Moving from an optional leaves it engaged with a moved-from value, so the reset below is
    // what really empties the slot.
    auto child = std::move((*l)->child);
    (*l)->child.reset();
    if (!child) return std::string("not running");
    auto r = child->kill();
    // Released before the kill result is tested, so both outcomes pass through it. The slot is
    // already empty, so a second stop after a failed kill answers "not running".
    child->release();
    if (!r) return std::move(r).take_error();
    return std::string("stopped");
}

fw::Result<std::string> shutdown_daemon(DaemonState& state) {
    // The shutdown request would go over the query channel, which fails at once here.
    auto l = state.lock();
    if (!l) return std::move(l).take_error();
    // Unlike stop_daemon, this makes no kill call; it releases the handle and empties the slot.
    // Having no stored child is not an error.
    if ((*l)->child) (*l)->child->release();
    (*l)->child.reset();
    return std::string("shutdown sent");
}

fw::Result<void> ipc_unavailable() { return fw::Error(kDaemonIpcUnavailable); }

}  // namespace

void declare_monitor_with(fw::CommandTable& t, MonitorServices services) {
    // An empty folder means the one holding the executable. This must be settled before
    // start_daemon is registered below, since bind_front takes the folder over at that point.
    if (services.side_programs.empty()) services.side_programs = fw::executable_dir();
    using fw::arg;
    using OptText = std::optional<std::string>;
    // The lambda discards its values, but they are declared with name and type like those of any
    // other command.
    t.add("chat_with_daemon", [](std::string, std::vector<ChatHistoryItem>, OptText) { return ipc_unavailable(); },
          arg<std::string>("message"), arg<std::vector<ChatHistoryItem>>("chatHistory"), arg<OptText>("documentContext"));
    t.add("daemon_force_sync", ipc_unavailable);
    t.add("get_monitor_snapshot", ipc_unavailable);
    t.add("get_monitor_status", ipc_unavailable);
    t.add("is_daemon_running", [] { return false; });
    t.add("query_daemon_focus_sessions", [](int64_t, int64_t) { return ipc_unavailable(); }, arg<int64_t>("fromTs"),
          arg<int64_t>("toTs"));
    t.add("query_daemon_metrics", [](int64_t, int64_t, OptText) { return ipc_unavailable(); }, arg<int64_t>("fromTs"),
          arg<int64_t>("toTs"), arg<OptText>("metricType"));
    t.add("query_daemon_security_alerts", [](int64_t, int64_t, OptText) { return ipc_unavailable(); },
          arg<int64_t>("fromTs"), arg<int64_t>("toTs"), arg<OptText>("severity"));
    t.add("shutdown_daemon", shutdown_daemon, fw::state<DaemonState>("state"));
    t.add("start_daemon", std::bind_front(start_daemon, std::move(services.side_programs)), fw::app_handle,
          fw::state<DaemonState>("state"));
    t.add("stop_daemon", stop_daemon, fw::state<DaemonState>("state"));
    t.add("update_daemon_category", [](std::string, std::string, bool) { return ipc_unavailable(); },
          arg<std::string>("appName"), arg<std::string>("category"), arg<bool>("productive"));
}

void declare_monitor(fw::CommandTable& t) { declare_monitor_with(t, {}); }

}  // namespace corvanta::commands
