// The BitTorrent host's tests' (and its benchmark's) hand on the host's io_context:
// while no io_context thread runs, they run the handlers already queued on their own
// thread.
#pragma once

#include "libvelmora/bt_service/bt_service_manager.hpp"

#include <cstddef>

namespace libvelmora::bt {

struct bt_service_peer {
    // Runs the handlers already queued on the calling thread and returns how many ran;
    // 0 while the io_context thread runs.
    static std::size_t run_queued_handlers(bt_service_manager& m) {
        if (m.thread_.joinable()) return 0;
        if (m.io_service_->stopped()) m.io_service_->restart();
        return m.io_service_->poll();
    }
};

}  // namespace libvelmora::bt
