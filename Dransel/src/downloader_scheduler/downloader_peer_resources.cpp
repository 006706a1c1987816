// A download task's candidate peers: admission, lines by priority, the connection
// schedule and the return of failed or ended connections.
#include "libvelmora/downloader_scheduler/downloader_peer_resources.hpp"

#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/peer_choice_settings.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/p2m_facade/p2m_facade.hpp"
#include "libvelmora/p2p_facade/p2p_facade.hpp"
#include "libvelmora/p2p_nat_facts/nat_facts.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/clock.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace libvelmora::downloader {
namespace {

// Keeps one download task's candidate peers from admission to the connection attempt and back.
// add_tmp_peer() filters a record and puts a new node into index_, which owns it, and into one
// waiting line: ms_peers_ for super nodes, otherwise the line of its priority. post_connect()
// walks the lines and gives nodes that are due to the p2m or p2p facade. on_io_error() takes a
// returned node, puts it back in its line or, with no attempts left, leaves it in the index alone.
// Link status 1 marks a waiting node, 2 one handed out and 4 one the facade refused.
constexpr int add_peer_upload_log_id = 21;
constexpr int post_connect_upload_log_id = 140;

using utility::peer_info;
using utility::peer_link_node;

std::string dotted(std::uint32_t host_order_ip) { return utility::ip2string(htonl(host_order_ip)); }

// Whether this port is one this engine listens on: its three peer ports and its local
// web server.
bool is_own_listen_port(std::uint16_t port) {
    // Without this test, a listen port that reads 0 would match a record that has no port.
    if (port == 0) return false;
    for (int kind : {0, 1, 2})
        if (net_io::get_listen_port(kind) == port) return true;
    return port == global_info::get_instance()->get_web_server_http_port();
}

// Whether a host-order IPv4 address leads to this machine: loopback, the engine's local
// or NAT-public address, or an address of one of its interfaces.
bool is_own_address(std::uint32_t ip) {
    if (ip == global_info::get_instance()->get_local_ip()) return true;
    // The NAT address arrives in network byte order, and 0 means that none is known.
    if (std::uint32_t const nat = p2p::get_nat_public_address(); nat != 0 && ip == ntohl(nat)) return true;
    return utility::is_own_machine_address(ip);
}

}  // namespace

// ---- free functions -----------------------------------------------------------------

std::uint64_t get_peer_node_index(peer_info const& info) { return info.node_index(); }

bool match_node(peer_info const& a, peer_info const& b) { return get_peer_node_index(a) == get_peer_node_index(b); }

// Both arguments are ignored, so the long wait applies whatever the number of active peers.
std::int64_t connection_next_time(int, std::uint32_t) { return downloader_peer_resources::long_wait_ms; }

// Suits lists that own their nodes. The waiting lines of downloader_peer_resources do not: their
// nodes belong to index_.
void clear_nodes(link_node_list& nodes) {
    for (peer_link_node* node : nodes) delete node;
    nodes.clear();
}

bool is_myself(peer_info const& info) {
    // One of this engine's own listening endpoints, as a tracker that lists every
    // announcer (this one too) names it: dialling it connects the engine to itself.
    if (is_own_listen_port(info.tcpport) && is_own_address(info.public_ip_)) return true;
    std::uint32_t const local_ip = global_info::get_instance()->get_local_ip();
    // On the engine's local address the port is not looked at; the address alone decides.
    if (info.public_ip_ == local_ip) return true;
    if (info.transport == 0) return false;
    // Without a known NAT address, the comparison falls back to the peer's local address and its
    // UDP port, which the record keeps in network byte order.
    std::uint32_t const nat_address = p2p::get_nat_public_address();
    if (nat_address == 0)
        return info.localip == local_ip && ntohs(info.udpport) == net_io::get_listen_port(0);
    // The NAT values are in network byte order; the candidate's address in host order.
    return info.public_ip_ == __builtin_bswap32(nat_address) &&
           info.tcpport == __builtin_bswap16(p2p::get_nat_public_port());
}

