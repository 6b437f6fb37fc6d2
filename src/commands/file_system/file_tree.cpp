// One listing per folder and one no-follow stat per entry: a link is a leaf with its own size
// and time, never followed.
#include "commands/file_system/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "commands/file_system/areas.h"
#include "utils/os_error.h"
#include "utils/stdout_line.h"
#include "utils/utf8.h"

namespace corvanta::commands::file_system {

namespace {

constexpr const char* kReadDirFailed = "Failed to read directory ";
constexpr const char* kReadEntryFailed = "Failed to read directory entry: ";
constexpr const char* kNoProject = "Project path does not exist: ";
constexpr const char* kUnnamed = "?";
constexpr const char* kLeftOut = "node_modules";

struct Dir {
    DIR* d;
    ~Dir() {
        if (d) ::closedir(d);
    }
};

fw::Result<std::vector<FileNode>> get_file_tree(std::string project) {
    struct stat st;
    if (::stat(project.c_str(), &st) != 0) {
        print_line(kNoProject + project);
        return std::vector<FileNode>{};
    }
    return build_file_tree(project, 0);
}

}  // namespace

bool compare_file_nodes(const FileNode& a, const FileNode& b) {
    if (a.is_directory != b.is_directory) return a.is_directory;
    return a.name < b.name;  // char_traits<char>::compare is memcmp: unsigned bytes
}

namespace {

// `text` is the folder's path as text, carried down so valid names need no second decoding.
fw::Result<std::vector<FileNode>> walk(const std::string& folder, const std::string& text, int depth) {
    std::vector<FileNode> nodes;
    if (depth >= kTreeDepth) return nodes;
    Dir dir{::opendir(folder.c_str())};
    if (!dir.d) return fw::Error(kReadDirFailed + text + ": " + os_error(errno));
    const bool slash = !folder.empty() && folder.back() == '/';
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir.d);
        if (!e) {
            if (errno) return fw::Error(kReadEntryFailed + os_error(errno));
            break;
        }
        const char* raw = e->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
        const bool valid = is_valid_utf8(raw);
        std::string name = valid ? std::string(raw) : std::string(kUnnamed);
        if (name[0] == '.' || name == kLeftOut) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir.d), raw, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed since the listing
            return fw::Error(kReadEntryFailed + os_error(errno));
        }
        std::string path = slash ? folder + raw : folder + "/" + raw;
        FileNode n;
        n.path = valid ? (slash ? text + raw : text + "/" + raw) : lossy_utf8(path);
        n.name = std::move(name);
        n.is_directory = S_ISDIR(st.st_mode);
        n.modified = EpochTime::modified(st);
        if (n.is_directory) {
            auto below = walk(path, n.path, depth + 1);
            if (!below) return std::move(below).take_error();
            n.children = std::move(*below);
        } else {
            n.size = static_cast<uint64_t>(st.st_size);
        }
        nodes.push_back(std::move(n));
    }
    std::stable_sort(nodes.begin(), nodes.end(), compare_file_nodes);
    return nodes;
}

}  // namespace

fw::Result<std::vector<FileNode>> build_file_tree(const std::string& folder, int depth) {
    return walk(folder, lossy_utf8(folder), depth);
}

void declare_file_tree(fw::CommandTable& t) {
    t.add("get_file_tree", get_file_tree, fw::arg<std::string>("projectPath"));
}

}  // namespace corvanta::commands::file_system
