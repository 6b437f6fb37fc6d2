#pragma once
// A test with a private folder of its own, and a file of it read back whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace corvanta::testing {

class FolderFixture : public ::testing::Test {
protected:
    std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TempDir tmp;
    std::filesystem::path dir = tmp.path;
};

}  // namespace corvanta::testing
