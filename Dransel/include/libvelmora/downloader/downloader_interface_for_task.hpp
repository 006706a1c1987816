// What the BitTorrent task calls on its download task: metadata, sub-file choice, start
// and stop. The download task is the only implementation; the task layer gets one from
// init_downloader (downloader_factory.hpp) and deletes it through this interface.
// Virtual slots are in the order below, then the destructor.
//
// Threads: the task layer's callers (thread-pool worker, loader thread), one at a time.
#pragma once

#include "libvelmora/downloader/downloader_types.hpp"
#include "libvelmora/downloader/download_info.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace libvelmora::downloader {

class downloader_interface_for_task {
public:
    // The sub-file choice: one entry per sub-file, state 1281 for chosen ones.
    virtual void update_task_item(std::vector<download_info> const& items) = 0;
    // manage_start or manage_stop; other values are ignored.
    virtual void manage(manage_cmd_t cmd) = 0;
    // While downloading, moves the read buffer to that piece; otherwise nothing.
    virtual void set_download_begin_idx(std::uint32_t piece) = 0;
    virtual void get_debug_info(debug_info& info) = 0;
    // Merges tracker entries into the task's list.
    virtual void set_announce_entry(std::vector<utility::announce_entry> const& entries) = 0;
    // Bytes per second of the whole task.
    virtual int get_download_rate() = 0;
    // Bytes per second of one chosen sub-file; 0 for an index that is not chosen.
    virtual int get_download_rate(int sub_file) = 0;
    // Starts fetching the torrent metadata from the URL.
    virtual int download_torrent(std::wstring const& torrent_url) = 0;
    // The metadata is known.
    virtual void init_task_param(std::uint64_t task_size, std::uint32_t piece_length,
                                 std::uint32_t metadata_size) = 0;

    virtual ~downloader_interface_for_task() = default;
};

}  // namespace libvelmora::downloader
