// Log-line helpers of the scheduler: peer address text and shortened info-hash.
#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"

#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/global_info/peer_records.hpp"

#include <arpa/inet.h>

#include <algorithm>

namespace libvelmora::downloader {

// Builds two short texts for log lines: a peer's public address, TCP port and media-server flag,
// and the start of an info-hash.
std::string get_peer_address_str(peer::peer_interface* peer) {
    if (!peer) return "null";
    utility::peer_link_node const& node = peer->get_link_node();
    std::string text = utility::ip2string(htonl(node.public_ip_));
    text += ':';
    text += std::to_string(node.tcpport);
    text += ",ms:";
    text += peer->is_media_server() ? '1' : '0';
    return text;
}

std::string short_ih(std::string const& s, int n) {
    if (n <= 0) return {};
    // Halving n gives the byte count: n = 4 takes 2 bytes, and so does n = 5. The minimum keeps a
    // shorter s within its length.
    std::size_t const bytes = std::min<std::size_t>(static_cast<std::size_t>(n / 2), s.size());
    return utility::id2string(s.substr(0, bytes));
}

}  // namespace libvelmora::downloader
