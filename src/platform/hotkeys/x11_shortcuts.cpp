/*
 * Grabs key combinations on the X root window and calls their handlers from one dedicated thread.
 * Registering and unregistering wrap their work in a job, queue it, wake the thread through an
 * eventfd and block until the job's promise is answered. The thread alternates between draining X
 * events, running queued jobs and sleeping in poll on both the X socket and the eventfd. The mutex
 * covers the queue, the start and the stop state; once the thread runs, the grabs and X calls
 * belong to it alone, so they need no lock.
 */
#include "platform/hotkeys/x11_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/hotkeys/accelerator.h"
#include "platform/x11/x11.h"
#include "utils/number.h"
#include "utils/os_error.h"

namespace corvanta::hotkeys {

namespace {

constexpr const char* kNoDisplay = "global shortcuts need an X display: ";

// Takes the canonical key names of the accelerator parser. Letters map to the lower-case keysyms,
// so "C" gives XK_a + 2, which is XK_c; Shift is carried by the modifiers instead. An unknown name
// gives NoSymbol.
KeySym keysym_for(const std::string& key) {
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return XK_a + (key[0] - 'A');
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
    if (key.size() >= 2 && key[0] == 'F') {
        auto n = parse_digits<unsigned>(std::string_view(key).substr(1));
        return n && *n >= 1 && *n <= 24 ? XK_F1 + (*n - 1) : NoSymbol;
    }
    static const std::map<std::string, KeySym> named = {
        {"Space", XK_space}, {"Enter", XK_Return}, {"Tab", XK_Tab}, {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace}, {"Up", XK_Up}, {"Down", XK_Down}, {"Left", XK_Left},
        {"Right", XK_Right}, {"Home", XK_Home}, {"End", XK_End}, {"PageUp", XK_Prior},
        {"PageDown", XK_Next}, {"Insert", XK_Insert}, {"Delete", XK_Delete}, {"Plus", XK_plus},
        {"-", XK_minus}, {"=", XK_equal}, {"[", XK_bracketleft}, {"]", XK_bracketright},
        {"\\", XK_backslash}, {";", XK_semicolon}, {"'", XK_apostrophe}, {",", XK_comma},
        {".", XK_period}, {"/", XK_slash}, {"`", XK_grave},
    };
    auto it = named.find(key);
    return it == named.end() ? NoSymbol : it->second;
}

unsigned x_modifiers(unsigned mods) {
    unsigned m = 0;
    if (mods & kCtrl) m |= ControlMask;
    if (mods & kAlt) m |= Mod1Mask;
    if (mods & kShift) m |= ShiftMask;
    if (mods & kSuper) m |= Mod4Mask;
    return m;
}

// Must cover every bit x_modifiers can set: deliver() drops the others from an event before
// comparing.
constexpr unsigned kComboMask = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

class X11Shortcuts : public GlobalShortcuts {
public:
    ~X11Shortcuts() override {
        {
            std::lock_guard<std::mutex> l(m_);
            stopping_ = true;
        }
        // The flag is set before the wake-up, so the woken loop sees it. The descriptor is closed
        // only after the join, because the thread polls it until then.
        if (thread_.joinable()) {
            wake();
            thread_.join();
        }
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }

    fw::Result<void> register_shortcut(const std::string& accelerator, Handler handler) override {
        auto acc = parse_accelerator(accelerator);
        if (!acc) return fw::Error(acc.error());
        // Capturing by reference works because on_thread returns only after the job has run or
        // been refused, while the arguments still exist.
        return on_thread([this, &accelerator, &handler, combo = acc.value()] {
            return grab(accelerator, combo, std::move(handler));
        });
    }

    fw::Result<void> unregister_shortcut(const std::string& accelerator) override {
        return on_thread([this, &accelerator]() -> fw::Result<void> {
            // The lookup uses the text exactly as registered: a hotkey registered as "ctrl+a" is
            // not found under "Ctrl+A".
            auto it = grabs_.find(accelerator);
            if (it == grabs_.end()) return fw::Error("\"" + accelerator + "\" is not registered");
            ungrab(it->second);
            grabs_.erase(it);
            return fw::Ok();
        });
    }

private:
    struct Job {
        std::function<fw::Result<void>()> run;
        std::promise<fw::Result<void>> answer;
    };