// The setting admits super nodes alone at 1 and other peers alone at -1; any other value admits
// both. The zero and broadcast addresses are refused for every source.
bool is_enable_add(peer_info const& info, peer_link_node::peer_source source) {
    int const only = settings::just_media_server();
    if (only == 1 && !info.peer_is_super_node()) return false;
    if (only == -1 && info.peer_is_super_node()) return false;
    if (info.public_ip_ == 0 || info.public_ip_ == 0xFFFFFFFFu) return false;
    // The range test depends on the order of the enum: a source added between these two would come
    // under the same checks.
    if (source >= peer_link_node::source_dht && source <= peer_link_node::source_bt_tracker) {
        // Lists from strangers: nothing that aims at this machine, "this network",
        // multicast or reserved space, and no port 0.
        if (!utility::is_dialable(info.public_ip_, info.tcpport)) return false;
        if ((info.public_ip_ >> 24) == 127 && !settings::allow_loopback_peers()) return false;
    }
    return true;
}

// ---- the candidate set ----------------------------------------------------------------

downloader_peer_resources::~downloader_peer_resources() { clear_all_node(); }

void downloader_peer_resources::log_add(peer_info const& info, int source, int result) const {
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log,
                     boost::format("[downloader]add_temp_peer|now=%1%|pubip=%2%|localip=%3%|tcpport=%4%|udpport=%5%|"
                                   "nat=%6%|location=%7%|origin=%8%|max_download_rate=%9%|nRet=%10%|ih=%11%|") %
                         utility::run_time() % dotted(info.public_ip_) % dotted(info.localip) % info.tcpport %
                         info.udpport % info.nat % info.location % source % info.max_download_rate % result %
                         short_ih(info_hash_, 4));
    if (logger::upload_log::if_upload(add_peer_upload_log_id))
        logger::upload_log::record_log(add_peer_upload_log_id,
                                       boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%|%9%") % info.public_ip_ %
                                           info.localip % info.tcpport % info.udpport % info.nat % info.location %
                                           source % info.peer_is_super_node() % result);
}

// The order of the tests decides the answer: with just_normal_peer at 1, a super node gets
// add_media_refused even if its address would be refused as well. Every outcome passes through
// log_add().
int downloader_peer_resources::add_tmp_peer(peer_info const& info, peer_source source) {
    int result = add_ok;
    bool const bad_record = static_cast<int>(source) < 0 || static_cast<int>(source) > 4 ||
                            (source == peer_link_node::source_tuner && !info.peer_is_super_node());
    if (bad_record) {
        // A record no service may send: refused and logged, never an abort.
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]add_temp_peer|bad_source_record|origin=%1%|"
                                                   "super_node=%2%|ih=%3%|") %
                                         static_cast<int>(source) % info.peer_is_super_node() %
                                         short_ih(info_hash_, 4));
        result = add_refused;
    } else if (settings::just_normal_peer() == 1 && info.peer_is_super_node()) {
        result = add_media_refused;
    } else if (!is_enable_add(info, source) || is_refused(info.public_ip_)) {
        result = add_refused;
    } else if (is_myself(info)) {
        result = add_myself;
    } else {
        auto pos = index_.end();
        if (is_in_tmp_peers(info, pos)) {
            // A repeat from the DHT changes nothing in the stored node, neither its record nor its
            // attempts.
            if (source != peer_link_node::source_dht) {
                peer_link_node& stored = *pos->second;
                // A record whose id equals one built from no bytes does not replace what is
                // stored.
                bool const id_known = utility::peer_id(nullptr, 0) != info.peer_id;
                if ((source == peer_link_node::source_zel_tracker || source == peer_link_node::source_tuner) &&
                    id_known) {
                    // Refresh what the source says, keep the link fields and the line
                    // the node waits in (its media-server flag chose that line).
                    bool const super_node = stored.peer_is_super_node();
                    // Assigns the peer_info base part only. The lookup matched on the node index,
                    // so the assignment leaves the key in index_ valid.
                    static_cast<peer_info&>(stored) = info;
                    stored.set_peer_super_node(super_node);
                }
                // Each further announcement is worth one more attempt, up to max_attempts. For a
                // node that has already left its line this has no effect, since
                // post_connect_nodes() walks the lines alone.
                if (stored.connect_count < max_attempts) ++stored.connect_count;
            }
            result = add_known;
        } else if (peer_link_node* node = get_peer_link_node(info, source)) {
            link_node_list& line = node->peer_is_super_node() ? ms_peers_ : get_normal_peer_list(node->priority);
            // Ownership passes here: insert_tmp_peer() deletes the node when it does not keep it,
            // so node must not be used afterwards.
            result = insert_tmp_peer(node, line);
        } else {
            result = add_refused;
        }
    }
    log_add(info, static_cast<int>(source), result);
    return result;
}

