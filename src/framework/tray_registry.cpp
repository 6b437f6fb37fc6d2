/*
 * Keeps tray icons in a map guarded by one mutex. Lookups hand out copies of the shared pointer,
 * so an icon stays usable after its entry is removed or replaced.
 */
#include "framework/tray_registry.h"

#include <utility>

namespace corvanta::fw {

void TrayRegistry::add(const std::string& id, std::shared_ptr<TrayIcon> icon) {
    std::lock_guard<std::mutex> l(m_);
    // Replacing an entry also gives it a new resource id, so the old one no longer finds anything.
    trays_[id] = Tray{next_rid_++, std::move(icon)};
}

std::optional<TrayRegistry::Tray> TrayRegistry::by_id(const std::string& id) {
    std::lock_guard<std::mutex> l(m_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<TrayIcon> TrayRegistry::by_rid(uint64_t rid) {
    std::lock_guard<std::mutex> l(m_);
    for (auto& [id, t] : trays_)
        if (t.rid == rid) return t.icon;
    return nullptr;
}

std::optional<TrayRegistry::Tray> TrayRegistry::remove(const std::string& id) {
    // Lives outside the locked block, so the lock is released before the caller can drop the last
    // reference.
    std::optional<Tray> gone;
    {
        std::lock_guard<std::mutex> l(m_);
        auto it = trays_.find(id);
        if (it == trays_.end()) return std::nullopt;
        gone = std::move(it->second);
        trays_.erase(it);
    }
    return gone;
}

}  // namespace corvanta::fw
