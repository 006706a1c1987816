// The peer-network client's tests' view of a peer tracker handler: the reports and
// removals still pending, the heartbeat values of the last login reply and the commands
// a TCP handler has queued and not sent yet (the handler runs on the test's thread);
// and of the service manager: how many times its thread has gone to sleep.
#pragma once

#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/p2p/peer_tracker_handler.hpp"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

namespace libvelmora::p2p {

struct p2p_peer {
    static std::list<task_info> const& pending_reports(peer_tracker_handler const& h) { return h.report_list_; }
    static std::list<std::string> const& pending_removals(peer_tracker_handler const& h) { return h.remove_list_; }
    static ptv_heartbeat_info const& heartbeat_info(peer_tracker_handler const& h) { return h.heartbeat_info_; }
    static std::size_t queued_commands(peer_tracker_tcp_handler const& h) { return h.send_queue_.size(); }
    // How many times the service thread has gone to sleep (pauses and waits for work).
    static std::uint64_t sleeps(p2p_service_manager const& m) { return m.thread_.waits(); }
};

}  // namespace libvelmora::p2p