    // An active grab. code and mods are what X was asked for, without the lock bits; down is true
    // between a delivered press and its release.
    struct Grab {
        Accelerator combo;
        KeyCode code = 0;
        unsigned mods = 0;
        Handler handler;
        bool down = false;
    };

    // Runs `job` on the hotkey thread (starting it first) and waits for its answer.
    fw::Result<void> on_thread(std::function<fw::Result<void>()> job) {
        // A handler runs on the hotkey thread and may register or unregister. Queueing its job
        // would make the thread wait for itself, so the job runs at once.
        if (thread_.joinable() && std::this_thread::get_id() == thread_.get_id()) return job();
        Job j{std::move(job), {}};
        auto answer = j.answer.get_future();
        {
            std::lock_guard<std::mutex> l(m_);
            // Checked before start(), which treats an existing connection as already started:
            // without this, a job queued after the thread ended would never be answered.
            if (!lost_.empty()) return fw::Error(lost_);
            if (auto r = start(); !r.ok()) return r;
            queue_.push_back(std::move(j));
        }
        wake();
        return answer.get();
    }

    // With m_ held.
    fw::Result<void> start() {
        if (conn_) return fw::Ok();
        auto c = x11::Connection::open();
        if (!c) return fw::Error(kNoDisplay + c.error());
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) return fw::Error(std::string("cannot create the hotkey thread's wake-up: ") + os_error_text(errno));
        // Set only once the eventfd exists, so a failed start leaves conn_ empty and the next call
        // tries again.
        conn_.emplace(std::move(c).value());
        Display* d = conn_->get();
        Bool detectable = False;
        // A held key then repeats presses only, which the loop drops.
        XkbSetDetectableAutoRepeat(d, True, &detectable);
        numlock_ = numlock_mask(d);
        thread_ = std::thread([this] { loop(); });
        return fw::Ok();
    }

    void wake() {
        uint64_t one = 1;
        // The eventfd keeps its count until it is read, so a wake-up sent before the thread
        // reaches poll is not lost.
        if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
    }

    // Finds which modifier bit Num Lock is bound to, as this depends on the keymap. The map has
    // eight rows of key codes, and row i stands for bit 1 << i: a match in row 4 gives 16, which
    // is Mod2Mask. The result is 0 when there is no such key.
    static unsigned numlock_mask(Display* d) {
        KeyCode nl = XKeysymToKeycode(d, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(d);
        unsigned mask = 0;
        // Unused slots in the map hold 0, so a missing Num Lock key, also 0, must not be searched
        // for.
        if (map && nl) {
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < map->max_keypermod; ++j)
                    if (map->modifiermap[i * map->max_keypermod + j] == nl) mask = 1u << i;
        }
        if (map) XFreeModifiermap(map);
        return mask;
    }

    // X matches a passive grab against the exact modifier state, so each lock state needs a grab
    // of its own. Ctrl (4) with Num Lock on 16 gives 4, 6, 20 and 22.
    std::vector<unsigned> variants(unsigned mods) const {
        std::vector<unsigned> v{mods, mods | LockMask};
        if (numlock_) {
            v.push_back(mods | numlock_);
            v.push_back(mods | numlock_ | LockMask);
        }
        return v;
    }

