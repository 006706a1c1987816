// The interface of an object that the engine's thread pool drives: `init` once per
// registration (on the registering thread), `do_run` once or twice per pass on the
// pool's worker thread, `release` once when a started pool is destroyed (on the thread
// that destroys it, after the worker has ended). The pool ignores the three results.
#pragma once

namespace libvelmora {

class thread_resource {
public:
    virtual ~thread_resource() = default;

    virtual int init() = 0;
    virtual int do_run() = 0;
    virtual int release() = 0;
};

// How often a resource runs in a pass: 1 is high (before and after the pass's pause),
// every other value counts as normal (once, after the pause).
enum thread_priority : int {
    thread_priority_normal = 0,
    thread_priority_high = 1,
};

}  // namespace libvelmora
