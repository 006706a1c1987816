// The replaceable maker of the download tasks' peers pools; without one installed a task
// gets the real pool.
#include "libvelmora/downloader_scheduler/peers_pool_interface.hpp"

#include "libvelmora/downloader_scheduler/downloader_peers_pool.hpp"
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::downloader {
namespace {

// Empty by default: the real pool.
utility::replaceable<peers_pool_maker> pool_maker{
    {"downloader", "downloader::set_peers_pool_maker", utility::seam_use::test_only}, {}};

}  // namespace

peers_pool_interface* make_peers_pool(downloader_task& task) {
    peers_pool_maker const maker = pool_maker.get();
    peers_pool_interface* pool = maker ? maker(task) : nullptr;
    return pool ? pool : new downloader_peers_pool(task);
}

peers_pool_maker set_peers_pool_maker(peers_pool_maker maker) { return pool_maker.install(std::move(maker)); }

}  // namespace libvelmora::downloader
