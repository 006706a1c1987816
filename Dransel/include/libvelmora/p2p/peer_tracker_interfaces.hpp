// The records and interfaces between the peer tracker front (peer_tracker_proxy.hpp)
// and the peer tracker worker (peer_tracker_worker.hpp): this client's description,
// a tracker endpoint, the statistics record of one exchange, the front's notifier
// and querier, and the worker's interface.
//
// Threads: the front calls i_ptvisitor from its own threads (login, service pass,
// stop); the worker calls the notifier and the querier on its worker thread only.
#pragma once

#include "libvelmora/global_info/peer_id.hpp"
#include "libvelmora/p2p/ptv_protocol.hpp"
#include "libvelmora/p2p/tracker_fronts.hpp"

#include <netinet/in.h>

#include <cstdint>
#include <list>
#include <string>

namespace libvelmora::p2p {

struct tracker_list_info_t;

// This client as the worker describes it in a login: the 24-byte client record (public
// and local address and ports from the NAT record, NAT type, client type, device
// address, location) and the peer id.
struct local_client_info {
    client_info client;
    utility::peer_id peer_id{nullptr, 0};
};

// A tracker endpoint: IPv4 in network byte order, port in host byte order, and the
// label of where it came from (host name, "redirect", "location visitor").
struct server_info {
    server_info() = default;
    server_info(std::uint32_t address, std::uint16_t p) : ip(address), port(p) {}
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::string host;
};

// The statistics record of one exchange with a tracker.
struct report_entry {
    // Event kinds.
    enum : std::uint32_t { login = 0, logout = 1, report = 2, remove = 3, heartbeat = 4 };
    std::uint32_t kind = 0;
    // Milliseconds from send to reply, or a mark (two's complement) for a command of
    // that kind still unanswered when the next went out: -1 login, -2 heartbeat, -3
    // remove, -4 report.
    std::uint32_t value = 0;
    // 0 TCP, 1 UDP.
    std::uint32_t handler_type = 0;
    sockaddr_in server_addr{};  // port in host byte order, address in network order
    std::string host;
};

// What the worker tells the front.
class i_ptvisitor_notifier {
public:
    virtual ~i_ptvisitor_notifier() = default;
    virtual void notify_peer_tracker_report(sockaddr_in const& server, report_entry& entry, std::uint32_t reserved) = 0;
    // kind 2: a report entry acknowledged; 3: a remove entry acknowledged.
    virtual void notify_peer_tracker_log(sockaddr_in const& server, std::string const& task_id, std::uint32_t kind) = 0;
    virtual void notify_peer_tracker_redirect(server_info const& new_server, sockaddr_in const& old_server) = 0;
    // reason 2 heartbeat time-out, 3 login time-out, 4 client info changed.
    virtual void notify_peer_tracker_relogin(server_info const& server, std::uint32_t reason) = 0;
};

// What the worker asks the front: the tasks to report at a login.
class i_ptvisitor_querier {
public:
    virtual ~i_ptvisitor_querier() = default;
    // Sets *list to an array of count entries (new[]), or leaves both as they are.
    virtual void ptv_query_tasklist(task_info** list, int& count) = 0;
    // Frees an array ptv_query_tasklist gave; null is ignored.
    virtual void ptv_free_tasklist(task_info* list) = 0;
};

// The worker as the front drives it.
class i_ptvisitor {
public:
    virtual ~i_ptvisitor() = default;
    virtual int initial(i_ptvisitor_notifier* notifier, i_ptvisitor_querier* querier, local_client_info const& info) = 0;
    virtual int report(std::list<task_info> const& tasks) = 0;
    virtual int remove(std::list<std::string> const& info_hashes) = 0;
    virtual int do_peer_info_change(local_client_info const& info, std::uint16_t flags, bool changed) = 0;
    virtual int set_tracker_addrs(tracker_list_info_t const& list) = 0;
    virtual int destroy() = 0;
};

}  // namespace libvelmora::p2p
