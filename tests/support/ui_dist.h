#pragma once
// The front end as the build wrote it (CORVANTA_UI_DIST), beside which the embedded table is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corvanta::testing {

inline const std::filesystem::path kDist = CORVANTA_UI_DIST;

// A built file by its asset key ("/index.html").
inline std::string dist_file(const std::string& key) {
    std::ifstream in(kDist / key.substr(1), std::ios::binary);
    EXPECT_TRUE(in) << key;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace corvanta::testing
