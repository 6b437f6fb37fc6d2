#pragma once
// Who hears an event: app-level listeners, a tap (tests), and the web views whose pages listen
// for it. GUI-free: the caller says how a view is reached.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "framework/result.h"

namespace corvanta::fw {

class EventHub {
public:
    using Handler = std::function<void(const std::string& payload_json)>;
    using Tap = std::function<void(const std::string& event, const std::string& payload_json)>;
    // The views behind window labels: whether one shows an app page now, and the queue that
    // takes one `[name,payload]` item for it without blocking.
    struct Views {
        std::function<bool(const std::string& label)> shows_app_page;
        std::function<void(const std::string& label, std::string item)> queue;
    };
    explicit EventHub(Views views) : views_(std::move(views)) {}

    // To every listening view (only `label`'s with emit_to), then the tap, then the app
    // listeners in the order they listened; handlers run on the emitting thread, outside the
    // hub's lock, and those that listen or unlisten during delivery change only later events.
    Result<void> emit(const std::string& event, const std::string& payload_json);
    Result<void> emit_to(const std::string& label, const std::string& event, const std::string& payload_json);
    int listen(const std::string& event, Handler handler);
    void unlisten(int id);
    void set_tap(Tap tap);
    void add_view_listener(const std::string& label, const std::string& event, int64_t id);
    void remove_view_listener(const std::string& label, const std::string& event, int64_t id);
    void clear_view_listeners(const std::string& label);
    // Whether the view of `label` listens for `event` now (its page may still have to answer).
    bool view_listens(const std::string& label, const std::string& event);

private:
    void deliver(const std::string& event, const std::string& payload_json, const std::string* only_label);

    Views views_;
    std::mutex m_;
    std::map<int, std::pair<std::string, Handler>> app_listeners_;
    int next_listener_ = 1;
    Tap tap_;
    std::map<std::string, std::map<std::string, std::set<int64_t>>> view_listeners_;  // label -> event -> ids
};

}  // namespace corvanta::fw
