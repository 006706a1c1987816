// The view of a BitTorrent task that the task layer's tests, the scheduler's and the
// connected peers' tests and the task benchmark share: its sub-files (names, lengths and
// the bitfield each shares with the download task) and its torrent and content
// sub-tasks.
#pragma once

#include "libvelmora/task/bt_task.hpp"

#include <vector>

namespace libvelmora::task {

struct task_peer {
    static std::vector<sub_file_info> const& get_torrent_files(bt_task const& t) { return t.torrent_files; }
    static bt_torrent_sub_task* get_torrent_sub_task(bt_task const& t) { return t.torrent_sub_task.get(); }
    static bt_entity_sub_task* get_entity_sub_task(bt_task const& t) { return t.entity_sub_task.get(); }
};

}  // namespace libvelmora::task
