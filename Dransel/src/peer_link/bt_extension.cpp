// The BitTorrent peer's extension protocol (BEP 10): its extended handshake, the
// dispatch of extension messages to the extensions, and the DHT port message (BEP 5).
//
// Extension message (type 20) payload: 1 byte extension id (0 = extended handshake),
// then the extension's bytes. The extended handshake is a bencoded dictionary
// {"m": {name: id, ...}, "reqq": n, ...} into which each extension writes its entries;
// "reqq" is the number of requests the response queue takes.
#include "libvelmora/logger/log.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/peer_link/bt_peer.hpp"
#include "libvelmora/utility_torrent/bencode.hpp"

#include <boost/format.hpp>

#include <iterator>
#include <vector>

namespace libvelmora::peer {

void bt_peer::send_extended_handshake() {
    utility::entry handshake(utility::entry::dictionary_data);
    handshake["m"] = utility::entry(utility::entry::dictionary_data);
    for (auto& extension : extensions) extension->add_handshake(handshake);
    // How many requests the response queue takes: a remote that keeps no more in
    // flight is never choked for an overrun.
    handshake["reqq"] = utility::entry(static_cast<long long>(response_queue_size()));
    std::vector<char> bytes;
    utility::bencode(std::back_inserter(bytes), handshake);
    if (log_on()) log(boost::format("[bt_peer]send_extended_handshake|"));
    send_extended(0, bytes.data(), static_cast<int>(bytes.size()));
}

int bt_peer::on_extended_handshake(peer_node const& msg) {
    char const* begin = msg.payload ? msg.payload : "";
    int const len = msg.payload ? msg.payload_len : 0;
    utility::bdecode_node root;
    boost::system::error_code ec;
    int const ret = utility::bdecode(begin, begin + len, root, ec, nullptr, 100, 1000000);
    if (log_on()) log(boost::format("[bt_peer]on_extended_handshake|bdecode_ret = %1%|") % ret);
    if (ret != 0 || root.type() != utility::bdecode_node::dict_t) return -1;
    for (auto it = extensions.begin(); it != extensions.end();) {
        if ((*it)->on_extension_handshake(root))
            ++it;
        else
            it = extensions.erase(it);
    }
    return 0;
}

int bt_peer::handle_msg_extended(peer_node const& msg) {
    // The payload as the wire carries it: the id byte, then the body.
    int const body_len = msg.payload ? msg.payload_len : 0;
    if (body_len + 1 < 2) return -1;
    int const id = msg.ext_id();
    if (id == 0) {
        on_extended_handshake(msg);
        return 0;
    }
    for (auto& extension : extensions)
        if (extension->on_extended(body_len, id, msg.payload)) return -1;
    return 0;
}

void bt_peer::send_extended(std::uint8_t id, char const* data, int len) {
    peer_node msg(msg_type::extended);
    msg.set_ext_id(id);
    if (len > 0) {
        char* buf = new char[len];
        std::memcpy(buf, data, len);
        msg.attach_payload(buf, len);
    }
    send_queue.push_back(std::move(msg));
    if (log_on()) log(boost::format("[bt_peer]send_extended|peer=%1%|extended_code_=%2%|") % get_address() % int(id));
}

void bt_peer::send_dht_port() {
    // Only a remote whose handshake set the DHT bit runs a node to give our port to;
    // others take the message for a protocol error.
    if (!dht_port_pending || !link_node.peer_is_enable_dht()) return;
    peer_node msg(msg_type::port);
    msg.set_port(static_cast<std::uint16_t>(net_io::get_listen_port(1)));
    send_queue.push_back(std::move(msg));
    dht_port_pending = false;
}

}  // namespace libvelmora::peer
