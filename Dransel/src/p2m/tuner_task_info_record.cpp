/*
 * Gathers the servers that lookups find for an info-hash, turns them into a peer list and queues
 * that list for the service. A lookup thread calls record_task_info for its servers and then
 * notify_peers on tuner_task_info_record, which builds the result and passes it to the broker;
 * tuner_visitor_broker queues it and rings the wake line, and take_results empties the queue.
 * Reports go straight through the broker to the reporter and the logs. The record is one shared
 * object, so lookups have to end before release deletes it.
 */
#include "libvelmora/p2m/tuner_task_info_record.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/p2m/p2m_service_manager.hpp"
#include "libvelmora/p2p_nat_facts/nat_facts.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <arpa/inet.h>
#include <boost/format.hpp>

#include <algorithm>
#include <iterator>

namespace libvelmora::p2m {

namespace {

constexpr int tuner_log = 28;
// This log gets a line per tuner report, the next one a line per server passed on.
constexpr logger::upload_logger_id tuner_host_log = 230;
constexpr logger::upload_logger_id tuner_server_log = 232;

tuner_task_info_record* g_record = nullptr;
std::mutex g_record_mutex;

// The record makes one such id and gives it to its servers alike, so they can be told apart by
// address but not by id.
utility::peer_id make_ms_peer_id() {
    utility::peer_id id(false, false);
    id.set_ms_flag(true);
    return id;
}

}  // namespace

// ---- broker -------------------------------------------------------------------------

int tuner_visitor_broker::notify_peers(std::string const& info_hash, announce_return_info const& result) {
    announce_return_info info;
    info.ih = info_hash;
    info.peer_num = result.peer_num;
    info.seed_num_ = result.seed_num_;
    // Media servers found by a tuner lookup.
    info.origin_ = utility::peer_link_node::source_tuner;
    info.peer_list = result.peer_list;
    {
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(info));
    }
    // Rung after the push and outside the lock, so whoever wakes finds the result queued and need
    // not wait for mutex_.
    service_wake_line().ring();
    return 0;
}

bool tuner_visitor_broker::has_results() {
    std::lock_guard lock(mutex_);
    return !results_.empty();
}

// The fields carry no names, so their order is the format. The info-hash goes in as hex. With 1500
// elapsed, error 0, 2 tries and type 1 the value ends in |1500|0|2|1.
std::string tuner_visitor_broker::report_value(std::string const& info_hash, std::string const& tuner_ip,
                                               int elapsed_ms, int error_code, int try_count, int task_type) {
    return (boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%") % static_cast<int>(reporter::report_version_common) %
            utility::ip2string(p2p::get_nat_public_address()) % utility::hex2string(info_hash) % tuner_ip %
            elapsed_ms % error_code % try_count % task_type)
        .str();
}

int tuner_visitor_broker::report_tuner_info(std::string const& info_hash, std::string const& tuner_ip,
                                            int elapsed_ms, int error_code, int try_count, int task_type) {
    const std::string value = report_value(info_hash, tuner_ip, elapsed_ms, error_code, try_count, task_type);
    // Sent whatever the log switches say. The two log lines below depend on them and leave out the
    // task type and the public address.
    reporter::report(reporter::report_query("tuner", value, reporter::report_buffer_short).c_str());
    if (logger::if_dump(tuner_log))
        logger::dump(tuner_log, boost::format("|%1%|ip=%2%|tu=%3%|error_code=%4%|try_count=%5%|") %
                                    utility::hex2string(info_hash) % tuner_ip % elapsed_ms % error_code % try_count);
    if (logger::upload_log::if_upload(tuner_host_log))
        logger::upload_log::record_log(tuner_host_log, boost::format("%1%|%2%|%3%|%4%|%5%") %
                                                           utility::hex2string(info_hash) % tuner_ip % elapsed_ms %
                                                           error_code % try_count);
    return 0;
}

void tuner_visitor_broker::take_results(std::list<announce_return_info>& out) {
    std::lock_guard lock(mutex_);
    // Splicing moves the list nodes without copying any peer list, so the lock is held briefly.
    // Entries already in out stay in front, and results_ is left empty.
    out.splice(out.end(), results_);
}

// ---- task record ----------------------------------------------------------------------

tuner_task_info_record::tuner_task_info_record() : ms_peer_id_(make_ms_peer_id()) {}

// Lookup threads may be first to ask: creation is serialised.
tuner_task_info_record* tuner_task_info_record::instance() {
    std::lock_guard lock(g_record_mutex);
    if (g_record == nullptr) g_record = new tuner_task_info_record();
    return g_record;
}

int tuner_task_info_record::release() {
    // Pointers handed out by instance() dangle after this. A later instance() call makes a fresh
    // record, which needs its broker and local address set again.
    std::lock_guard lock(g_record_mutex);
    delete g_record;
    g_record = nullptr;
    return 0;
}

