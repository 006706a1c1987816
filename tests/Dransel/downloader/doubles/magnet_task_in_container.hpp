// A magnet task of the task layer on the scheduler's real download task: a BitTorrent
// task built by its factory from a new record (magnet link, no trackers, no backup URL)
// and inserted in the task container, whose download task is the scheduler's own
// (make_downloader_task, with the real peers pool and its plug-ins) and is kept here
// for the test. Starting the task puts its download task in state 1 (waiting for its
// metadata) with the pool's metadata plug-in collecting from peers only. The metadata
// results travel the product's path: pool → download task → task::on_downloaded_torrent
// → the task's torrent check against its info-hash.
//
// The container is released (every task destroyed) and the maker restored when this
// object goes. Threads: the test's.
#pragma once

#include "libvelmora/downloader/downloader_factory.hpp"
#include "libvelmora/downloader_scheduler/downloader_peers_pool.hpp"
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/task/bt_task.hpp"
#include "libvelmora/task/bt_task_factory.hpp"
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/task/task_container.hpp"
#include "libvelmora/utility/conversions.hpp"

#include "support/task_peer.hpp"

#include <filesystem>
#include <string>
#include <utility>

namespace libvelmora::downloader::testing {

class magnet_task_in_container {
public:
    // `info_hash`: 20 raw bytes; `control_dir`: where the record and the torrent copy go.
    magnet_task_in_container(std::string info_hash, std::string const& control_dir) : ih_(std::move(info_hash)) {
        std::filesystem::create_directories(control_dir);
        previous_maker_ = set_downloader_maker([this](std::string const& hash, int type) {
            downloader_interface_for_task* const made = make_downloader_task(hash, type);
            download_ = static_cast<downloader_task*>(made);
            return made;
        });
        std::wstring const hex = utility::UTF8toWSTRING(utility::id2string(ih_));
        auto* record = new task::persist_imp(task::task_type_magnet, L"magnet:?xt=urn:btih:" + hex, hex,
                                             utility::UTF8toWSTRING(control_dir + "/") + hex + L".dat", L"",
                                             task::task_state_stopped, 3, "", L"");
        task_ = static_cast<task::bt_task*>(task::bt_task_factory::instance()->create_task(record));
        if (task::task_container::instance()->add_task(task_) != 0) {
            delete task_;
            task_ = nullptr;
        }
    }
    ~magnet_task_in_container() {
        task::task_container::release();
        file_io::remove(ih_, false);
        set_downloader_maker(std::move(previous_maker_));
    }
    magnet_task_in_container(magnet_task_in_container const&) = delete;
    magnet_task_in_container& operator=(magnet_task_in_container const&) = delete;

    // Starts the task (not from the user: no files are made); true when its download
    // task now waits for the metadata.
    bool start() {
        if (!task_) return false;
        task_->start({}, false);
        return download_ && download_->get_state() == state_torrent;
    }

    task::bt_task& task() { return *task_; }
    downloader_task& download() { return *download_; }
    downloader_peers_pool& pool() { return *static_cast<downloader_peers_pool*>(download_->pool()); }
    // The metadata plug-in as a peer's extension reaches it: through the download task.
    downloader_plugin* metadata_plugin() { return download_->get_downloader_plugin(peer_plugin_metadata); }
    std::uint32_t torrent_status() const { return task::task_peer::get_torrent_sub_task(*task_)->get_torrent_status(); }

private:
    std::string ih_;
    downloader_maker previous_maker_;
    task::bt_task* task_ = nullptr;  // owned by the container
    downloader_task* download_ = nullptr;  // owned by the task
};

}  // namespace libvelmora::downloader::testing
