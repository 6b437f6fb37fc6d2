#pragma once
// A private folder of its own for one test, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace corvanta::testing {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvanta-test.XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace corvanta::testing
