// Callbacks that reach the object they belong to only while it lives: the one way the
// interface layer and the application check that a callback's owner is still there.
//
// weakly(owner, f) wraps `f` into a callback that, called with `args...`, calls
// f(*owner, args...) while `owner` lives and does nothing once it is gone (a callback
// with a result then returns a value-initialized one: false, 0, nullptr). The callback
// itself never keeps its owner alive. How it tells that the owner lives follows from
// what the owner is, in this order:
// - an object deriving from Lifetime: until its life ends (endLifetime(), else the
//   destruction of its Lifetime part). For objects that neither Qt nor a
//   std::shared_ptr owns (view controllers, windows, screens held by value or by
//   std::unique_ptr), and for a view whose destructor must cut its callbacks off before
//   its parts go, or whose callbacks are copied on other threads;
// - an object owned by a std::shared_ptr (deriving from std::enable_shared_from_this):
//   while a shared pointer owns it. A call under way holds it, so an owner that drops
//   its last reference during the call does not destroy it under the call. A callback
//   made before any shared pointer owns it (in its constructor) never runs;
// - a QObject (every view, which Qt deletes with its superview at any turn): until it
//   is deleted (a QPointer, which turns null in QObject's destructor).
//
// Threads: call the callback on the owner's thread (the main thread, for everything of
// the interface layer): the check and the call are then one step, so a callback that
// runs after its owner was destroyed is skipped. A callback of a Lifetime or
// shared-pointer owner may be made, copied and dropped on any thread (a completion
// that arrives on a worker's thread and posts the callback to the main queue).
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform::ui {

// The life weakly() watches in an object that neither Qt nor a std::shared_ptr owns.
// Derive from it publicly; a destructor that can set off its own object's callbacks
// (through the views, requests or timers it ends) calls endLifetime() first.
class Lifetime {
public:
    Lifetime() = default;
    // A copy is another object, with a life of its own.
    Lifetime(const Lifetime&) : Lifetime() {}
    Lifetime& operator=(const Lifetime&) { return *this; }

    // Expires when the life ends; also for code that runs a nested event loop and must
    // see afterwards whether the object is still there.
    std::weak_ptr<const void> lifetimeWatch() const { return token_; }

protected:
    ~Lifetime() = default;
    // From here on the object counts as gone.
    void endLifetime() { token_.reset(); }

private:
    std::shared_ptr<const void> token_ = std::make_shared<char>();
};

namespace detail {
template <class R>
R skippedCall() {
    if constexpr (!std::is_void_v<R>) return R();
}
} // namespace detail

template <class Owner, class F>
auto weakly(Owner* owner, F f) {
    if constexpr (std::is_base_of_v<Lifetime, Owner>) {
        return [watch = static_cast<const Lifetime&>(*owner).lifetimeWatch(), owner,
                f = std::move(f)](auto&&... args) -> std::invoke_result_t<const F&, Owner&, decltype(args)...> {
            using R = std::invoke_result_t<const F&, Owner&, decltype(args)...>;
            if (watch.expired()) return detail::skippedCall<R>();
            return std::invoke(f, *owner, std::forward<decltype(args)>(args)...);
        };
    } else if constexpr (requires { owner->weak_from_this(); }) {
        return [watch = owner->weak_from_this(), owner,
                f = std::move(f)](auto&&... args) -> std::invoke_result_t<const F&, Owner&, decltype(args)...> {
            using R = std::invoke_result_t<const F&, Owner&, decltype(args)...>;
            const auto held = watch.lock();
            if (!held) return detail::skippedCall<R>();
            return std::invoke(f, *owner, std::forward<decltype(args)>(args)...);
        };
    } else {
        static_assert(std::is_base_of_v<QObject, Owner>,
                      "weakly: the owner must derive from Lifetime, be owned by a std::shared_ptr or be a QObject");
        return [watch = QPointer<Owner>(owner),
                f = std::move(f)](auto&&... args) -> std::invoke_result_t<const F&, Owner&, decltype(args)...> {
            using R = std::invoke_result_t<const F&, Owner&, decltype(args)...>;
            Owner* const alive = watch.data();
            if (!alive) return detail::skippedCall<R>();
            return std::invoke(f, *alive, std::forward<decltype(args)>(args)...);
        };
    }
}

} // namespace platform::ui
