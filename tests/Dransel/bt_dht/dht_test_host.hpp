// What the DHT tests run a node in: `dht_test_host`, a real UDP socket on a loopback
// address with an io_context that the test drives on its own thread (support::runUntil),
// handing every datagram (decoded with the DHT's limits, depth 10 and 500 items) to
// the node as a `msg`, and sending the node's messages with "v" added; and
// `recording_socket`, a send path that keeps what it was given, for tests that feed
// the RPC manager and the lookups messages made in the test itself.
#pragma once

#include "libvelmora/bt_dht/dht_settings.hpp"
#include "libvelmora/bt_dht/msg.hpp"
#include "libvelmora/bt_dht/node.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"
#include "libvelmora/utility_torrent/bencode.hpp"
#include "libvelmora/utility_torrent/entry.hpp"

#include "support/IoRun.hpp"

#include "base/Clock.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace libvelmora::bt::testing {

// The version tag every message of this client carries.
inline std::string const client_version("KX\x01\x01", 4);

inline std::string bencoded(utility::entry const& e) {
    std::string out;
    utility::bencode(std::back_inserter(out), e);
    return out;
}

// A message the test hands to the node or the RPC manager as if it had come from
// `from`: the bytes and the decoded tree live as long as this object.
class incoming_message {
public:
    incoming_message(utility::entry const& e, boost::asio::ip::udp::endpoint const& from)
        : incoming_message(bencoded(e), from) {}
    incoming_message(std::string bytes, boost::asio::ip::udp::endpoint const& from)
        : m_bytes(std::move(bytes)) {
        boost::system::error_code ec;
        utility::bdecode(m_bytes.data(), m_bytes.data() + m_bytes.size(), m_root, ec, nullptr, 10, 500);
        m_msg = std::make_unique<msg>(m_root, from);
    }
    msg const& get() const { return *m_msg; }
    operator msg const&() const { return *m_msg; }

private:
    std::string m_bytes;
    utility::bdecode_node m_root;
    std::unique_ptr<msg> m_msg;
};

class dht_test_host final : public udp_socket_interface {
public:
    explicit dht_test_host(boost::asio::ip::udp::endpoint const& bind, dht_settings const& s = dht_settings())
        : settings(s), socket(io, bind) {
        // As the engine's host does: the node knows its own endpoint.
        settings.own_endpoint = socket.local_endpoint();
        dht = std::make_unique<node>(this, settings, node_id());
        receive();
    }
    ~dht_test_host() {
        dht.reset();
        boost::system::error_code ec;
        socket.close(ec);
    }

    bool has_quota() override { return quota; }

    bool send_packet(utility::entry& message, boost::asio::ip::udp::endpoint const& ep) override {
        message["v"] = client_version;
        std::string const buf = bencoded(message);
        boost::system::error_code ec;
        socket.send_to(boost::asio::buffer(buf), ep, 0, ec);
        ++sent;
        destinations.push_back(ep);
        return true;
    }

    // Runs the io_context until done() holds; false when a real-time safety limit passed.
    bool run_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return support::runUntil(io, done, limit);
    }

    boost::asio::ip::udp::endpoint local_endpoint() const { return socket.local_endpoint(); }

    boost::asio::io_context io;
    dht_settings settings;
    boost::asio::ip::udp::socket socket;
    std::unique_ptr<node> dht;
    // has_quota's answer.
    bool quota = true;
    // Sees every decoded dictionary before the node does.
    std::function<void(msg const&)> on_message;
    // Datagrams received (all of them) and messages sent.
    int received = 0;
    int sent = 0;
    // Where every message went, in order.
    std::vector<boost::asio::ip::udp::endpoint> destinations;

private:
    void receive() {
        socket.async_receive_from(boost::asio::buffer(m_buffer), m_from,
                                  [this](boost::system::error_code const& ec, std::size_t n) {
                                      if (ec) return;
                                      ++received;
                                      utility::bdecode_node m;
                                      boost::system::error_code dec;
                                      utility::bdecode(m_buffer.data(), m_buffer.data() + n, m, dec, nullptr, 10, 500);
                                      if (!dec && m.type() == utility::bdecode_node::dict_t) {
                                          msg const message(m, m_from);
                                          if (on_message) on_message(message);
                                          dht->incoming(message);
                                      }
                                      receive();
                                  });
    }

    std::array<char, 1500> m_buffer{};
    boost::asio::ip::udp::endpoint m_from;
};

// A send path that records every message; send_packet answers `accept`.
class recording_socket final : public udp_socket_interface {
public:
    struct sent_message {
        utility::entry message;
        boost::asio::ip::udp::endpoint to;
    };

    bool has_quota() override { return quota; }
    bool send_packet(utility::entry& message, boost::asio::ip::udp::endpoint const& ep) override {
        sent.push_back({message, ep});
        return accept;
    }

    std::vector<sent_message> sent;
    bool accept = true;
    bool quota = true;
};

// A node on a recording send path, with the process clock a virtual one: the fields
// of the in-process fixtures.
struct node_on_virtual_clock {
    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    recording_socket sock;
    dht_settings settings;
    std::unique_ptr<node> dht = std::make_unique<node>(&sock, settings, node_id());
};

}  // namespace libvelmora::bt::testing
