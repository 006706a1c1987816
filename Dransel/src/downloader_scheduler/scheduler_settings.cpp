// The scheduler's kept settings: each read by id on first use, defaults written here.
#include "libvelmora/downloader_scheduler/scheduler_settings.hpp"

#include "kept_setting.hpp"

namespace libvelmora::downloader::settings {
namespace {

// Keeps the window, allocation and token settings after their first read, and holds the single
// entry point that makes the whole scheduler forget its kept settings. The getters return the kept
// number until settings_cache::reset marks it unread.
kept_setting s_slide_window{logger::config::zel_bit_count_in_slide_window, 128};
kept_setting s_jitter_buffer{logger::config::jitter_buffer_length, 64};
kept_setting s_first_time_bits{logger::config::zel_streaming_first_time_alloc_bit_count, 1};
kept_setting s_alloc_bits{logger::config::zel_streaming_alloc_bit_count, 1};
kept_setting s_ms_token_limit{logger::config::ms_token_limit, 102400};
kept_setting s_concurrent{logger::config::enable_concurrent_download, 1};

}  // namespace

int zel_bit_count_in_slide_window() { return s_slide_window.get(); }
int jitter_buffer_length() { return s_jitter_buffer.get(); }
int zel_streaming_first_time_alloc_bit_count() { return s_first_time_bits.get(); }
int zel_streaming_alloc_bit_count() { return s_alloc_bits.get(); }
int ms_token_limit() { return s_ms_token_limit.get(); }
int enable_concurrent_download() { return s_concurrent.get(); }

void reset_scheduler_settings() {
    // The list is written by hand: a setting added above has to be added here too, or it survives
    // the reset.
    for (kept_setting* s : {&s_slide_window, &s_jitter_buffer, &s_first_time_bits, &s_alloc_bits,
                            &s_ms_token_limit, &s_concurrent})
        s->reset();
}

}  // namespace libvelmora::downloader::settings

namespace libvelmora::downloader {

// Reads nothing itself; each value is fetched again by its next getter. Copies taken earlier stay,
// such as a strategy_context's slide_window_len.
void settings_cache::reset() {
    settings::reset_scheduler_settings();
    settings::reset_rate_thresholds();
    settings::reset_peer_choice_settings();
    settings::reset_first_ladder_rate();
    settings::reset_task_pri_setting();
}

}  // namespace libvelmora::downloader
