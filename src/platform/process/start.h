#pragma once
// Programs started by name and left to run on their own (settings windows and the like).
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/process/process.h"

namespace corvanta::platform {

// Starts `program`, looked up on PATH, with `args`: no shell, standard streams on /dev/null,
// no other descriptor of ours, default signal handling. It is never waited for; a thread of
// this unit reaps it when it ends, so no zombie stays. The error is the system's text with
// " (os error N)".
fw::Result<pid_t> start_detached(const std::string& program, const std::vector<std::string>& args = {});

// Whether `program` would be found on PATH as an executable file (what start_detached looks up).
bool on_path(const std::string& program);

}  // namespace corvanta::platform
