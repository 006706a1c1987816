// The task side of peer exchange (layout in downloader_pex_plugin.hpp).
#include "libvelmora/downloader_scheduler/downloader_pex_plugin.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/utility_torrent/bencode.hpp"
#include "libvelmora/utility_torrent/entry.hpp"
#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"

#include "base/Clock.hpp"

#include <boost/format.hpp>

#include <iterator>
#include <string>

namespace libvelmora::downloader {

namespace {


// A peer that may be listed: not a media server, not one of this system's own clients.
bool is_bt_peer(peer::peer_interface* p) { return p && !p->is_velmora_peer() && !p->is_media_server(); }

// The address is taken as a number, so write_endpoint can put its bytes on the wire by shifting,
// whatever the machine's byte order.
downloader_pex_plugin::endpoint endpoint_of(peer::peer_interface* p) {
    auto const& node = p->get_link_node();
    return {node.public_ip_, node.tcpport};
}

// Appends six bytes, high byte first: four of address, then two of port. Address 0x0A000001 with
// port 6881 (0x1AE1) gives 0A 00 00 01 1A E1.
void write_endpoint(std::string& out, downloader_pex_plugin::endpoint const& e) {
    out.push_back(static_cast<char>(e.first >> 24));
    out.push_back(static_cast<char>(e.first >> 16));
    out.push_back(static_cast<char>(e.first >> 8));
    out.push_back(static_cast<char>(e.first));
    out.push_back(static_cast<char>(e.second >> 8));
    out.push_back(static_cast<char>(e.second));
}

// The bencoded dictionary of the three lists (keys in order, as the writer sorts them).
void encode(std::vector<char>& out, std::string const& added, std::string const& flags, std::string const& dropped) {
    utility::entry msg(utility::entry::dictionary_data);
    msg["added"] = utility::entry(added);
    msg["added.f"] = utility::entry(flags);
    msg["dropped"] = utility::entry(dropped);
    // bencode appends through the back inserter, so without this clear a reused buffer would carry
    // the previous message in front.
    out.clear();
    utility::bencode(std::back_inserter(out), msg);
}

}  // namespace

// Both branches return a reference to a member buffer, which the next build overwrites; a caller
// that needs the bytes for longer must copy them.
std::vector<char> const& downloader_pex_plugin::get_pex_msg(bool first) {
    return first ? get_first_pex_msg() : regular_message;
}

int downloader_pex_plugin::get_act_peer_count() {
    int n = 0;
    for (peer::peer_interface* p : pool->get_act_peers())
        if (is_bt_peer(p)) ++n;
    return n;
}

void downloader_pex_plugin::do_run() {
    auto const now = platform::clock().now();
    // A message is rebuilt at most once in 60 seconds. With the last build at 100 s, a call at 159
    // s returns (99 < 100) and one at 160 s goes on.
    if (last_message_time != std::chrono::steady_clock::time_point::min() &&
        now - std::chrono::seconds(60) < last_message_time)
        return;
    // The time is stamped before the empty check, so a pass with no active peers also uses up the
    // interval and leaves the previous message and set as they were.
    last_message_time = now;
    act_peer_list& active = pool->get_act_peers();
    if (active.empty()) return;

    std::set<endpoint> old;
    // After the swap old holds the endpoints of the last build and old_peers is empty, ready to be
    // refilled by the walk below.
    old.swap(old_peers);
    entries_in_message = 0;
    int added_count = 0;
    std::string added, flags, dropped;
    for (peer::peer_interface* p : active) {
        if (!p) continue;
        endpoint const e = endpoint_of(p);
        auto const it = old.find(e);
        if (it == old.end()) {
            // A new peer past the limit stays out of the set, so a later build lists it.
            if (added_count >= max_added) break;
            old_peers.insert(e);
            if (!is_bt_peer(p)) continue;
            write_endpoint(added, e);
            // One flag byte goes with one six-byte endpoint; both strings must grow together or
            // the flags would no longer line up with the peers.
            flags.push_back('\0');
            ++added_count;
            ++entries_in_message;
        } else {
            // A peer known from the last build is carried over without being listed again. Taking
            // it out of old keeps it from the dropped list.
            old_peers.insert(e);
            old.erase(it);
        }
    }
    for (endpoint const& e : old) {
        write_endpoint(dropped, e);
        ++entries_in_message;
    }
    encode(regular_message, added, flags, dropped);
}

// Builds a full list rather than a difference. It neither reads nor changes old_peers and has its
// own buffer, so a call between two passes does not disturb the next regular message.
std::vector<char> const& downloader_pex_plugin::get_first_pex_msg() {
    std::string added, flags;
    int count = 0;
    for (peer::peer_interface* p : pool->get_act_peers()) {
        if (count >= max_added) break;
        // Skipped peers do not count towards max_added.
        if (!is_bt_peer(p)) continue;
        write_endpoint(added, endpoint_of(p));
        flags.push_back('\0');
        ++count;
    }
    encode(first_message, added, flags, std::string());
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]pex_plugin_full|added=%1%|msg_size=%2%") % count %
                                     first_message.size());
    return first_message;
}

}  // namespace libvelmora::downloader