bool downloader_peer_resources::is_in_tmp_peers(peer_info const& info,
                                                std::map<std::uint64_t, peer_link_node*>::iterator& pos) {
    pos = index_.find(get_peer_node_index(info));
    return pos != index_.end();
}

// Returns a new node that the caller owns until it is inserted, or nullptr for a source that
// add_tmp_peer() would refuse too.
peer_link_node* downloader_peer_resources::get_peer_link_node(peer_info const& info, peer_source source) {
    if (static_cast<int>(source) < 0 || static_cast<int>(source) > 4) return nullptr;
    if (source == peer_link_node::source_tuner && !info.peer_is_super_node()) return nullptr;
    auto* node = new peer_link_node(info);
    node->link_status = 1;
    // Four attempts to begin with; the DHT case below lowers this to one.
    node->connect_count = 4;
    // Eligible at once: the last attempt lies one full wait in the past.
    node->last_link_time = utility::run_time() - connection_next_time(act_peer_num_, global_info::get_instance()->get_max_link());
    node->source = source;
    switch (source) {
    case peer_link_node::source_zel_tracker:
        node->priority = settings::zel_peer_pri();
        node->peer_type = peer_link_node::type_zel_peer;
        // With no NAT value and no UDP port, the TCP port serves for both. It is swapped because
        // udpport is kept in network byte order: 6881 is 0x1AE1 and becomes 0xE11A.
        if (node->nat == 0 && node->udpport == 0) node->udpport = __builtin_bswap16(node->tcpport);
        break;
    case peer_link_node::source_tuner:
        node->peer_type = peer_link_node::type_media_server;
        node->priority = 0;
        break;
    case peer_link_node::source_dht:
        node->priority = settings::dht_peer_pri();
        node->peer_type = peer_link_node::type_bt_peer;
        node->connect_count = 1;
        break;
    case peer_link_node::source_pex:
        node->priority = settings::pex_peer_pri();
        node->peer_type = peer_link_node::type_bt_peer;
        break;
    case peer_link_node::source_bt_tracker:
        node->priority = settings::bt_tracker_peer_pri();
        node->peer_type = peer_link_node::type_bt_peer;
        break;
    }
    return node;
}

// The limit holds for each line separately. Nodes handed out still fill a place, because they stay
// in their line until on_io_error() moves them. Whatever is not stored is deleted here.
int downloader_peer_resources::insert_tmp_peer(peer_link_node* node, link_node_list& line) {
    // A negative setting is raised to 0 and so refuses every node; cast directly to size_t, it
    // would become a huge limit.
    if (line.size() >= static_cast<std::size_t>(std::max(0, settings::max_temp_peer_num_per_pri()))) {
        delete node;
        return add_line_full;
    }
    // The index is filled before the line, so a node whose key is already there, even one
    // discarded earlier, does not enter a line.
    if (!index_.emplace(get_peer_node_index(*node), node).second) {
        delete node;
        return add_known;
    }
    line.push_back(node);
    return add_ok;
}

// Creates an empty line when a priority is used for the first time.
link_node_list& downloader_peer_resources::get_normal_peer_list(int priority) { return normal_peers_[priority]; }

int downloader_peer_resources::get_normal_peer_count() const {
    std::size_t n = 0;
    for (auto const& [priority, line] : normal_peers_) n += line.size();
    return static_cast<int>(n);
}

// Type 1 counts normal peers, 2 the super-node line, and any other value both. Nodes handed out
// are included; discarded ones are not.
int downloader_peer_resources::get_tmp_peer_count(int type) const {
    switch (type) {
    case 1:
        return get_normal_peer_count();
    case 2:
        return static_cast<int>(ms_peers_.size());
    default:
        return get_normal_peer_count() + static_cast<int>(ms_peers_.size());
    }
}

int downloader_peer_resources::post_connect(int count, int peer_type) {
    if (count <= 0) return 0;
    if (peer_type == peer_link_node::type_media_server) return post_connect_nodes(ms_peers_, count);
    return post_connect_normal_peer(count);
}

