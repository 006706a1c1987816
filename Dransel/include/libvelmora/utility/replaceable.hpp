// The engine's one way to plug in an implementation: a seam. A seam holds one value
// (a pointer to an implementation of an interface, a function, or a small record of
// functions) and answers with the installed value, or with its built-in default while
// nothing is installed. Installing returns what was installed before (empty while the
// default was in place), so a test can put it back; installing an empty value (null,
// an empty function, a record with no function set) puts the default back.
//
// Every seam has a name and the subsystem whose implementation fills it, and registers
// itself while it exists, so the engine can list every seam of the program with its
// state (`seam_states`, written to the diagnostic log at each engine start).
// Subsystems fill their seams from their install function (one per subsystem, called
// from the engine's install table beside its start steps); a seam marked test-only is
// set by tests alone and keeps its default in the product.
//
// Threads: one rule for every seam. Install before the engine starts, or at any time
// from any thread: an install is one step under the seam's own lock (for a pointer,
// one atomic exchange), and every read returns one whole value, the old one or the new
// one, never a mix. A read hands out a copy (a function or record is copied out under
// the lock, a pointer is loaded atomically); the object a pointer names must outlive
// every call that reached it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace libvelmora::utility {

enum class seam_use {
    product,    // filled by its subsystem's install function (or its owner's start)
    test_only,  // only tests set it; the product always runs the default
};

struct seam_id {
    char const* subsystem;  // whose implementation fills it, e.g. "p2p"
    char const* name;       // the setter callers use, e.g. "p2p::set_p2p_service"
    seam_use use = seam_use::product;
};

// One line of the seam list.
struct seam_state {
    std::string subsystem;
    std::string name;
    seam_use use = seam_use::product;
    bool installed = false;  // false: the default answers
};

// Every seam that exists now, ordered by subsystem, then name. Any thread.
std::vector<seam_state> seam_states();

// The registration every seam carries (see replaceable below).
class seam_base {
public:
    seam_base(seam_base const&) = delete;
    seam_base& operator=(seam_base const&) = delete;

    seam_id const& id() const noexcept { return id_; }
    virtual bool installed() const noexcept = 0;

protected:
    explicit seam_base(seam_id id) noexcept;
    ~seam_base() = default;
    // Leaves the registry; the seam's destructor calls it first, so a listing never
    // reads a seam whose value is being destroyed.
    void leave() noexcept;

private:
    friend std::vector<seam_state> seam_states();
    seam_id const id_;
    seam_base* prev_ = nullptr;
    seam_base* next_ = nullptr;
};

namespace seam_detail {

// Whether a value counts as installed: a pointer or function that is set; a record
// says so through a `seam_is_set(record)` found next to it.
template <class T>
bool is_set(T const& value) {
    if constexpr (std::is_constructible_v<bool, T const&>)
        return static_cast<bool>(value);
    else
        return seam_is_set(value);
}

}  // namespace seam_detail

template <class T>
class replaceable final : public seam_base {
    static constexpr bool atomic_slot = std::is_pointer_v<T>;

public:
    // `fallback` answers while nothing is installed. It may be empty (null) when the
    // callers test what get() returns and fall back themselves.
    replaceable(seam_id id, T fallback) : seam_base(id), fallback_(std::move(fallback)) {}
    ~replaceable() { leave(); }

    // The installed value, else the default.
    T get() const {
        if constexpr (atomic_slot) {
            T const p = slot_.load(std::memory_order_acquire);
            return p ? p : fallback_;
        } else {
            std::lock_guard lock(mutex_);
            return set_ ? slot_ : fallback_;
        }
    }

    // Installs `next` (an empty value puts the default back) and returns what was
    // installed before (empty while the default was in place).
    T install(T next) {
        bool const on = seam_detail::is_set(next);
        if constexpr (atomic_slot) {
            return slot_.exchange(on ? next : nullptr, std::memory_order_acq_rel);
        } else {
            std::lock_guard lock(mutex_);
            T previous = set_ ? std::move(slot_) : T{};
            slot_ = on ? std::move(next) : T{};
            set_ = on;
            return previous;
        }
    }

    bool installed() const noexcept override {
        if constexpr (atomic_slot) {
            return slot_.load(std::memory_order_acquire) != nullptr;
        } else {
            std::lock_guard lock(mutex_);
            return set_;
        }
    }

    // For a seam of an interface: the implementation that answers.
    T operator->() const
        requires atomic_slot
    {
        return get();
    }

private:
    struct locked_slot {};
    T const fallback_;
    std::conditional_t<atomic_slot, std::atomic<T>, T> slot_{};
    [[no_unique_address]] mutable std::conditional_t<atomic_slot, locked_slot, std::mutex> mutex_;
    [[no_unique_address]] std::conditional_t<atomic_slot, locked_slot, bool> set_{};
};

}  // namespace libvelmora::utility
