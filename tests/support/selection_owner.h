/*
 * Plays the owning program in a selection transfer, so that a test can drive code that reads a
 * selection. The constructor starts a thread that claims the selection and then answers events
 * until the destructor stops it. The strings and settings are written before that thread starts
 * and are read-only afterwards; what changes later passes between the two threads through atomics.
 * A whole answer is finished in one step, while the other modes advance each time the requestor
 * deletes the property, and one such transfer is followed at a time.
 */
#pragma once
// A program holding an X selection, as scripted: on a connection and a thread of its own, it
// answers each request for its target with one property, with a large transfer (INCR) of
// pieces, or with pieces that never end; TARGETS names the target. Gone with the object.
#include <poll.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace corvanta::testing {

class SelectionOwner {
public:
    enum class Mode { whole, incremental, endless };

    // `data`: the bytes the target stands for; for format 32, longs as Xlib takes them.
    SelectionOwner(std::string selection, std::string target, std::string data, Mode mode = Mode::whole,
                   int format = 8, size_t piece = 1 << 16)
        : selection_(std::move(selection)), target_(std::move(target)), data_(std::move(data)), mode_(mode),
          format_(format), piece_(piece) {
        // Started in the body because the atomics are declared after `thread_`: a thread begun in
        // the initializer list could use them before they exist. The wait that follows keeps a
        // test from asking for the selection before it has an owner.
        thread_ = std::thread([this] { serve(); });
        while (!ready_ && !failed_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~SelectionOwner() {
        // The flag has to come before the join. The serving loop sleeps at most 20 ms at a time,
        // so it sees the flag soon even when no event arrives.
        stop_ = true;
        thread_.join();
    }
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

    // False when no display could be opened.
    bool ok() const { return ready_; }
    // Counts the writes made in answer to a deletion, the empty closing one included but not the
    // INCR announcement. With 150000 bytes and the default piece of 65536 the writes are 65536,
    // 65536, 18928 and 0 bytes, so this ends at 4. It stays 0 in whole mode.
    size_t pieces_sent() const { return pieces_; }

private:
    // Progress of the current piecewise transfer, with `at` the offset of the next byte to send.
    // Before the first one `requestor` is 0, which matches no window in an event.
    struct Transfer {
        Window requestor = 0;
        Atom property = 0;
        size_t at = 0;
        bool done = false;
    };

    void serve() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            failed_ = true;
            return;
        }
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom sel = XInternAtom(d, selection_.c_str(), False), target = XInternAtom(d, target_.c_str(), False);
        const Atom targets = XInternAtom(d, "TARGETS", False), incr = XInternAtom(d, "INCR", False);
        XSetSelectionOwner(d, sel, w, CurrentTime);
        XSync(d, False);
        ready_ = XGetSelectionOwner(d, sel) == w;
        Transfer t;
        while (!stop_) {
            // The queue is checked before the poll because Xlib may already have read events off
            // the socket, and those would not make it readable again.
            if (!XPending(d)) {
                pollfd p{ConnectionNumber(d), POLLIN, 0};
                (void)poll(&p, 1, 20);
                continue;
            }
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == SelectionRequest) {
                const XSelectionRequestEvent& r = ev.xselectionrequest;
                // An old-style requestor may name no property; the convention is then to use the
                // target atom as the property name.
                Atom answered = r.property == None ? r.target : r.property;
                if (r.target == targets) {
                    // Format 32 data is passed to Xlib as an array of long, even where long has 64
                    // bits.
                    const long list[] = {long(targets), long(target)};
                    XChangeProperty(d, r.requestor, answered, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list), 2);
                } else if (r.target == target && mode_ == Mode::whole) {
                    // Xlib wants a count of elements, not bytes. Where long has 8 bytes, 16 bytes
                    // of format 32 data are 2 elements; in format 16 they would be 8.
                    const int unit = format_ == 32 ? int(sizeof(long)) : format_ / 8;
                    XChangeProperty(d, r.requestor, answered, target, format_, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(data_.data()), int(data_.size() / unit));
                } else if (r.target == target) {
                    // Selected before the requestor is notified, so that its first deletion cannot
                    // be missed. The structure events tell when its window is destroyed halfway.
                    XSelectInput(d, r.requestor, PropertyChangeMask | StructureNotifyMask);
                    const long size = long(data_.size());
                    XChangeProperty(d, r.requestor, answered, incr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    // A new request replaces the transfer in progress, whose later deletions are
                    // then ignored unless window and property are the same.
                    t = {r.requestor, answered, 0, false};
                } else {
                    // A property of None in the notification tells the requestor that the target
                    // is refused.
                    answered = None;
                }
                XSelectionEvent n{};
                n.type = SelectionNotify;
                n.display = d;
                n.requestor = r.requestor;
                n.selection = r.selection;
                n.target = r.target;
                n.property = answered;
                n.time = r.time;
                XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&n));
                XFlush(d);
            } else if (ev.type == DestroyNotify && ev.xdestroywindow.window == t.requestor) {
                t.done = true;  // the requestor gave up
            } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete && !t.done &&
                       ev.xproperty.window == t.requestor && ev.xproperty.atom == t.property) {
                // The requestor took the last piece: the next one, or the empty end.
                size_t n = 0;
                // Endless mode sends the start of the data again each time. As long as the data
                // and the piece size are not empty, `n` stays above 0 and the closing empty write
                // never comes.
                if (mode_ == Mode::endless) {
                    n = std::min(piece_, data_.size());
                    t.at = 0;
                } else {
                    n = std::min(piece_, data_.size() - t.at);
                }
                XChangeProperty(d, t.requestor, t.property, target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data_.data() + t.at), int(n));
                t.at += n;
                // The empty write marks the end of the transfer. Without this flag the requestor's
                // deletion of that empty property would bring another write.
                t.done = n == 0;
                ++pieces_;
                XFlush(d);
            }
        }
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }

    std::string selection_, target_, data_;
    Mode mode_;
    int format_;
    size_t piece_;
    std::thread thread_;
    std::atomic<bool> ready_{false}, failed_{false}, stop_{false};
    std::atomic<size_t> pieces_{0};
};

}  // namespace corvanta::testing
