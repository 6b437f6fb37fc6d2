#pragma once
// Start-up, the setup hook and the command table.
#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace corvanta {

// The thirteen facilities, in registration order.
std::vector<fw::Facility> start_facilities();

// Every own command, assembled from the modules' declarations.
const fw::CommandTable& command_table();

// Exact whole-name match of own commands; a match runs as a detached task.
bool command_dispatcher(fw::Invocation& inv);

// Registers the managed state and listens for deep links. Fatal when no config folder exists.
void app_setup(fw::App& app);

// Builds the context on a thread with an 8 MiB stack; a failure there ends the process (101).
fw::Context create_context_on_thread(const std::function<fw::Context()>& body);

// What a test build of the program changes: its settings, and commands of its own.
struct RunHooks {
    std::function<void(fw::Context&)> context;
    fw::CommandTable extra_commands;
};

// The program: never returns.
[[noreturn]] void run(int argc, char** argv, RunHooks hooks = {});

}  // namespace corvanta
