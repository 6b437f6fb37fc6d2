#pragma once
// The reference for URL parsing and UTF-8 decoding: node's WHATWG implementation, run over
// tests/utils/url_oracle.js (CORVANTA_URL_ORACLE).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/command_output.h"

namespace corvanta::testing {

inline constexpr const char* kNode = "/usr/bin/node";

// Runs the oracle script once over all inputs; absent when node is missing or fails.
inline std::optional<nlohmann::json> run_oracle(const char* mode, const nlohmann::json& inputs) {
    if (access(kNode, X_OK) != 0) return std::nullopt;
    std::string path = (std::filesystem::temp_directory_path() / "url_oracle_XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) return std::nullopt;
    close(fd);
    std::ofstream(path) << inputs.dump();
    const std::string cmd = std::string(kNode) + " '" + CORVANTA_URL_ORACLE + "' " + mode + " '" + path + "'";
    const auto r = run_command(cmd);
    unlink(path.c_str());
    if (r.status != 0) return std::nullopt;
    return nlohmann::json::parse(r.out, nullptr, false);
}

}  // namespace corvanta::testing
