#pragma once
// Whole-file reads and crash-safe replacement; failures are the os-error text.
#include <string>
#include <string_view>
#include <sys/types.h>

#include "framework/result.h"

namespace corvanta {

fw::Result<std::string> read_whole_file(const std::string& path);

// Creates `path` (mode 0666 less the umask) or replaces its whole content.
fw::Result<void> write_whole_file(const std::string& path, std::string_view bytes);

// Writes `bytes` to `path` + ".tmp" in the same folder (created with `mode`, replacing one a crash
// left), syncs it, renames it over `path` and syncs the folder. On any failure the temporary file
// is removed and `path` keeps its old content.
fw::Result<void> replace_file_atomically(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace corvanta
