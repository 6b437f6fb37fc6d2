#pragma once
// One environment variable set (or, with nullptr, removed) while alive, then put back.
#include <stdlib.h>

#include <optional>
#include <string>

namespace corvanta::testing {

struct EnvOverride {
    std::string name;
    std::optional<std::string> old;
    EnvOverride(const char* n, const char* v) : name(n) {
        if (const char* o = ::getenv(n)) old = o;
        if (v) ::setenv(n, v, 1);
        else ::unsetenv(n);
    }
    ~EnvOverride() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;
};

}  // namespace corvanta::testing
