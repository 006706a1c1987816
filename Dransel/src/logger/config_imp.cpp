// The settings singleton: reads and writes through the store, the watched-variable
// registry, and the settings thread's start, stop and loop.
#include "libvelmora/logger/config_imp.hpp"

#include "libvelmora/logger/download_ini_file.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/utility/clock.hpp"

#include "own_log.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

namespace libvelmora::logger {

namespace {

// The settings thread looks at its timer every look_step; on a stop its sleep ends at
// the end of its step of stop_step.
constexpr auto look_step = std::chrono::milliseconds(500);
constexpr auto stop_step = std::chrono::milliseconds(100);
constexpr double tick_period_s = 15.0;
constexpr auto release_wait = std::chrono::milliseconds(10000);

}  // namespace

config_imp* config_imp::instance_ = nullptr;

config_imp* config_imp::instance() {
    static config_imp* const singleton = (instance_ = new config_imp);
    return singleton;
}

config_imp::config_imp() = default;

int config_imp::lvalue_of(std::wstring const& key, int def, std::atomic<int>* watched) {
    if (watched != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        watched_.emplace(key, watched);   // keeps the first registration of a key
    }
    return profile::lvalue_of(key, def);
}

int config_imp::svalue_of(std::wstring const& key, std::wstring& out, wchar_t const* def,
                          std::atomic<int>* watched) {
    if (watched != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        watched_.emplace(key, watched);
    }
    return profile::svalue_of(key, out, def);
}

int config_imp::lvalue(std::wstring const& key, int value) {
    profile::lvalue(key, value);
    return 0;
}

int config_imp::svalue(std::wstring const& key, std::wstring const& value) {
    profile::svalue(key, value);
    return 0;
}

namespace {
// Whether this thread is inside a call of the priority listener.
thread_local bool t_in_listener = false;
}  // namespace

void config_imp::set_log_priority_listener(std::function<void(int)> listener) {
    std::unique_lock<std::mutex> lock(listener_mutex_);
    log_priority_listener_ = std::move(listener);
    // The old listener is not called once this returns: a call in progress on another
    // thread is waited for (a listener replacing itself does not wait for itself).
    int const own = t_in_listener ? 1 : 0;
    listener_done_.wait(lock, [&] { return listener_calls_ <= own; });
}

void config_imp::refresh_watched() {
    // The variables are refreshed under the lock; the listener is called after it is let
    // go (it may register variables or replace itself from its call).
    std::optional<int> priority;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto const& [key, variable] : watched_) {
            // The variable's own value is the default: a missing key leaves it alone.
            int const value = profile::lvalue_of(key, variable->load());
            variable->store(value);
            if (key == L"upload_log_priority") priority = value;
        }
    }
    if (!priority) return;
    std::function<void(int)> listener;
    {
        std::lock_guard<std::mutex> lock(listener_mutex_);
        if (!log_priority_listener_) return;
        listener = log_priority_listener_;
        ++listener_calls_;
    }
    struct call_end {
        config_imp& config;
        bool const outer = t_in_listener;
        ~call_end() {
            t_in_listener = outer;
            {
                std::lock_guard<std::mutex> lock(config.listener_mutex_);
                --config.listener_calls_;
            }
            config.listener_done_.notify_all();
        }
    } const end{*this};
    t_in_listener = true;
    try {
        listener(*priority);
    } catch (std::exception const& e) {
        // The listener's failure must not end the settings thread.
        dump_failure(own_log_module, "config|log_priority_listener", e);
    }
}

void config_imp::config_init() {
    std::lock_guard<std::mutex> lock(life_mutex_);
    if (thread_.joinable() && !thread_.stopRequested()) return;   // already running
    // A thread told to stop ends within one sleep step (plus a tick in progress).
    thread_.join();
    thread_.start([this] { run_thread(this); });
}

void config_imp::config_release() {
    thread_.requestStop();
    std::lock_guard<std::mutex> lock(life_mutex_);
    // An ended thread is joined at once. A thread still busy after the wait is joined by
    // the next config_init or by finalize_thread.
    thread_.joinFor(release_wait);
}

void config_imp::finalize_thread() {
    std::lock_guard<std::mutex> lock(life_mutex_);
    thread_.stop();
}

void config_imp::run_thread(config_imp* self) {
    try {
        self->timer_.restart();
        download_ini_file::instance()->get_ini_file();
        std::atomic<bool> const& stop = self->thread_.stopFlag();
        platform::Clock& clock = platform::clock();
        while (!stop.load()) {
            // One sleep to the first look of 500 ms steps at which the timer has passed
            // the period, instead of waking for every look in between.
            auto const start = clock.now();
            auto const left_ms = static_cast<std::int64_t>((tick_period_s - self->timer_.elapsed()) * 1000.0);
            std::int64_t const steps = left_ms < 0 ? 1 : left_ms / look_step.count() + 1;
            if (!self->thread_.waitUntil(start + steps * look_step)) {
                // A stop: the sleep's step of 100 ms in progress runs out, as a release
                // has always waited for it.
                auto const steps = (clock.now() - start) / stop_step + 1;
                clock.sleepUntil(start + steps * stop_step);
                break;
            }
            if (self->timer_.elapsed() > tick_period_s) {
                self->timer_.restart();
                self->update_arg();
                profile::save_inifile();
            }
        }
    } catch (std::exception const& e) {
        dump_failure(own_log_module, "config|settings_thread", e);
    } catch (...) {
        // The thread's outermost frame: nothing may leave it, and a foreign exception
        // has no text to tell.
    }
}

}  // namespace libvelmora::logger
