#pragma once
// Small pieces every GTK file of the platform uses: running work on the GTK thread, and signal
// handlers whose data the connection owns.
#include <glib-object.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "framework/result.h"

namespace corvanta::fw::gtk {

// Connects `handler` to `signal` of `instance` with `data`, which the connection owns: it is
// deleted when the handler is disconnected or the instance goes.
template <class T>
gulong connect_owned(gpointer instance, const char* signal, GCallback handler, T* data) {
    return g_signal_connect_data(instance, signal, handler, data,
                                 [](gpointer p, GClosure*) { delete static_cast<T*>(p); }, GConnectFlags(0));
}

// Posts fn to the GTK thread without waiting.
inline void post(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs fn on the GTK thread; from another thread, waits for it.
template <class F>
auto on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (g_main_context_is_owner(g_main_context_default())) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    auto* heap = new std::shared_ptr<std::packaged_task<R()>>(task);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (**static_cast<std::shared_ptr<std::packaged_task<R()>>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::shared_ptr<std::packaged_task<R()>>*>(p); });
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        if constexpr (std::is_constructible_v<R, Error>) return Error("window operation timed out");
        else return R{};
    }
    return fut.get();
}

}  // namespace corvanta::fw::gtk