// Each line gets what the earlier ones left over: with a count of 10 and 7 handed out from the
// first line, the next may supply 3.
int downloader_peer_resources::post_connect_normal_peer(int count) {
    int handed = 0;
    for (auto& [priority, line] : normal_peers_) {
        if (handed >= count) break;
        handed += post_connect_nodes(line, count - handed);
    }
    return handed;
}

// Returns how many nodes the facades accepted. A refused hand-over does not use up any of count,
// so the walk goes on to the next node.
int downloader_peer_resources::post_connect_nodes(link_node_list& line, int count) {
    std::uint32_t const max_link = global_info::get_instance()->get_max_link();
    // Below an eighth of the link limit the short wait applies. With a limit of 200 the threshold
    // is 25, so 24 active peers still retry quickly and 25 do not.
    std::int64_t const wait = act_peer_num_ < static_cast<std::int64_t>(max_link / 8)
                                  ? short_wait_ms
                                  : connection_next_time(act_peer_num_, max_link);
    int handed = 0;
    for (auto it = line.begin(); it != line.end() && handed < count;) {
        // The facade may report back at once; keep the walk valid whatever it does to
        // this node's place.
        peer_link_node* const node = *it++;
        std::int64_t const now = utility::run_time();
        // A node is due when its wait is over, it has attempts left and it is in status 1. One in
        // status 4 is passed over until something sets it back to 1.
        if (now - node->last_link_time < wait || node->connect_count <= 0 || node->link_status != 1) continue;
        // Checked again here because the address may have been refused since the node was
        // admitted.
        if (is_refused(node->public_ip_)) continue;
        // Time and status are set before the facade call, because on_io_error() may run inside it
        // and set status 1; writing 2 afterwards would undo that. The node outlives even a
        // discard, as index_ keeps it.
        node->last_link_time = now;
        node->link_status = 2;
        utility::link_node_with_ih order(*node, info_hash_);
        // The attempt is charged to the order. The stored count follows when on_io_error() takes
        // it from the node handed back.
        --order.node.connect_count;
        // The facade follows peer_type, which comes from the source, and not the line: a super
        // node from source_zel_tracker waits in ms_peers_ but is dialled through p2p.
        bool const media_server = node->peer_type == peer_link_node::type_media_server;
        int const rc = media_server ? p2m::post_connect(order) : p2p::post_connect(order);
        bool const ok = rc == 0;
        if (ok) {
            ++handed;
        } else {
            node->link_status = 4;
        }
        if (logger::if_dump(kernel_log)) {
            if (ok)
                logger::dump(kernel_log, boost::format("[downloader]post_connect_peer|pubip=%1%|localip=%2%|"
                                                       "tcpport=%3%|type=%4%|ih=%5%|") %
                                             dotted(order.node.public_ip_) % dotted(order.node.localip) %
                                             order.node.tcpport % static_cast<int>(order.node.peer_type) %
                                             short_ih(info_hash_, 4));
            else
                logger::dump(kernel_log, boost::format("[downloader]post_connect_peer_fail|pubip=%1%|localip=%2%|"
                                                       "tcpport=%3%|type=%4%|ih=%5%") %
                                             dotted(order.node.public_ip_) % dotted(order.node.localip) %
                                             order.node.tcpport % static_cast<int>(order.node.peer_type) %
                                             short_ih(info_hash_, 4));
        }
        if (logger::upload_log::if_upload(post_connect_upload_log_id))
            logger::upload_log::record_log(post_connect_upload_log_id,
                                           boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%") % order.node.public_ip_ %
                                               order.node.localip % order.node.tcpport % order.node.udpport %
                                               static_cast<int>(order.node.peer_type) % ok % short_ih(info_hash_, 4));
    }
    return handed;
}

