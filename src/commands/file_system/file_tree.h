#pragma once
// The project tree: three levels of a folder, dot-names and node_modules left out, each
// folder's entries with folders first, then by the bytes of their names.
#include <optional>
#include <string>
#include <vector>

#include "commands/file_system/epoch_time.h"
#include "framework/result.h"

namespace corvanta::commands::file_system {

struct FileNode {
    std::string name;
    std::string path;
    bool is_directory = false;
    std::optional<std::vector<FileNode>> children;
    std::optional<uint64_t> size;
    std::optional<EpochTime> modified;
};
CORVANTA_RECORD(FileNode, name, path, is_directory, children, size, modified)

inline constexpr int kTreeDepth = 3;

fw::Result<std::vector<FileNode>> build_file_tree(const std::string& folder, int depth);
bool compare_file_nodes(const FileNode& a, const FileNode& b);

}  // namespace corvanta::commands::file_system
