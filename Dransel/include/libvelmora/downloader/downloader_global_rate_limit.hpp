// `downloader_global_rate_limit`: what a peer pays every block with. Each operation
// takes or returns tokens in three buckets at once: the peer's own, its task's and the
// engine-wide bucket of that direction (global_info's download and upload buckets); a
// take is all or nothing (a refusal gives back what was already taken). A peer reaches
// it through its task's get_global_rate_limit_controller. The download manager derives
// from it; the peer tests derive a stand-in with buckets of their own.
//
// Virtual slots in this order: destructor, get_download_token, give_back_download_token,
// get_upload_token, give_back_upload_token.
//
// An upload refused by a global upload bucket that generates exactly 33792 B/s writes
// upload-log record 750 ("1|rate|depth|count") once, and again only after an upload
// take has succeeded (`subpiece_send_suc`). The rate compared is the one the bucket
// reports: a token_bucket set to 33792 B/s reports 33000 (whole thousands per 1000 ms
// window), so global_info's own buckets do not reach this record.
//
// Threads: the thread-pool worker that runs the download manager and its peers; the
// global buckets belong to that thread. `subpiece_send_suc` is a process-wide global
// that nothing else orders, so it is atomic (set and taken in one step each).
#pragma once

#include "libvelmora/downloader/downloader_types.hpp"

#include <atomic>
#include <cstdint>

namespace libvelmora::utility {
class flux_bucket;
}

namespace libvelmora::downloader {

class downloader_interface_for_peer;

// The global upload rate at which a refused upload is recorded (B/s).
constexpr std::uint32_t refused_upload_report_rate = 33792;
// The upload-log record of such a refusal.
constexpr int refused_upload_log_id = 750;

// Set by every successful upload take; cleared when record 750 is written.
extern std::atomic<bool> subpiece_send_suc;

// Takes n tokens from the global bucket, then the task's, then the peer's: n when all
// three gave them, else 0 with whatever was taken given back (global first, then task).
// `upload` adds the upload bookkeeping (record 750 and subpiece_send_suc).
std::uint32_t get_bucket_tokens(utility::flux_bucket& peer, utility::flux_bucket& task, utility::flux_bucket& global,
                                std::uint32_t n, bool upload);
// Gives n tokens back to the peer's bucket, the task's and the global one, in that
// order (each capped at its depth).
void return_bucket_tokens(utility::flux_bucket& peer, utility::flux_bucket& task, utility::flux_bucket& global,
                          std::uint32_t n);

class downloader_global_rate_limit {
public:
    downloader_global_rate_limit() = default;
    virtual ~downloader_global_rate_limit();

    // n when n tokens were taken from the engine's download bucket, the task's and the
    // peer's; else 0 and nothing taken. `from` is not used.
    virtual std::uint32_t get_download_token(utility::flux_bucket& peer, utility::flux_bucket& task, std::uint32_t n,
                                             downloader_interface_for_peer* from);
    // Returns n tokens to the peer's bucket, the task's and the engine's download
    // bucket, in that order (each capped at its depth).
    virtual void give_back_download_token(utility::flux_bucket& peer, utility::flux_bucket& task, std::uint32_t n,
                                          downloader_interface_for_peer* from);
    // As get_download_token with the engine's upload bucket, plus the upload
    // bookkeeping (record 750, subpiece_send_suc).
    virtual std::uint32_t get_upload_token(utility::flux_bucket& peer, utility::flux_bucket& task, std::uint32_t n,
                                           downloader_interface_for_peer* from);
    // Returns n tokens to the engine's upload bucket, the task's and the peer's, in
    // that order (each capped at its depth).
    virtual void give_back_upload_token(utility::flux_bucket& peer, utility::flux_bucket& task, std::uint32_t n,
                                        downloader_interface_for_peer* from);
};

}  // namespace libvelmora::downloader
