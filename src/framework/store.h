#pragma once
// The key-value store facility: one JSON object per file, written with two-space indentation,
// and only when a key actually changes (an unreadable file is never overwritten by opening it).
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/json.h"
#include "framework/result.h"

namespace corvanta::fw {

class Store {
public:
    // Loads the file when it holds a JSON object; a missing or unreadable file gives an empty store.
    static std::shared_ptr<Store> open(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    std::optional<Json> get(const std::string& key) const;
    Result<void> set(const std::string& key, Json value);
    Result<void> remove(const std::string& key);
    std::vector<std::string> keys() const;

private:
    Result<void> save();
    std::filesystem::path path_;
    mutable std::mutex m_;
    Json data_ = Json::object();
};

// The stores opened during the run, by path.
class StoreRegistry {
public:
    std::shared_ptr<Store> open(const std::filesystem::path& path);
    std::shared_ptr<Store> find(const std::filesystem::path& path) const;

private:
    mutable std::mutex m_;
    std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
};

}  // namespace corvanta::fw
