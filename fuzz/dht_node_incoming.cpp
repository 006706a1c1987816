// links: dransel_bt_dht
// Fuzz target of the DHT node's handling of received messages: any bdecoded dictionary
// from any endpoint, while the node has queries in flight. The node sends at most one
// message per message received (no amplification).
//
// Input: byte 0 flags (bit 0: answer a pending query: its transaction id replaces "t"
// and its address becomes the sender; byte 1 picks which), bytes 2..7 the sender
// (IPv4 address and port, big-endian), then the bencoded message.
#include "libvelmora/bt_dht/node.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"
#include "libvelmora/utility_torrent/bencode.hpp"
#include "libvelmora/utility_torrent/entry.hpp"

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace libvelmora;
using namespace libvelmora::bt;
using udp = boost::asio::ip::udp;

struct counting_socket final : udp_socket_interface {
    bool has_quota() override { return true; }
    bool send_packet(utility::entry& e, udp::endpoint const& ep) override {
        ++sent;
        if (utility::entry const* t = e.find_key("t"); t && e["y"].string() == "q") queries.push_back({t->string(), ep});
        return true;
    }
    struct query {
        std::string t;
        udp::endpoint to;
    };
    int sent = 0;
    std::vector<query> queries;
};

struct fixture {
    counting_socket sock;
    dht_settings settings;
    node dht{&sock, settings, node_id()};
};

fixture& shared() {
    static fixture f;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 8) return 0;
    fixture& f = shared();
    // Keep queries in flight.
    for (std::uint32_t i = 0; f.dht.rpc().num_pending() < 8; ++i)
        f.dht.add_node(udp::endpoint(boost::asio::ip::address_v4(0x14000001u + (i << 8)), 6881));
    if (f.sock.queries.size() > 64) f.sock.queries.erase(f.sock.queries.begin(), f.sock.queries.end() - 64);

    udp::endpoint from(boost::asio::ip::address_v4((std::uint32_t(data[2]) << 24) | (std::uint32_t(data[3]) << 16) |
                                                   (std::uint32_t(data[4]) << 8) | data[5]),
                       static_cast<unsigned short>((data[6] << 8) | data[7]));
    char const* const p = reinterpret_cast<char const*>(data + 8);
    std::string bytes(p, size - 8);

    utility::bdecode_node root;
    boost::system::error_code ec;
    utility::bdecode(bytes.data(), bytes.data() + bytes.size(), root, ec, nullptr, 10, 500);
    if (ec || root.type() != utility::bdecode_node::dict_t) return 0;

    if ((data[0] & 1) && !f.sock.queries.empty()) {
        counting_socket::query const& q = f.sock.queries[data[1] % f.sock.queries.size()];
        utility::entry e;
        try {
            e = root;
        } catch (utility::entry_type_error const&) {
            return 0;  // a key given twice with values of two types: not a message to rewrite
        }
        e["t"] = q.t;
        from = udp::endpoint(q.to.address(), from.port());
        bytes.clear();
        utility::bencode(std::back_inserter(bytes), e);
        utility::bdecode(bytes.data(), bytes.data() + bytes.size(), root, ec, nullptr, 10, 500);
        if (ec || root.type() != utility::bdecode_node::dict_t) return 0;
    }

    int const before = f.sock.sent;
    f.dht.incoming(msg(root, from));
    if (f.sock.sent - before > 1) std::abort();
    return 0;
}
