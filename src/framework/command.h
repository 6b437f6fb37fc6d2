#pragma once
// Commands: a function plus one declaration of its argument keys and kinds. The bridge decodes
// the arguments, looks up managed state, runs the body on a worker and sends the one reply.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/codec.h"
#include "framework/json_text.h"
#include "framework/result.h"
#include "framework/texts.h"
#include "framework/window.h"

namespace corvanta::fw {

class App;

// The one answer of a call: ok with a compact JSON text, or an error text.
using Reply = std::function<void(bool ok, std::string json_or_error)>;
// Where the caller can take byte arrays as bytes: an ok answer that holds large ones goes here
// instead of to the Reply, with its parts unwritten.
using ReplyParts = std::function<void(JsonText&& answer)>;
// Answers with fewer bytes in parts than this are written out as text all the same.
inline constexpr size_t kAnswerPartsFrom = 16 * 1024;

struct Invocation {
    std::string command;
    OJson args;                      // the payload (normally an object), in the page's key order
    // The payload as the page sent it: read into `args` by the worker that runs the command,
    // so a large or deep argument never holds up the thread that received it.
    std::optional<std::string> args_text;
    ByteParts bytes;  // byte arrays that crossed beside the text, named in it
    std::shared_ptr<Window> window;  // the calling window (may be null in tests)
    App* app = nullptr;
    Reply reply;
    ReplyParts reply_parts;  // none: every answer is text
};

// Argument specs.
template <class T>
struct ArgSpec {
    std::string key;
};
template <class T>
ArgSpec<T> arg(std::string key) { return {std::move(key)}; }

template <class T>
struct StateSpec {
    std::string key;
};
template <class T>
StateSpec<T> state(std::string key) { return {std::move(key)}; }

struct AppHandleSpec {};
inline constexpr AppHandleSpec app_handle{};
struct WindowHandleSpec {};
inline constexpr WindowHandleSpec window_handle{};
struct ArgsSpec {};  // the whole payload, for facility commands that read it themselves
inline constexpr ArgsSpec raw_args{};

namespace detail {
template <class T> struct Val { T v; T&& get() { return std::move(v); } };
template <class T> struct Ref { std::shared_ptr<T> p; T& get() { return *p; } };
struct AppRef { App* a; App& get() { return *a; } };
struct WinRef { std::shared_ptr<Window> w; Window& get() { return *w; } };

std::shared_ptr<void> lookup_state(App& app, const std::type_info& t);
void reply_error(Invocation& inv, std::string text);
// The tree goes once its text is made: a large answer is never held as both on the way out.
void reply_ok(Invocation& inv, OJson&& v);

template <class T>
std::optional<Val<T>> resolve(const ArgSpec<T>& s, Invocation& inv, std::string& err) {
    const OJson* v = nullptr;
    if (inv.args.is_object()) {
        auto it = inv.args.find(s.key);
        if (it != inv.args.end()) v = &*it;
    }
    if (!v || v->is_null()) {
        if constexpr (is_optional<T>::value) return Val<T>{T{}};
        err = "command " + inv.command + " missing required key " + s.key;
        return std::nullopt;
    }
    T out{};
    std::string msg;
    if (!Codec<T>::decode(*v, out, msg)) {
        err = "invalid args `" + s.key + "` for command `" + inv.command + "`: " + msg;
        return std::nullopt;
    }
    return Val<T>{std::move(out)};
}
template <class T>
std::optional<Ref<T>> resolve(const StateSpec<T>& s, Invocation& inv, std::string& err) {
    auto p = std::static_pointer_cast<T>(lookup_state(*inv.app, typeid(T)));
    if (!p) {
        err = "command `" + inv.command + "`: state `" + s.key + "` is not managed";
        return std::nullopt;
    }
    return Ref<T>{std::move(p)};
}
inline std::optional<AppRef> resolve(const AppHandleSpec&, Invocation& inv, std::string&) { return AppRef{inv.app}; }
inline std::optional<WinRef> resolve(const WindowHandleSpec&, Invocation& inv, std::string& err) {
    if (!inv.window) { err = "command `" + inv.command + "`: no calling window"; return std::nullopt; }
    return WinRef{inv.window};
}
inline std::optional<Val<OJson>> resolve(const ArgsSpec&, Invocation& inv, std::string&) {
    Val<OJson> v{inv.args};
    bytes_as_numbers(v.v);
    return v;
}

template <class T> struct is_result : std::false_type {};
template <class T> struct is_result<Result<T>> : std::true_type {};

template <class S>
auto resolve_if(const S& s, Invocation& inv, std::string& err) -> decltype(resolve(s, inv, err)) {
    if (!err.empty()) return std::nullopt;
    return resolve(s, inv, err);
}

void reply_encoded(Invocation& inv, JsonText&& v);

// Takes the result itself (moved out of the command's answer) and lets it go once its tree is
// built, so each stage of a large answer is held once.
template <class T>
void reply_encoded(Invocation& inv, T&& value) {
    static_assert(!std::is_lvalue_reference_v<T>, "the answer is moved in");
    OJson j;
    {
        T v = std::move(value);
        try {
            j = Codec<T>::encode(std::move(v));
        } catch (const EncodeError& e) {
            reply_error(inv, kJsonErrorPrefix + std::string(e.what()));
            return;
        }
    }
    reply_ok(inv, std::move(j));
}

template <class R>
void send_result(Invocation& inv, R&& r) {
    using D = std::decay_t<R>;
    if constexpr (std::is_same_v<D, Result<void>>) {
        if (r.ok()) reply_ok(inv, nullptr);
        else reply_error(inv, r.error());
    } else if constexpr (std::is_same_v<D, Error>) {
        reply_error(inv, r.message);
    } else if constexpr (is_result<D>::value) {
        if (r.ok()) reply_encoded(inv, std::move(r).value());
        else reply_error(inv, r.error());
    } else {
        reply_encoded(inv, D(std::move(r)));
    }
}
}  // namespace detail

class CommandTable {
public:
    using Body = std::function<void(Invocation&)>;

