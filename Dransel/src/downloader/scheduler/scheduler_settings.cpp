// The scheduler's kept settings: each read by id on first use, defaults written here.
#include "libvelmora/downloader/scheduler/scheduler_settings.hpp"

#include "libvelmora/logger/config.hpp"

#include <atomic>

namespace libvelmora::downloader::settings {
namespace {

// One setting read on first use and kept until reset.
class kept_setting {
public:
    // Being constexpr, it lets the namespace-scope settings below start out as constants, so a
    // get() made during another file's static initialization finds them ready.
    constexpr kept_setting(int id, int def) : id_(id), def_(def) {}
    int get() {
        if (!loaded_.load(std::memory_order_acquire)) {
            // The value goes in before the release store of loaded_, so a thread that sees loaded_
            // true through the acquire load also sees the value. Two threads racing on first use
            // both do the lookup and both store its result.
            value_.store(logger::config::lvalue_of(id_, def_), std::memory_order_relaxed);
            loaded_.store(true, std::memory_order_release);
        }
        return value_.load(std::memory_order_relaxed);
    }
    // Only the flag is dropped; the next get() asks the config again and overwrites the old value.
    void reset() { loaded_.store(false, std::memory_order_release); }

private:
    int id_;
    int def_;
    std::atomic<bool> loaded_{false};
    std::atomic<int> value_{0};
};

// The first number is the config id, the second the default handed to the lookup, here id 2 with
// 128.
kept_setting s_slide_window{2, 128};
kept_setting s_jitter_buffer{9, 64};
kept_setting s_first_time_bits{21, 1};
kept_setting s_alloc_bits{24, 1};
kept_setting s_ms_token_limit{187, 102400};
kept_setting s_concurrent{205, 1};

}  // namespace

int zel_bit_count_in_slide_window() { return s_slide_window.get(); }
int jitter_buffer_length() { return s_jitter_buffer.get(); }
int zel_streaming_first_time_alloc_bit_count() { return s_first_time_bits.get(); }
int zel_streaming_alloc_bit_count() { return s_alloc_bits.get(); }
int ms_token_limit() { return s_ms_token_limit.get(); }
int enable_concurrent_download() { return s_concurrent.get(); }

// Defined with the rate thresholds (strategy_context.cpp).
void reset_rate_thresholds();

void reset_cached_settings() {
    for (kept_setting* s : {&s_slide_window, &s_jitter_buffer, &s_first_time_bits, &s_alloc_bits,
                            &s_ms_token_limit, &s_concurrent})
        s->reset();
    reset_rate_thresholds();
}

}  // namespace libvelmora::downloader::settings
