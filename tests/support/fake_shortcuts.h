/*
 * Keeps a table from accelerator text to its parsed combination and handler. Registration parses
 * the text, applies any scripted failure and checks for conflicts before it stores the grab;
 * press() later finds the grab by exactly the same text.
 */
#pragma once
// Hotkeys for tests: the real notation, grabs kept in a table, presses made by hand.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/hotkeys/accelerator.h"
#include "platform/hotkeys/hotkeys.h"

namespace corvanta::testing {

class FakeShortcuts : public hotkeys::GlobalShortcuts {
public:
    fw::Result<void> register_shortcut(const std::string& accelerator, Handler handler) override {
        auto acc = hotkeys::parse_accelerator(accelerator);
        if (!acc) return fw::Error(acc.error());
        std::lock_guard<std::mutex> l(m_);
        // The exchange empties fail_next, so only one registration fails. Text that does not parse
        // returns earlier and leaves it set.
        if (fail_next) return fw::Error(*std::exchange(fail_next, std::nullopt));
        for (auto& [text, g] : grabs_)
            if (g.combo == acc.value() && text != accelerator)
                return fw::Error(hotkeys::already_registered(accelerator, text));
        grabs_[accelerator] = Grab{acc.value(), std::move(handler)};
        ++registrations;
        return fw::Ok();
    }
    fw::Result<void> unregister_shortcut(const std::string& accelerator) override {
        std::lock_guard<std::mutex> l(m_);
        // Counts attempts, including those that find nothing, whereas registrations counts
        // successes.
        ++unregistrations;
        if (grabs_.erase(accelerator) == 0) return fw::Error("not registered: " + accelerator);
        return fw::Ok();
    }

    // Calls the bound handler like the desktop would; false when nothing is bound.
    bool press(const std::string& accelerator, hotkeys::KeyState state = hotkeys::KeyState::Pressed) {
        // The grab is copied so that its handler runs after the lock is released and can itself
        // register or unregister shortcuts without deadlock.
        Grab g;
        {
            std::lock_guard<std::mutex> l(m_);
            auto it = grabs_.find(accelerator);
            if (it == grabs_.end()) return false;
            g = it->second;
        }
        g.handler(g.combo.text(), state);
        return true;
    }
    size_t grabs() {
        std::lock_guard<std::mutex> l(m_);
        return grabs_.size();
    }

    std::optional<std::string> fail_next;  // the next registration fails with this text
    int registrations = 0, unregistrations = 0;

private:
    struct Grab {
        hotkeys::Accelerator combo;
        Handler handler;
    };
    std::mutex m_;
    std::map<std::string, Grab> grabs_;
};

}  // namespace corvanta::testing
