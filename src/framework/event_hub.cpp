/*
 * Fans one event out to the web views whose pages listen for it, then to the tap and the app's
 * handlers. Both emit forms refuse an empty name and meet in deliver, which copies the recipients
 * under the mutex and calls them after releasing it. The registration methods change the same maps
 * under that mutex, so a handler may call back into the hub without deadlock.
 */
#include "framework/event_hub.h"

#include <algorithm>
#include <vector>

#include "framework/json.h"
#include "framework/texts.h"

namespace corvanta::fw {

Result<void> EventHub::emit(const std::string& event, const std::string& payload_json) {
    if (event.empty()) return Error(kEmptyEventName);
    deliver(event, payload_json, nullptr);
    return Ok();
}

Result<void> EventHub::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
    if (event.empty()) return Error(kEmptyEventName);
    // The label narrows only the views: the tap and the matching app handlers still run, and a
    // label nobody listens under is no error.
    deliver(event, payload_json, &label);
    return Ok();
}

void EventHub::deliver(const std::string& event, const std::string& payload_json, const std::string* only_label) {
    std::vector<Handler> app_handlers;
    std::vector<std::string> labels;
    Tap tap;
    {
        std::lock_guard<std::mutex> l(m_);
        tap = tap_;
        // The map is ordered by id and ids rise, which gives the order of listening.
        for (auto& [id, h] : app_listeners_)
            if (h.first == event) app_handlers.push_back(h.second);
        for (auto& [label, events] : view_listeners_) {
            if (only_label && label != *only_label) continue;
            auto it = events.find(event);
            // Removing a view's last id leaves an empty set behind, so finding the event is not
            // enough.
            if (it != events.end() && !it->second.empty()) labels.push_back(label);
        }
    }
    // Events reach only the app's own pages, never a page the view navigated to elsewhere.
    labels.erase(std::remove_if(labels.begin(), labels.end(),
                                [&](const std::string& label) { return !views_.shows_app_page(label); }),
                 labels.end());
    if (!labels.empty()) {
        // The payload is pasted in unparsed and must already be JSON: event ready with payload
        // null gives ["ready",null].
        std::string item = "[" + dump(Json(event)) + "," + payload_json + "]";
        for (const auto& label : labels) views_.queue(label, item);
    }
    if (tap) tap(event, payload_json);
    for (auto& h : app_handlers) h(payload_json);
}

void EventHub::set_tap(Tap tap) {
    std::lock_guard<std::mutex> l(m_);
    tap_ = std::move(tap);
}

int EventHub::listen(const std::string& event, Handler handler) {
    std::lock_guard<std::mutex> l(m_);
    int id = next_listener_++;
    app_listeners_[id] = {event, std::move(handler)};
    return id;
}

void EventHub::unlisten(int id) {
    std::lock_guard<std::mutex> l(m_);
    app_listeners_.erase(id);
}

void EventHub::add_view_listener(const std::string& label, const std::string& event, int64_t id) {
    std::lock_guard<std::mutex> l(m_);
    // Ids form a set, so adding the same one twice needs only one removal.
    view_listeners_[label][event].insert(id);
}

void EventHub::remove_view_listener(const std::string& label, const std::string& event, int64_t id) {
    std::lock_guard<std::mutex> l(m_);
    auto it = view_listeners_.find(label);
    if (it == view_listeners_.end()) return;
    auto e = it->second.find(event);
    if (e != it->second.end()) e->second.erase(id);
}

void EventHub::clear_view_listeners(const std::string& label) {
    std::lock_guard<std::mutex> l(m_);
    view_listeners_.erase(label);
}

bool EventHub::view_listens(const std::string& label, const std::string& event) {
    {
        std::lock_guard<std::mutex> l(m_);
        auto it = view_listeners_.find(label);
        if (it == view_listeners_.end()) return false;
        auto e = it->second.find(event);
        if (e == it->second.end() || e->second.empty()) return false;
    }
    // Asked after the lock is released, as in deliver, because the callback is the caller's code.
    return views_.shows_app_page(label);
}

}  // namespace corvanta::fw
