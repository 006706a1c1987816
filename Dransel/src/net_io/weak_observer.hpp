// A reactor observer that holds its handler by weak reference: the reactor enters the
// handler only while some owner still holds it (the call keeps it alive to the end),
// and a disabled observer (removed from the reactor) is never entered again. Two
// observers are equal when they name the same object and member function, so a
// handler can remove its observers from its destructor.
//
// Threads: notify runs on the reactor thread; disable on whichever thread removes the
// observer.
#pragma once

#include "libvelmora/logger/log.hpp"
#include "libvelmora/net_io/poco_socket_reactor.hpp"

#include <Poco/AbstractObserver.h>
#include <Poco/Net/Socket.h>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <mutex>

namespace libvelmora::net_io::detail {

// The socket layer's failure lines: "[netasio component]", one a minute per cause.
inline constexpr int socket_log_module = 29;

template <class C, class N>
class weak_observer final : public Poco::AbstractObserver {
public:
    using method = void (C::*)(N*);

    weak_observer(boost::weak_ptr<C> target, C const* raw, method m)
        : target_(std::move(target)), raw_(raw), method_(m) {}
    weak_observer(weak_observer const& o)
        : Poco::AbstractObserver(o), target_(o.target_), raw_(o.raw_), method_(o.method_),
          disabled_(o.disabled_.load()) {}
    // Poco frees a removed observer on whichever thread drops its last reference; the
    // lock orders that with a notify in progress (Poco's own reference counts are not
    // visible to the thread checker).
    ~weak_observer() override { std::lock_guard<std::mutex> lock(mutex_); }

    void notify(Poco::Notification* nf) const override {
        N* n = dynamic_cast<N*>(nf);
        if (n == nullptr) return;
        boost::shared_ptr<C> self;
        method m;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (disabled_.load()) return;
            self = target_.lock();
            m = method_;
        }
        if (!self) return;
        n->duplicate();  // the handler releases it first thing
        try {
            ((*self).*m)(n);
        } catch (std::exception const& e) {
            // A handler never lets an exception into the reactor loop.
            logger::dump_failure(socket_log_module, "reactor|handler", e);
        } catch (...) {
            // Nor a foreign one, which has no text to tell.
        }
    }
    bool equals(Poco::AbstractObserver const& other) const override {
        auto const* o = dynamic_cast<weak_observer const*>(&other);
        return o != nullptr && o->raw_ == raw_ && o->method_ == method_;
    }
    bool accepts(Poco::Notification* nf, char const* = nullptr) const override {
        return dynamic_cast<N*>(nf) != nullptr;
    }
    Poco::AbstractObserver* clone() const override { return new weak_observer(*this); }
    void disable() override {
        std::lock_guard<std::mutex> lock(mutex_);
        disabled_.store(true);
    }

private:
    boost::weak_ptr<C> target_;
    C const* raw_;
    method method_;
    std::atomic<bool> disabled_{false};
    mutable std::mutex mutex_;  // held only to read the fields, never during the call
};

// Registers `m` of `self` for notifications N of socket s; false when Poco refused.
template <class N, class C>
bool watch(poco_socket_reactor& reactor, Poco::Net::Socket const& s,
           boost::shared_ptr<C> const& self, void (C::*m)(N*)) {
    try {
        reactor.addEventHandler(s, weak_observer<C, N>(self, self.get(), m));
        return true;
    } catch (std::exception const& e) {
        logger::dump_failure(socket_log_module, "reactor|watch", e);
        return false;
    }
}

// Removes the observer of `m` of `raw` for socket s (nothing when there is none).
template <class N, class C>
void unwatch(poco_socket_reactor& reactor, Poco::Net::Socket const& s, C const* raw,
             void (C::*m)(N*)) {
    try {
        reactor.removeEventHandler(s, weak_observer<C, N>(boost::weak_ptr<C>(), raw, m));
    } catch (...) {
        // Unwatching runs on teardown paths: a socket already gone has nothing to remove.
    }
}

}  // namespace libvelmora::net_io::detail
