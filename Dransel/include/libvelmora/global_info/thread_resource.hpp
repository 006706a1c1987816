// The interface of an object that the engine's thread pool drives: `init` once per
// registration (on the registering thread), `do_run` once or twice per pass on the
// pool's worker thread, `release` once when a started pool is destroyed (on the thread
// that destroys it, after the worker has ended). The pool ignores the three results.
//
// A resource that can tell when it has nothing to do answers `next_pass_due`: the pool
// then sleeps until the earliest time a resource names, or until `thread_pool::wake`
// (which the resource, or whoever hands it work, calls when work arrives before then).
#pragma once

#include "base/Clock.hpp"

namespace libvelmora {

class thread_resource {
public:
    // `next_pass_due` answers: this pass and every one after it (the default), ...
    static constexpr platform::Clock::steady_time pass_due_now = platform::Clock::steady_time::min();
    // ... or not before thread_pool::wake is called.
    static constexpr platform::Clock::steady_time no_pass_due = platform::Clock::steady_time::max();

    virtual ~thread_resource() = default;

    virtual int init() = 0;
    virtual int do_run() = 0;
    virtual int release() = 0;
    // The earliest time on the process clock at which the resource has work for a pass:
    // pass_due_now while it has work, a deadline of its own (a scheduled report), or
    // no_pass_due. Asked on the pool's worker between passes, with the pool lock held.
    virtual platform::Clock::steady_time next_pass_due() { return pass_due_now; }
};

// How often a resource runs in a pass: 1 is high (before and after the pass's pause),
// every other value counts as normal (once, after the pause).
enum thread_priority : int {
    thread_priority_normal = 0,
    thread_priority_high = 1,
};

}  // namespace libvelmora
