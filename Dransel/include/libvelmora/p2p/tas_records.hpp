// The records of the task tracker client and the two interfaces of its front: the
// queryer the request packers ask for the client's and the task's values, and the
// receiver the task contexts report peers, counts, redirects and exchanges to.
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace libvelmora::p2p {

// One peer as the task tracker describes it (the client's own record and every peer
// of a reply). Addresses and ports are host-order numbers (first octet in the high
// byte).
struct peer_info_t {
    std::uint32_t public_ip = 0;
    std::uint32_t local_ip = 0;
    std::uint16_t public_port = 0;
    std::uint16_t local_port = 0;
    // Second public port, for UDP and NAT traversal (0 when the peer has none).
    std::uint16_t udp_port = 0;
    std::uint8_t nat_type = 0;
    // The client's own record only.
    std::uint8_t client_type = 0;
    // The client device string read as a dotted IPv4 address (own record only).
    std::uint32_t device_addr = 0;
    unsigned char peer_id[20] = {};
    std::uint16_t location = 0;
};

// What the queryer says about a task.
struct task_info_t {
    std::uint16_t extra = 0;
    std::uint16_t state = 0;
    unsigned char hash[20] = {};
};

// The content of one peer list. The peers belong to the record's holder.
struct announce_notify_t {
    std::uint32_t seed_count = 0;
    std::uint32_t leecher_count = 0;
    std::list<peer_info_t*> peers;
};

// One scrape result.
struct task_state_t {
    unsigned char hash[20] = {};
    std::uint32_t seed_count = 0;
    std::uint32_t leecher_count = 0;
    // Three further values of the reply, kept and not used.
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
    std::uint32_t value3 = 0;
};

// The content of one scrape reply. The items belong to the record's holder.
struct scp_notify_t {
    std::uint32_t count = 0;
    std::list<task_state_t*> items;
};

// What the task tracker client asks of its front.
class i_task_queryer {
public:
    virtual ~i_task_queryer() = default;
    // Fills the task record of an info-hash (20 raw bytes); non-zero on failure.
    virtual int query_task_state(std::string const& info_hash, task_info_t& info) = 0;
    // Fills the client's own record; the result is not examined.
    virtual int query_client_info(peer_info_t& info) = 0;
    // Sets need when the task wants a fresh announce now (need is preset to false).
    virtual int query_if_need_track(std::string const& info_hash, bool& need) = 0;
};

// What the task contexts report to the front. Tracker addresses are IPv4 addresses
// in network byte order. Records handed over are valid only during the call.
class i_task_receiver {
public:
    virtual ~i_task_receiver() = default;
    // A failure notice ("task not exist!" with code 0 in this system).
    virtual int notify_task_failure(std::string const& info_hash, std::uint32_t code, char const* message) = 0;
    // A peer list, with the flag and remaining count of the context's tracker.
    virtual int notify_peers(std::string const& info_hash, announce_notify_t const& notify, int tracker_flag,
                             short tracker_remaining) = 0;
    // Scrape counts.
    virtual int notify_task_state(scp_notify_t const& notify) = 0;
    // One exchange: duration is the milliseconds from connect to the handled reply,
    // or for a failed exchange the failure code; kind 0 announce, 1 scrape; transport
    // 0 TCP, 1 UDP.
    virtual int notify_report_tracker(std::string const& info_hash, std::uint32_t tracker_ip, std::uint32_t duration,
                                      std::uint32_t kind, std::uint32_t transport) = 0;
    // The same exchange, for the log.
    virtual int notify_log(std::string const& info_hash, std::uint32_t tracker_ip, std::uint32_t duration,
                           std::uint32_t kind, std::uint32_t transport) = 0;
    // The tracker sent the exchange from old_ip to new_ip.
    virtual int notify_redirect(std::string const& info_hash, std::uint32_t old_ip, std::uint32_t new_ip) = 0;
};

}  // namespace libvelmora::p2p
