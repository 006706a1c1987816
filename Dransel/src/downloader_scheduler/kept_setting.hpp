// One scheduler setting read on first use and kept until reset: by id with its default,
// or through a reading function (for values outside the numbered settings).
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

}  // namespace libvelmora::downloader::settings
