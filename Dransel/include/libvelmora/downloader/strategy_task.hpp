// The download task as the request and peer-choice strategies see it: a read-only view
// plus a few rate setters. The download task is the only implementation. Virtual slots
// are in the order below, then the destructor.
//
// Threads: the engine's worker thread that runs the download manager.
#pragma once

#include "libvelmora/downloader/downloader_types.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace libvelmora::downloader {

// The pieces pool's pieces in progress, by piece index.
using piece_bit_map = std::map<std::uint32_t, downloader_bit*>;

class strategy_task {
public:
    // Null before the task is ready.
    virtual piece_bit_map* get_bit_map() = 0;
    // The have map.
    virtual utility::bitfield const& get_bitfield() const = 0;
    // The to-download map.
    virtual utility::bitfield const& get_bf_to_dld() const = 0;
    // Number of pieces.
    virtual int get_bit_total() = 0;
    virtual bool is_the_last_piece(std::uint32_t piece) = 0;
    // Per mille over the chosen pieces.
    virtual int get_download_progress() = 0;
    virtual int get_download_peer_count() = 0;
    virtual int get_upload_peer_count() = 0;
    // The engine-wide spare upload peers when this task may use them, else -1.
    virtual int get_spare_upload_peer_count() = 0;
    virtual int get_max_download_peer_count() = 0;
    virtual int get_download_rate() = 0;
    virtual int get_peers_download_rate() = 0;
    virtual int get_upload_rate() = 0;
    virtual bool if_have_bit(std::uint32_t piece) = 0;
    virtual std::string const& get_infohash() const = 0;
    virtual void set_task_download_token(std::uint32_t bytes_per_second) = 0;
    // True unless the task is downloading.
    virtual bool is_upload_only() = 0;
    virtual std::uint32_t get_task_max_download_token() = 0;
    virtual void limit_ms_download_token(std::uint32_t bytes_per_second) = 0;
    virtual bool if_add_act_peer() = 0;
    // The first piece from `start` below `end` (0: the number of pieces) marked in the
    // to-download map; the end index when there is none.
    virtual std::uint32_t get_next_piece_to_dld(std::uint32_t start, std::uint32_t end) = 0;
    virtual bool if_piece_need_download(std::uint32_t piece) = 0;
    // Null before the task is inited.
    virtual downloader_bit_array* get_pieces_pool() = 0;
    // Nominal piece length.
    virtual std::uint32_t get_piece_len() = 0;
    // Length of that piece (the last one may be shorter).
    virtual std::uint32_t get_piece_len(std::uint32_t piece) = 0;
    virtual int get_max_download_rate() = 0;

    virtual ~strategy_task() = default;
};

}  // namespace libvelmora::downloader
