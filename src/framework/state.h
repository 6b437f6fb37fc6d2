#pragma once
// The state registry: at most one object per type; the first registration wins.
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace corvanta::fw {

class StateRegistry {
public:
    template <class T>
    bool manage(std::shared_ptr<T> obj, std::string name = typeid(T).name()) {
        std::lock_guard<std::mutex> l(m_);
        auto [it, inserted] = map_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(obj)));
        (void)it;
        if (inserted) order_.push_back(std::move(name));
        return inserted;
    }
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard<std::mutex> l(m_);
        auto it = map_.find(std::type_index(typeid(T)));
        if (it == map_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }
    std::shared_ptr<void> get_by_type(const std::type_info& t) const {
        std::lock_guard<std::mutex> l(m_);
        auto it = map_.find(std::type_index(t));
        return it == map_.end() ? nullptr : it->second;
    }
    // Drops every object (at teardown, before what their threads may still call into).
    void clear() {
        std::unordered_map<std::type_index, std::shared_ptr<void>> gone;
        {
            std::lock_guard<std::mutex> l(m_);
            gone.swap(map_);
        }
    }
    // Names given at registration, in registration order.
    std::vector<std::string> registered() const {
        std::lock_guard<std::mutex> l(m_);
        return order_;
    }

private:
    mutable std::mutex m_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
    std::vector<std::string> order_;
};

}  // namespace corvanta::fw
