// `downloader_global_rate_limit`: what a peer pays every block with. Each operation
// takes or returns tokens in three buckets at once: the peer's own, its task's and the
// engine-wide bucket of that direction; a take is all or nothing (a refusal gives back
// what was already taken). A peer reaches it through its task's
// get_global_rate_limit_controller. The download manager implements it; the peer tests
// use a three-bucket stand-in.
//
// Virtual slots in this order: destructor, get_download_token, give_back_download_token,
// get_upload_token, give_back_upload_token.
//
// Threads: the worker thread that runs the download manager and its peers; no locks.
#pragma once

#include "libvelmora/downloader/downloader_types.hpp"

#include <cstdint>

namespace libvelmora::utility {
class flux_bucket;
}

namespace libvelmora::downloader {

class downloader_interface_for_peer;

class downloader_global_rate_limit {
public:
    virtual ~downloader_global_rate_limit() = default;

    // n when n tokens were taken from the engine's download bucket, the task's and the
    // peer's; else 0 and nothing taken. `task` is not used.
    virtual std::uint32_t get_download_token(utility::flux_bucket& peer, utility::flux_bucket& task, std::uint32_t n,
                                             downloader_interface_for_peer* from) = 0;
    // Returns n tokens to the peer's bucket, the task's and the engine's (each capped
    // at its depth).
    virtual void give_back_download_token(utility::flux_bucket& peer, utility::flux_bucket& task, std::uint32_t n,
                                          downloader_interface_for_peer* from) = 0;
    // As the download pair, with the engine's upload bucket.
    virtual std::uint32_t get_upload_token(utility::flux_bucket& peer, utility::flux_bucket& task, std::uint32_t n,
                                           downloader_interface_for_peer* from) = 0;
    virtual void give_back_upload_token(utility::flux_bucket& peer, utility::flux_bucket& task, std::uint32_t n,
                                        downloader_interface_for_peer* from) = 0;
};

}  // namespace libvelmora::downloader
