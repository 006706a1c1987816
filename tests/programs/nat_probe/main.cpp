// nat_probe: one engine's network I/O and peer-network service with the NAT service
// installed (NAT detector, relay client, NAT traversal sessions), for the NAT lab's
// traversal tests and benchmark.
//
//   HOME=<home> nat_probe --local-ip A [--count N] [--wait-ms T]
//
// The home's "Documents/kxkernel.ini" names the NAT detector and relay servers (its
// "deployment" keys); its log switches (e.g. enable_travel_dump) add the diagnostic
// lines to the output. The probe starts with network state "up" (so detection starts
// at once) and prints, one line each:
//   peer=<own peer id, 40 hex> port=<shared UDP port>
//   nat type=<T> public=<ip>:<port> local=<ip>:<port>     once the NAT record is known
//   record type=<0|1|2> ip=<ip> udpport=<port> peer=<hex> ms=<since the connect>
//                                                        every connection record
//   ok count=N rtt_per_s=<r> / fail <why>                 after a link's exchange
// Commands on standard input, one a line:
//   connect <peer id hex> <public ip> <udp port> <nat type>
//       posts an own-protocol peer (over udpt) to the peer-network service; a peer
//       whose NAT type needs it is reached through a NAT traversal first
//   quit
// On a type 1 record (our connect linked) or type 2 (the peer's link accepted) the
// probe runs the scripted exchange over that link (../common/probe_script.hpp, N
// messages each way, default 10). It ends on "quit" or the end of its input.
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/global_info/peer_records.hpp"
#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/p2p_facade/p2p_callback.hpp"
#include "libvelmora/p2p_facade/p2p_facade.hpp"
#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/p2p_nat_service/nat_detector.hpp"
#include "libvelmora/utility/conversions.hpp"

#include "../common/probe_script.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

namespace p2p = libvelmora::p2p;
namespace net_io = libvelmora::net_io;
namespace utility = libvelmora::utility;
using probe_script::clock_type;
using probe_script::ms_since;

namespace {

std::string hex(std::string const& raw) { return utility::id2string(raw); }

std::string unhex(std::string const& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string dotted(std::uint32_t network_order) {
    in_addr a{};
    a.s_addr = network_order;
    return inet_ntoa(a);
}

// The connection records the service hands over, kept until the main loop takes them.
class handler : public p2p::callback_handler {
public:
    void announce_callback(libvelmora::announce_return_info const&) override {}
    void scrape_callback(std::string const&, int, int) override {}
    void connect_callback(net_io::connectio_handle_msg* msg) override {
        std::lock_guard lock(mutex_);
        records_.push_back(msg);
    }
    net_io::connectio_handle_msg* take() {
        std::lock_guard lock(mutex_);
        if (records_.empty()) return nullptr;
        net_io::connectio_handle_msg* r = records_.front();
        records_.pop_front();
        return r;
    }

private:
    std::mutex mutex_;
    std::deque<net_io::connectio_handle_msg*> records_;
};

// A line of standard input when one is ready within `ms`; false at its end.
bool read_line(std::string& line, int ms, bool& ended) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, ms) <= 0) return false;
    if (!std::getline(std::cin, line)) {
        ended = true;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string local_ip;
    std::uint32_t count = 10;
    std::int64_t wait_ms = 60000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const k = argv[i];
        if (k == "--local-ip") local_ip = argv[i + 1];
        if (k == "--count") count = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        if (k == "--wait-ms") wait_ms = std::atoll(argv[i + 1]);
    }
    if (local_ip.empty() || std::getenv("HOME") == nullptr) return probe_script::fail("bad arguments");

    // The home's settings may switch diagnostic modules on (echoed to standard output).
    libvelmora::logger::log_init();
    auto* info = libvelmora::global_info::get_instance();
    info->set_local_ip(ntohl(inet_addr(local_ip.c_str())));
    info->update_net_type(1);
    // Installed before network I/O starts, as the engine's start does: the session
    // manager joins the shared UDP port on its first pass.
    p2p::install_p2p_service();
    p2p::install_nat_service();
    if (net_io::start_service() != 0) return probe_script::fail("network I/O did not start");
    auto const port = static_cast<std::uint16_t>(net_io::get_listen_port(0));

    std::string peer_id = "-KXC";
    std::mt19937 rng(std::random_device{}());
    while (peer_id.size() < 20) peer_id.push_back(static_cast<char>(rng() % 255 + 1));
    handler records;
    p2p::register_callback(&records);
    p2p::init_info start;
    start.peer_id = peer_id;
    start.local_ip = inet_addr(local_ip.c_str());
    start.udp_port = port;
    p2p::start_service(start);
    std::printf("peer=%s port=%u\n", hex(peer_id).c_str(), port);
    std::fflush(stdout);

    bool nat_printed = false;
    bool ended = false;
    int rc = 0;
    auto connect_at = clock_type::now();
    while (!ended) {
        if (!nat_printed) {
            p2p::nataddr const own = p2p::get_nat_detector()->nat_addr();
            if (own.is_valid()) {
                std::printf("nat type=%d public=%s:%u local=%s:%u\n", own.type(),
                            dotted(own.public_addr().sin_addr.s_addr).c_str(), ntohs(own.public_addr().sin_port),
                            dotted(own.local().sin_addr.s_addr).c_str(), ntohs(own.local().sin_port));
                std::fflush(stdout);
                nat_printed = true;
            }
        }
        while (net_io::connectio_handle_msg* r = records.take()) {
            std::unique_ptr<net_io::connectio_handle_msg> record(r);
            std::printf("record type=%d ip=%s udpport=%u peer=%s ms=%lld\n", record->type,
                        dotted(htonl(record->node.public_ip_)).c_str(), ntohs(record->node.udpport),
                        hex(std::string(record->node.peer_id.data(), 20)).c_str(),
                        static_cast<long long>(ms_since(connect_at)));
            std::fflush(stdout);
            if (record->connection && record->type != net_io::connectio_handle_msg::connect_failed) {
                // An accepted link's first message (the handshake it was accepted for) is
                // still to be read, as on the connecting side.
                if (probe_script::exchange(*record->connection, count, peer_id, wait_ms, false) != 0) rc = 1;
                record->connection->release();
            }
        }
        std::string line;
        if (!read_line(line, 20, ended)) continue;
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "quit") break;
        if (command != "connect") continue;
        std::string id_hex, ip;
        unsigned udp_port = 0;
        int nat_type = 0;
        words >> id_hex >> ip >> udp_port >> nat_type;
        libvelmora::utility::peer_link_node node;
        std::string const id = unhex(id_hex);
        node.peer_id = utility::peer_id(id.data(), static_cast<unsigned>(id.size()));
        node.public_ip_ = ntohl(inet_addr(ip.c_str()));
        node.tcpport = static_cast<std::uint16_t>(udp_port);
        node.udpport = htons(static_cast<std::uint16_t>(udp_port));
        node.nat = static_cast<std::uint16_t>(nat_type);
        node.transport = 1;
        node.peer_type = libvelmora::utility::peer_link_node::type_zel_peer;
        connect_at = clock_type::now();
        if (p2p::post_connect(libvelmora::utility::link_node_with_ih(node, probe_script::info_hash)) != 0) {
            std::printf("fail post_connect\n");
            std::fflush(stdout);
        }
    }
    p2p::stop_service();
    net_io::stop_service();
    libvelmora::logger::log_release();
    return rc;
}
