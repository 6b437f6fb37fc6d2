#pragma once
// Runs a function on a thread with a small stack, so that recursion over deep input shows as a crash.
#include <pthread.h>

#include "support/sanitizer.h"

#include <cstddef>
#include <functional>

namespace corvanta::testing {

// False when the thread could not be started.
inline bool on_small_stack(size_t bytes, std::function<void()> fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
#if defined(CORVANTA_TEST_ASAN)
    bytes *= 4;  // the sanitizer's redzones make every frame several times larger
#endif
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t th;
    auto* heap = new std::function<void()>(std::move(fn));
    int rc = pthread_create(&th, &attr, [](void* p) -> void* {
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return nullptr;
    }, heap);
    pthread_attr_destroy(&attr);
    if (rc != 0) { delete heap; return false; }
    pthread_join(th, nullptr);
    return true;
}

}  // namespace corvanta::testing