void tuner_task_info_record::set_broker(i_tuner_broker* broker) {
    // broker_ is atomic, so lookup threads can load it while it changes. A call already under way
    // still uses the old broker, which has to outlive it.
    broker_ = broker;
}

void tuner_task_info_record::set_local_ip(std::uint32_t ip) {
    std::lock_guard lock(mutex_);
    local_ip_ = ip;
}

std::uint32_t tuner_task_info_record::get_local_ip() {
    std::lock_guard lock(mutex_);
    return local_ip_;
}

int tuner_task_info_record::record_task_info(std::string const& info_hash, tuner_ip_port const& server) {
    // mutex_ has to be recursive: is_server_exist locks it again on this thread, as do the helpers
    // of notify_peers. Holding it over both the check and the push keeps two threads from adding
    // the same server twice.
    std::lock_guard lock(mutex_);
    if (!is_server_exist(info_hash, server)) servers_[info_hash].push_back(server);
    return 0;
}

bool tuner_task_info_record::is_server_exist(std::string const& info_hash, tuner_ip_port const& server) {
    std::lock_guard lock(mutex_);
    auto it = servers_.find(info_hash);
    return it != servers_.end() && std::find(it->second.begin(), it->second.end(), server) != it->second.end();
}

bool tuner_task_info_record::is_task_exist(std::string const& info_hash) {
    std::lock_guard lock(mutex_);
    return servers_.count(info_hash) != 0;
}

int tuner_task_info_record::notify_peers(std::string const& info_hash) {
    // The result is made and the entry forgotten under the lock; the broker gets its
    // copy after the lock is let go (it may ask the record anything from its call).
    announce_return_info result;
    {
        std::lock_guard lock(mutex_);
        auto it = servers_.find(info_hash);
        if (it == servers_.end()) {
            // With no servers recorded the broker is still told, with an empty peer list.
            reset_peer_list();
            result = result_;
        } else {
            adapt_servers_to_peers(it->second);
            result = result_;
            // result_ is a work buffer shared by all info-hashes, and adapt_servers_to_peers only
            // appends to its list. Left uncleared, these servers would turn up in the next result.
            reset_peer_list();
            servers_.erase(it);
        }
    }
    // Loaded once, so the null check and the call use the same pointer even if set_broker runs in
    // between.
    if (auto* broker = broker_.load()) broker->notify_peers(info_hash, result);
    return 0;
}

utility::peer_info tuner_task_info_record::server_peer(tuner_ip_port const& server) const {
    utility::peer_info peer;
    peer.peer_id = ms_peer_id_;
    peer.public_ip_ = server.ip_;
    peer.localip = server.ip_;
    // The TCP port stays in host byte order, unlike the UDP port below: on a little-endian machine
    // port 8000 is stored as 8000 here and as 16415 there.
    peer.tcpport = server.port_;
    // The record keeps its UDP port in network byte order.
    peer.udpport = htons(server.port_);
    peer.nat = 3;
    peer.location = 0;
    peer.set_peer_super_node(true);
    return peer;
}

int tuner_task_info_record::adapt_servers_to_peers(std::vector<tuner_ip_port> const& servers) {
    std::lock_guard lock(mutex_);
    // The counts stay 0 however many servers are added, so a reader has to go by peer_list.
    result_.peer_num = 0;
    result_.seed_num_ = 0;
    for (auto const& s : servers) {
        // The upload log gets the address as a plain number. The dump below shows it dotted, and
        // for that it is first turned from host to network byte order.
        if (logger::upload_log::if_upload(tuner_server_log))
            logger::upload_log::record_log(tuner_server_log, boost::format("%1%|%2%") % s.ip_ % s.port_);
        if (logger::if_dump(tuner_log))
            logger::dump(tuner_log,
                         boost::format("|tuner_ms|ip=%1%|port=%2%|") % utility::ip2string(htonl(s.ip_)) % s.port_);
        result_.peer_list.push_back(server_peer(s));
    }
    return 0;
}

int tuner_task_info_record::reset_peer_list() {
    std::lock_guard lock(mutex_);
    result_.peer_list.clear();
    return 0;
}

// Drops what an ended lookup recorded but did not pass on, so the next lookup of the same
// info-hash starts empty. An unknown info-hash changes nothing.
void tuner_task_info_record::reset_task_record(std::string const& info_hash) {
    std::lock_guard lock(mutex_);
    servers_.erase(info_hash);
}

int tuner_task_info_record::report_tuner_info(std::string const& info_hash, std::string const& tuner_ip,
                                              int elapsed_ms, int error_code, int try_count, int task_type) {
    // No lock of the record: reports go straight to the broker.
    i_tuner_broker* broker = broker_.load();
    // Without a broker the report is dropped and the call still returns 0.
    return broker == nullptr ? 0
                             : broker->report_tuner_info(info_hash, tuner_ip, elapsed_ms, error_code, try_count,
                                                         task_type);
}

}  // namespace libvelmora::p2m
