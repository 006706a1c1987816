// The download subsystem's install (see downloader_install.hpp).
#include "libvelmora/downloader_manager/downloader_install.hpp"

#include "libvelmora/downloader/downloader_factory.hpp"
#include "libvelmora/downloader_manager/downloader_manager.hpp"
#include "libvelmora/downloader_scheduler/downloader_peers_pool.hpp"
#include "libvelmora/peer_link/peer_common.hpp"

namespace libvelmora::downloader {

void install_downloader() {
    set_downloader_maker(&init_downloader_task);
    set_pool_peer_maker(&peer::create_peer);
    // The manager stays for the process; making it installs its hooks
    // (set_manager_hooks), so tasks destroyed after a stop unregister from it.
    downloader_manager::instance();
}

}  // namespace libvelmora::downloader
