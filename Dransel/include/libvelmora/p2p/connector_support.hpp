// What the p2p and media-server connector managers (and the service managers) share:
// the slot of a process-wide object made once on first use, the pass's outcome log
// line, and the release of a connection record nobody will take.
//
// Threads: a slot may be read and filled from any thread (the fill under its lock);
// the two functions run on the caller's thread.
#pragma once

#include "libvelmora/global_info/peer_records.hpp"

#include <atomic>
#include <mutex>

namespace libvelmora::net_io {
struct connectio_handle_msg;
}

namespace libvelmora::p2p {

// Holds a singleton made on first use under a lock; `take` empties the slot (the
// caller deletes what it got), so the next use makes a fresh object.
template <class T>
class singleton_slot {
public:
    template <class Make>
    T* get_or_make(Make make) {
        T* p = ptr_.load(std::memory_order_acquire);
        if (p != nullptr) return p;
        std::lock_guard<std::mutex> lock(create_);
        p = ptr_.load(std::memory_order_acquire);
        if (p == nullptr) {
            p = make();
            ptr_.store(p, std::memory_order_release);
        }
        return p;
    }
    T* current() const { return ptr_.load(std::memory_order_acquire); }
    // Empties the slot when it holds `expected` (any object when null); returns what
    // it held.
    T* take(T* expected = nullptr) {
        std::lock_guard<std::mutex> lock(create_);
        T* const p = ptr_.load(std::memory_order_acquire);
        if (expected != nullptr && p != expected) return nullptr;
        ptr_.store(nullptr, std::memory_order_release);
        return p;
    }

private:
    std::mutex create_;
    std::atomic<T*> ptr_{nullptr};
};

// Writes "post_connect|<what>|t=..|ip=..|port=..|nat=..|nt=..|" to the connector log
// module when it is on: t the run time, nt the time since the node's last attempt.
void log_connect_outcome(char const* what, utility::peer_link_node const& node);

// Shuts the record's connection (if any) and frees the record; null does nothing.
void release_record(net_io::connectio_handle_msg* record);

}  // namespace libvelmora::p2p
