// A service the download manager starts, stops and registers its callback handler with,
// behind one seam (`service_control`): register_callback, start_service and stop_service
// go to the installed implementation of `Control`; until one is installed, the default
// keeps the registered handler (kept_handler) and starts and stops nothing.
//
// `Control` declares register_callback(Handler*), start_service(Init const&) returning
// an int, and stop_service(); `service_control_interface` is that declaration for a
// service whose facade has nothing else to ask. Threads: those of the seam (see
// replaceable.hpp); the kept handler is stored and read atomically.
#pragma once

#include "libvelmora/utility/replaceable.hpp"

#include <atomic>

namespace libvelmora::utility {

// What an implementation of a service answers: the three calls, and the handler it holds.
template <class Handler, class Init>
class service_control_interface {
public:
    virtual ~service_control_interface() = default;
    virtual void register_callback(Handler* handler) = 0;
    virtual int start_service(Init const& info) = 0;
    virtual void stop_service() = 0;
    // The handler this implementation holds (null when it keeps none).
    virtual Handler* registered_handler() { return nullptr; }
};

template <class Control, class Handler, class Init>
class service_control {
public:
    explicit service_control(seam_id id) : control_(id, &idle_) {}

    void register_callback(Handler* handler) { control_->register_callback(handler); }
    int start_service(Init const& info) { return control_->start_service(info); }
    void stop_service() { control_->stop_service(); }

    // Installs `next` (null: the default again); returns what was installed before.
    Control* install(Control* next) { return control_.install(next); }
    bool installed() const { return control_.installed(); }
    // The implementation that answers now.
    Control* active() const { return control_.get(); }
    // The handler the default implementation keeps.
    Handler* kept_handler() const { return idle_.handler(); }
    // The handler the installed implementation holds, else the one the default keeps.
    Handler* handler() const { return installed() ? active()->registered_handler() : kept_handler(); }

private:
    // The service is not built into this engine yet: keep the handler, start nothing.
    class idle final : public Control {
    public:
        void register_callback(Handler* handler) override { handler_.store(handler, std::memory_order_release); }
        int start_service(Init const&) override { return 0; }
        void stop_service() override {}
        Handler* handler() const { return handler_.load(std::memory_order_acquire); }

    private:
        std::atomic<Handler*> handler_{nullptr};
    };

    idle idle_;
    replaceable<Control*> control_;
};

}  // namespace libvelmora::utility
