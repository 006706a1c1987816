// The replaceable maker of the download tasks' peers pools; without one installed a task
// gets the real pool.
#include "libvelmora/downloader/scheduler/peers_pool_interface.hpp"

#include "libvelmora/downloader/scheduler/downloader_peers_pool.hpp"
#include "libvelmora/downloader/scheduler/downloader_task.hpp"

#include <mutex>
#include <utility>

namespace libvelmora::downloader {
namespace {

std::mutex& maker_mutex() {
    static std::mutex m;
    return m;
}

peers_pool_maker& current_maker() {
    static peers_pool_maker maker;
    return maker;
}

}  // namespace

peers_pool_interface* make_peers_pool(downloader_task& task) {
    peers_pool_maker maker;
    {
        std::lock_guard<std::mutex> lock(maker_mutex());
        maker = current_maker();
    }
    peers_pool_interface* pool = maker ? maker(task) : nullptr;
    return pool ? pool : new downloader_peers_pool(task);
}

peers_pool_maker set_peers_pool_maker(peers_pool_maker maker) {
    std::lock_guard<std::mutex> lock(maker_mutex());
    return std::exchange(current_maker(), std::move(maker));
}

}  // namespace libvelmora::downloader
