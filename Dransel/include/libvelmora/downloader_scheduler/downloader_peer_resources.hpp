// A download task's candidate (temporary) peers (`downloader_peer_resources`): what
// the five sources announce (own network's task tracker, tuner, DHT, peer exchange,
// BitTorrent trackers), filtered, de-duplicated by node index and kept in lines by
// source priority, and handed to the connectors of the peer network at a limited pace.
// A candidate keeps its record after it is connected; when its connection fails or
// ends (on_io_error) it goes back in line or, with no attempts left, out of every line
// for good.
//
// Lines: one media-server line, and ordinary lines by priority (ascending: lower is
// tried first), each at most setting 200 (500) nodes. The index (node index ->
// node) holds every node the object made; a node is in at most one line.
// Node index: public_ip_ << 32 | TCP port << 16 | the transport word (1: an own-network
// peer over the reliable UDP transport).
// Link status: 1 idle, 2 handed to a connector, 4 refused by the connector (final
// except for media servers reset by reset_linknodes_status).
//
// Threads: the engine's worker thread that runs the download manager and the peers
// pools; no lock of its own, none held while calling the facades.
#pragma once

#include "libvelmora/global_info/peer_records.hpp"

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

namespace libvelmora::downloader {

using link_node_list = std::list<utility::peer_link_node*>;

class downloader_peer_resources {
public:
    using peer_source = utility::peer_link_node::peer_source;

    // add_tmp_peer's answers.
    static constexpr int add_ok = 0;
    static constexpr int add_refused = 2;        // filters, unsafe address, bad source record
    static constexpr int add_myself = 3;
    static constexpr int add_known = 5;
    static constexpr int add_media_refused = 6;  // a media server while setting 113 is 1
    static constexpr int add_line_full = 7;

    // Wait between two attempts of one candidate (ms).
    static constexpr std::int64_t long_wait_ms = 150000;
    static constexpr std::int64_t short_wait_ms = 40000;  // while active < link limit / 8
    // Most attempts a repeated announcement can give a candidate.
    static constexpr int max_attempts = 5;

    downloader_peer_resources() = default;
    ~downloader_peer_resources();
    downloader_peer_resources(downloader_peer_resources const&) = delete;
    downloader_peer_resources& operator=(downloader_peer_resources const&) = delete;

    // 0 added; 2 refused by the filters; 3 this client itself; 5 already known; 6 a media
    // server while setting 113 is 1; 7 its line is full.
    int add_tmp_peer(utility::peer_info const& info, peer_source source);
    // 0 all candidates, 1 ordinary lines, 2 media-server line (tmp_peer_type).
    int get_tmp_peer_count(int type) const;
    int get_normal_peer_count() const;
    // Hands up to count eligible candidates to the connectors; the number handed over.
    // Type 1: the media-server line; any other: the ordinary lines by priority.
    int post_connect(int count, int peer_type);
    // A candidate's connection failed or ended: `node` is the connector's copy. 0, or -1
    // when it is not in the index or not in its line. `flag` is not used.
    int on_io_error(utility::peer_link_node const& node, bool flag, bool update_time, bool front);
    // Makes a media server eligible again at once (peer type 1 only); always 0.
    int reset_linknodes_status(utility::peer_id const& id, int peer_type, int unused);
    // The network changed: every candidate in a line gets exactly one attempt left.
    void notify_net_state_change();
    // Adds the forced peers of settings 115 and 117 when setting 118 is on; 0.
    int force_to_peer();
    // Frees every node; empty lines and index. 0.
    int clear_all_node();
    void set_hashid(std::string const& info_hash) { info_hash_ = info_hash; }
    // No candidate of this IPv4 address (host order) is added or handed to a connector
    // again; is_refused tells.
    void refuse_address(std::uint32_t address) { refused_.insert(address); }
    bool is_refused(std::uint32_t address) const { return refused_.count(address) != 0; }
    void set_act_peer_num(int n) { act_peer_num_ = n; }

private:
    friend struct downloader_scheduler_peer;

    bool is_in_tmp_peers(utility::peer_info const& info, std::map<std::uint64_t, utility::peer_link_node*>::iterator& pos);
    // A new node for the source, or null for a record no source may give (source above
    // 4, a tuner candidate that is not a media server).
    utility::peer_link_node* get_peer_link_node(utility::peer_info const& info, peer_source source);
    int insert_tmp_peer(utility::peer_link_node* node, link_node_list& line);
    link_node_list& get_normal_peer_list(int priority);
    int post_connect_nodes(link_node_list& line, int count);
    int post_connect_normal_peer(int count);
    void log_add(utility::peer_info const& info, int source, int result) const;

    link_node_list ms_peers_;
    std::map<int, link_node_list> normal_peers_;
    std::map<std::uint64_t, utility::peer_link_node*> index_;
    int act_peer_num_ = 0;
    std::string info_hash_;
    std::set<std::uint32_t> refused_;
};

// Free functions of the candidate set.
// The candidate is this client: one of its own listening endpoints (a local address
// with one of its peer ports or its web server port), its own local address, or its
// own-network address.
bool is_myself(utility::peer_info const& info);
// The filters of settings 114 and the address checks; sources 2-4 also refuse TCP port
// 0 and 0.0.0.0/8, 127.0.0.0/8 (unless deployment.allow_loopback_peers) and 224.0.0.0/3.
bool is_enable_add(utility::peer_info const& info, utility::peer_link_node::peer_source source);
// 150000 whatever the arguments.
std::int64_t connection_next_time(int act_peer_count, std::uint32_t max_link);
std::uint64_t get_peer_node_index(utility::peer_info const& info);
bool match_node(utility::peer_info const& a, utility::peer_info const& b);
// Frees every node of the list and empties it.
void clear_nodes(link_node_list& nodes);

}  // namespace libvelmora::downloader
