// The engine parts a "/play?" test or benchmark runs a local-torrent task on: piece
// storage's file thread, the local web server, the task layer with the task added
// from a torrent file, and the thread pool running the caller's download side beside
// the message pipe; the task's commands and its query; the tear-down in order; and the
// bounded polls the callers wait with (on real time, or moving a virtual clock). No
// GoogleTest here: failures come back as text. Header-only; included by relative path.
//
// Threads: everything is called from the test's (or benchmark's) own thread; `stop`
// may hand each release step to the caller's runner, which may run it on another
// thread while it moves the clock.
#pragma once

#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/global_info/thread_pool.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/msg_pipe_records/command_records.hpp"
#include "libvelmora/task/task_container.hpp"
#include "libvelmora/task/task_interface_for_engine.hpp"
#include "libvelmora/task/task_interface_for_msg_pipe.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/web_server/web_server_interface.hpp"
#include "libvelmora/web_server/web_server_mgmt.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <thread>

namespace play_engine {

// Calls `step` between looks at `done` until it holds; false once `limit` of real time
// has passed without it.
inline bool poll_until(std::function<bool()> const& done, std::chrono::milliseconds limit,
                       std::function<void()> const& step) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        step();
    }
    return true;
}

// Polls `done` every 5 ms of real time (the engine clock is the real one).
inline bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit) {
    return poll_until(done, limit, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

class local_torrent_engine {
public:
    // A condition waited for by the caller's own means; true once it held.
    using waiter = std::function<bool(std::function<bool()> const&)>;
    // Runs one release step (directly, or on another thread while the clock moves).
    using runner = std::function<void(std::function<void()>)>;

    // Starts the file thread and the web server (waiting for its port with `wait`) and
    // lets the task layer load the HOME's empty control folder, which names that folder
    // and raises the load-finished flag before a task is added (the saved-task loader
    // starts only once per process). Empty when all is up, else what failed.
    std::string start_services(int net_type, waiter const& wait) {
        libvelmora::global_info::get_instance()->update_net_type(net_type);
        libvelmora::file_io::update_free_memory(1ull << 30);
        libvelmora::file_io::init_file_thread();
        libvelmora::web_server::web_server_init();
        auto* const web = libvelmora::web_server::web_server_mgmt::instance();
        if (!wait([web] { return web->port() != 0; })) return "the web server did not start";
        port_ = web->port();
        auto* const tasks = libvelmora::task::task_container::instance();
        tasks->load_task(libvelmora::utility::get_control_path());
        if (!tasks->is_load_task_finished()) return "the task layer did not finish loading";
        return {};
    }

    // Adds the local-torrent task of the torrent file; the task layer's result (0 on success).
    int add_torrent(std::string const& torrent) {
        libvelmora::msg_pipe::single_task entry;
        entry.task_type = 10;
        entry.url = libvelmora::utility::UTF8toWSTRING(torrent);
        return libvelmora::task::add_task(key_, &entry);
    }

    // Registers the download side (the real manager or a stand-in) and the message pipe
    // on the thread pool and starts it.
    void start_pool(libvelmora::thread_resource* download_side) {
        auto* const pool = libvelmora::thread_pool::instance();
        pool->register_obj(download_side, libvelmora::thread_priority_normal);
        pool->register_obj(libvelmora::msg_pipe::message_pipe::instance(), libvelmora::thread_priority_normal);
        pool->start();
        pool_ = true;
    }

    // Chooses the task's files and save folder, then starts it, as the commands would.
    int start_task(std::list<std::wstring> files, std::wstring save_path) {
        int const chosen = manage(8, std::move(files), std::move(save_path));
        return chosen != 0 ? chosen : manage(1);
    }

    // One task command by its id; the task layer's result.
    int manage(int id, std::list<std::wstring> files = {}, std::wstring save_path = {}) {
        libvelmora::msg_pipe::manage_task command;
        command.infohash = key_;
        command.key_id = id;
        command.file_list = std::move(files);
        command.save_path = std::move(save_path);
        return libvelmora::task::manage_task(&command);
    }

    // A query for the task, answered by the task layer on the calling thread.
    libvelmora::msg_pipe::query_task_info query() const {
        libvelmora::msg_pipe::query_task_info query;
        libvelmora::msg_pipe::task_info info;
        info.infohash = key_;
        query.task_info_list.push_back(info);
        return query;
    }

    // Releases what started, once the pool has: the web server, the pool, the file
    // thread (it may still be checking written pieces against the task's hash list, so
    // it ends before the task goes) and the task layer.
    void stop(runner const& run = [](std::function<void()> f) { f(); }) {
        if (!pool_) return;
        pool_ = false;
        run([] { libvelmora::web_server::web_server_release(); });
        run([] {
            libvelmora::thread_pool::instance()->stop();
            libvelmora::thread_pool::release();
        });
        run([] { libvelmora::file_io::stop_file_thread(); });
        run([] { libvelmora::task::release(); });
    }

    bool started() const { return pool_; }
    std::uint16_t port() const { return port_; }
    std::string const& key() const { return key_; }

private:
    bool pool_ = false;
    std::uint16_t port_ = 0;
    std::string key_;
};

}  // namespace play_engine
