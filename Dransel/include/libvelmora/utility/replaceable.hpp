// One replaceable implementation of an interface: callers reach whatever is installed,
// or the built-in default when nothing is. Installing returns what was installed before
// (so a test can put it back). Any thread may read or install; the installed object
// must outlive every call that reached it.
#pragma once

#include <atomic>

namespace libvelmora::utility {

template <class Interface>
class replaceable {
public:
    // `fallback` answers while nothing is installed; it may be null when callers check
    // `installed()` and drop the call instead.
    explicit constexpr replaceable(Interface* fallback) noexcept : fallback_(fallback) {}

    replaceable(replaceable const&) = delete;
    replaceable& operator=(replaceable const&) = delete;

    // The installed implementation, else the fallback.
    Interface* get() const noexcept {
        Interface* const p = installed_.load(std::memory_order_acquire);
        return p ? p : fallback_;
    }

    Interface& operator*() const noexcept { return *get(); }
    Interface* operator->() const noexcept { return get(); }

    // Installs `next` (null puts the fallback back) and returns the previous one.
    Interface* install(Interface* next) noexcept { return installed_.exchange(next, std::memory_order_acq_rel); }

private:
    Interface* const fallback_;
    std::atomic<Interface*> installed_{nullptr};
};

}  // namespace libvelmora::utility
