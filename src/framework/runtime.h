#pragma once
// Worker threads for command tasks. The pool grows when every worker is busy, so a command
// blocked on a 300 s download never delays the others; idle workers above the core retire.
// Growth stops `max_extra` threads above the core: further tasks wait in the queue, in order.
#include <functional>
#include <memory>

namespace corvanta::fw {

class Runtime {
public:
    static constexpr unsigned kMaxExtra = 64;
    explicit Runtime(unsigned core_threads = 4, unsigned max_extra = kMaxExtra);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs the task on a worker, detached. Exceptions escaping it are swallowed (the bridge
    // catches them earlier and answers the caller).
    void spawn(std::function<void()> task);
    unsigned threads() const;

    struct Shared;

private:
    std::shared_ptr<Shared> s_;
};

}  // namespace corvanta::fw
