#pragma once
// The app's tray icons by id, each with the resource id pages refer to it by.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/tray.h"

namespace corvanta::fw {

class TrayRegistry {
public:
    struct Tray {
        uint64_t rid = 0;
        std::shared_ptr<TrayIcon> icon;
    };
    // Resource ids count from 1 and are never given twice; an icon under a known id replaces
    // the one there.
    void add(const std::string& id, std::shared_ptr<TrayIcon> icon);
    std::optional<Tray> by_id(const std::string& id);
    std::shared_ptr<TrayIcon> by_rid(uint64_t rid);
    // The removed entry, or none.
    std::optional<Tray> remove(const std::string& id);

private:
    std::mutex m_;
    std::map<std::string, Tray> trays_;
    uint64_t next_rid_ = 1;
};

}  // namespace corvanta::fw