// Returns -1 for a node that is not in the index or no longer in a line. The unnamed flag is
// ignored. Status and count are updated before the line is searched, so they change even when that
// search ends in -1.
int downloader_peer_resources::on_io_error(peer_link_node const& node, bool, bool update_time, bool front) {
    auto const pos = index_.find(get_peer_node_index(node));
    if (pos == index_.end()) return -1;
    peer_link_node* const stored = pos->second;
    stored->link_status = 1;
    // Without the update the wait keeps running from the moment the node was handed out.
    if (update_time) stored->last_link_time = utility::run_time();
    // A new node with 4 attempts comes back from its first order with 3 and leaves its line when
    // it returns with 0. Attempts added by announcements in the meantime are overwritten.
    stored->connect_count = node.connect_count;

    link_node_list* line = nullptr;
    if (stored->peer_is_super_node()) {
        line = &ms_peers_;
    } else {
        // The stored node's own line: the copy handed back may carry another priority.
        auto const l = normal_peers_.find(stored->priority);
        if (l == normal_peers_.end()) return -1;
        line = &l->second;
    }
    std::uint64_t const key = get_peer_node_index(*stored);
    auto const at = std::find_if(line->begin(), line->end(),
                                 [key](peer_link_node const* n) { return get_peer_node_index(*n) == key; });
    if (at == line->end()) return -1;
    // Taking the node out and adding it again moves it behind the other waiting nodes, or ahead of
    // them when front is set.
    line->erase(at);
    if (stored->connect_count <= 0) {
        // Out of every line for good; kept in the index so announcements of it are
        // answered "known" and never bring it back.
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]discard temp peer node|ip=%1%|port=%2%|type=%3%|") %
                                         dotted(stored->public_ip_) % stored->tcpport %
                                         static_cast<int>(stored->peer_type));
        return 0;
    }
    if (front)
        line->push_front(stored);
    else
        line->push_back(stored);
    return 0;
}

// Acts on media servers alone and resets the first one with this id; the last argument is ignored.
// The result is 0 whether or not a node matched.
int downloader_peer_resources::reset_linknodes_status(utility::peer_id const& id, int peer_type, int) {
    if (peer_type != peer_link_node::type_media_server) return 0;
    for (peer_link_node* node : ms_peers_) {
        if (node->peer_id == id) {
            node->link_status = 1;
            // Moves the last attempt 300 seconds back, so a wait of up to that length is over at
            // once.
            node->last_link_time -= 300000;
            break;
        }
    }
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]reset linknode peer to init status|peer_type=%1%|ih=%2%|") %
                                     peer_type % short_ih(info_hash_, 4));
    return 0;
}

// Gives every node still in a line exactly one attempt, which also lowers higher counts. Discarded
// nodes are not brought back, and a node handed out takes its order's count again when it returns.
void downloader_peer_resources::notify_net_state_change() {
    for (peer_link_node* node : ms_peers_) node->connect_count = 1;
    for (auto& [priority, line] : normal_peers_)
        for (peer_link_node* node : line) node->connect_count = 1;
}

int downloader_peer_resources::force_to_peer() {
    if (settings::enable_force_peer() == 0) return 0;
    settings::forced_peer_lists const& lists = settings::forced_peers();
    // Addresses and ports are paired by position, so lists of different lengths are not used at
    // all.
    if (lists.addresses.empty() || lists.addresses.size() != lists.ports.size()) return 0;
    for (std::size_t i = 0; i < lists.addresses.size(); ++i) {
        peer_info info;
        // The setting holds addresses in network byte order, while the record keeps public_ip_ in
        // host order.
        info.public_ip_ = ntohl(lists.addresses[i]);
        // The record keeps its TCP port in host order and its UDP port in network order;
        // a udpt link is dialled at the TCP port converted to network order, so both
        // name the port the setting gives.
        auto const port = static_cast<std::uint16_t>(lists.ports[i]);
        info.tcpport = port;
        info.udpport = htons(port);
        info.nat = 3;
        info.peer_id.vendor_version(1);
        // The source is a plain number from the settings; add_tmp_peer() refuses and logs values
        // outside 0 to 4.
        add_tmp_peer(info, static_cast<peer_source>(settings::enable_force_peer_type()));
    }
    return 0;
}

int downloader_peer_resources::clear_all_node() {
    // Deletion goes through the index because it also holds the discarded nodes that are in no
    // line. The lines then hold dangling pointers until they are cleared just below.
    for (auto& [key, node] : index_) delete node;
    index_.clear();
    ms_peers_.clear();
    normal_peers_.clear();
    return 0;
}

}  // namespace libvelmora::downloader
