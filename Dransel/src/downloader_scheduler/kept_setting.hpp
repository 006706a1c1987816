// One scheduler setting read on first use and kept until reset: by id with its default,
// or through a reading function (for values outside the numbered settings); and the
// resets of the kept values.
//
// Threads: any; the holders are atomics (the first readers may race and read the same
// value twice).
#pragma once

#include "libvelmora/logger/config.hpp"

#include <atomic>

namespace libvelmora::downloader::settings {

class kept_setting {
public:
    constexpr kept_setting(int id, int def) : id_(id), def_(def) {}
    explicit constexpr kept_setting(int (*read)()) : read_(read) {}
    int get() {
        if (!loaded_.load(std::memory_order_acquire)) {
            value_.store(read_ ? read_() : logger::config::lvalue_of(id_, def_), std::memory_order_relaxed);
            loaded_.store(true, std::memory_order_release);
        }
        return value_.load(std::memory_order_relaxed);
    }
    void reset() { loaded_.store(false, std::memory_order_release); }

private:
    int id_ = 0;
    int def_ = 0;
    int (*read_)() = nullptr;
    std::atomic<bool> loaded_{false};
    std::atomic<int> value_{0};
};

// The resets of the kept values, each beside its readers; settings_cache::reset calls
// them all (scheduler_settings.cpp).
void reset_scheduler_settings();    // scheduler_settings.cpp
void reset_rate_thresholds();       // strategy_context.cpp
void reset_peer_choice_settings();  // peer_choice_settings.cpp
void reset_first_ladder_rate();     // strategy_zel_tick.cpp
void reset_task_pri_setting();      // downloader_task_pri.cpp

}  // namespace libvelmora::downloader::settings