    // Registers a command. `specs` name the function's parameters in order.
    template <class F, class... Specs>
    void add(std::string name, F fn, Specs... specs) {
        bodies_[name] = [fn = std::move(fn), specs = std::make_tuple(std::move(specs)...)](Invocation& inv) mutable {
            std::string err;
            // Braced initialisation decodes left to right; the first failure stops the rest.
            auto holders = std::apply([&](auto&... s) {
                return std::tuple<decltype(detail::resolve(s, inv, err))...>{detail::resolve_if(s, inv, err)...};
            }, specs);
            bool all = std::apply([](auto&... h) { return (... && h.has_value()) ; }, holders);
            if (!all) {
                detail::reply_error(inv, err);
                return;
            }
            using R = decltype(std::apply([&](auto&... h) { return fn(h->get()...); }, holders));
            if constexpr (std::is_void_v<R>) {
                std::apply([&](auto&... h) { fn(h->get()...); }, holders);
                detail::reply_ok(inv, nullptr);
            } else {
                detail::send_result(inv, std::apply([&](auto&... h) { return fn(h->get()...); }, holders));
            }
        };
        order_.push_back(std::move(name));
    }

    bool contains(const std::string& name) const { return bodies_.count(name) != 0; }
    const std::vector<std::string>& names() const { return order_; }
    size_t size() const { return order_.size(); }

    // Runs the command in this thread; exceptions become an error reply. False: unknown name.
    bool run(Invocation& inv) const;

private:
    std::map<std::string, Body> bodies_;
    std::vector<std::string> order_;
};

// A module's declaration function.
using Declare = void (*)(CommandTable&);

}  // namespace corvanta::fw