    fw::Result<void> grab(const std::string& text, const Accelerator& combo, Handler handler) {
        for (auto& [held, g] : grabs_)
            if (g.combo == combo && held != text) return fw::Error(already_registered(text, held));
        // Registering the same text again replaces the handler. The old grab goes first, so if the
        // new one fails, nothing stays bound to that text.
        if (auto it = grabs_.find(text); it != grabs_.end()) {
            ungrab(it->second);
            grabs_.erase(it);
        }
        Display* d = conn_->get();
        KeySym sym = keysym_for(combo.key);
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        if (!code) return fw::Error("\"" + text + "\": the keyboard has no key " + combo.key);
        Grab g{combo, code, x_modifiers(combo.modifiers), std::move(handler), false};
        Window root = DefaultRootWindow(d);
        x11::Trap trap(d);
        for (unsigned m : variants(g.mods)) XGrabKey(d, code, m, root, False, GrabModeAsync, GrabModeAsync);
        // X reports a refused grab asynchronously, for example when another client holds the
        // combination, so the trap collects the outcome of all variants. Some may have succeeded;
        // ungrab() releases every variant, and releasing one not held has no effect.
        if (auto err = trap.pop()) {
            ungrab(g);
            return fw::Error("cannot grab \"" + text + "\": " + *err);
        }
        grabs_.emplace(text, std::move(g));
        return fw::Ok();
    }

    void ungrab(const Grab& g) {
        Display* d = conn_->get();
        x11::Trap trap(d);
        for (unsigned m : variants(g.mods)) XUngrabKey(d, g.code, m, DefaultRootWindow(d));
        (void)trap.pop();
    }

    void deliver(const XKeyEvent& e, bool press) {
        // With Num Lock on 16, a state of 20 becomes 4 and equals the stored mods of a plain Ctrl
        // hotkey.
        unsigned mods = e.state & kComboMask & ~numlock_;
        for (auto& [_, g] : grabs_) {
            if (g.code != e.keycode) continue;
            bool fires = press ? g.mods == mods && !g.down : g.down;  // a release may follow the modifiers'
            // Several hotkeys can share a key code with different modifiers, so the search goes
            // on.
            if (!fires) continue;
            g.down = press;
            // The handler may unregister its own hotkey: call a copy.
            Handler h = g.handler;
            h(g.combo.text(), press ? KeyState::Pressed : KeyState::Released);
            // The handler may have erased entries from grabs_, so the iteration must not continue
            // after the call.
            return;
        }
    }

    void loop() {
        Display* d = conn_->get();
        while (true) {
            // Xlib may already have read events into its own queue, where poll on the socket
            // cannot see them, so the queue is emptied before sleeping.
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type == KeyPress || ev.type == KeyRelease) deliver(ev.xkey, ev.type == KeyPress);
            }
            std::deque<Job> jobs;
            {
                std::lock_guard<std::mutex> l(m_);
                if (stopping_) break;
                // Taking the whole queue lets the jobs run without the lock, so other threads can
                // queue more meanwhile.
                jobs.swap(queue_);
            }
            for (auto& j : jobs) j.answer.set_value(j.run());
            if (!jobs.empty()) continue;  // a job's sync may have queued events
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            // One read resets the count, however many wake-ups were sent; the next pass then looks
            // at the queue and the stop flag.
            if (fds[1].revents & POLLIN) {
                uint64_t n;
                (void)!::read(wake_fd_, &n, sizeof n);
            }
            if (fds[0].revents & (POLLERR | POLLHUP)) break;  // the server went away
        }
        // Setting lost_ and emptying the queue under one lock leaves no gap: a job is either
        // queued in time to be answered here or refused by on_thread.
        std::lock_guard<std::mutex> l(m_);
        lost_ = "global shortcuts stopped: the X connection ended";
        for (auto& j : queue_) j.answer.set_value(fw::Error(lost_));  // nobody waits on a stopped thread
        queue_.clear();
    }

    std::mutex m_;
    bool stopping_ = false;
    std::string lost_;  // set once the thread has ended
    std::deque<Job> queue_;
    std::optional<x11::Connection> conn_;
    int wake_fd_ = -1;
    // Written before the thread is created and not changed afterwards, so the thread reads it
    // without the lock.
    unsigned numlock_ = 0;
    std::thread thread_;
    std::map<std::string, Grab> grabs_;  // only the hotkey thread touches it
};

}  // namespace

std::shared_ptr<GlobalShortcuts> x11_global_shortcuts() { return std::make_shared<X11Shortcuts>(); }

}  // namespace corvanta::hotkeys
