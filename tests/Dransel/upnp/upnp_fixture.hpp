// Shared pieces of the UPnP client tests: a client object on a test io_context and
// the SSDP answers the tests send it.
#pragma once

#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/upnp/upnp_client.hpp"
#include "libvelmora/utility/http_connection.hpp"

#include "support/IoRun.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdlib>
#include <utility>
#include <fstream>
#include <sstream>
#include <memory>
#include <atomic>
#include <mutex>
#include <regex>
#include <vector>
#include <string>

namespace upnp_test {

// The whole file (empty when it cannot be read).
inline std::string read_file(std::string const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}


// The AddPortMapping request of golden/add_port_mapping_<udp|tcp>.txt with its marks
// filled in: {path}, {host} (host:port of the gateway), {urn}, {port} (external and
// internal), {client} (the client's address) and {length} (of the body). The file keeps
// LF line ends and a last LF; the request's head lines end CR LF, its body has none at
// its end. Empty when the file cannot be read.
inline std::string golden_add_request(char const* protocol, std::string const& path, std::string const& host,
                                      std::string const& urn, int port, std::string const& client) {
    char const* const source = std::getenv("VELMORA_SOURCE_DIR");
    if (source == nullptr) return {};
    std::string const golden =
        read_file(std::string(source) + "/tests/Dransel/upnp/golden/add_port_mapping_" + protocol + ".txt");
    std::size_t const split = golden.find("\n\n");
    if (split == std::string::npos) return {};
    auto fill = [&](std::string text) {
        for (auto const& [mark, value] : {std::pair<std::string, std::string>{"{path}", path},
                                          {"{host}", host},
                                          {"{urn}", urn},
                                          {"{port}", std::to_string(port)},
                                          {"{client}", client}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
        return text;
    };
    std::string body = fill(golden.substr(split + 2));
    if (!body.empty() && body.back() == '\n') body.pop_back();
    std::string head;
    std::istringstream lines(fill(golden.substr(0, split)));
    for (std::string line; std::getline(lines, line);) head += line + "\r\n";
    std::size_t const at = head.find("{length}");
    if (at != std::string::npos) head.replace(at, 8, std::to_string(body.size()));
    return head + "\r\n" + body;
}

// The SOAP requests a stand-in logged (--soap-log: one line of hexadecimal bytes each),
// whole, in arrival order; only those of `action` when one is named.
inline std::vector<std::string> soap_requests(std::string const& log_path, std::string const& action = {}) {
    std::vector<std::string> out;
    std::istringstream lines(read_file(log_path));
    for (std::string hex; std::getline(lines, hex);) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        if (action.empty() || bytes.find("#" + action + "\"\r\n") != std::string::npos) out.push_back(bytes);
    }
    return out;
}

// The action a SOAP request names in its Soapaction header.
inline std::string soap_action(std::string const& request) {
    std::smatch m;
    return std::regex_search(request, m, std::regex("Soapaction: \"[^#]*#([A-Za-z]+)\"")) ? m[1].str() : "";
}

// The text of the request's argument element `name` ("?" when it has none).
inline std::string soap_argument(std::string const& request, std::string const& name) {
    std::smatch m;
    return std::regex_search(request, m, std::regex("<" + name + ">([^<]*)</" + name + ">")) ? m[1].str() : "?";
}

// The NAT detector's stand-in: every external address handed over (network order),
// installed for the object's lifetime; its NAT type is what the engine's NAT facts
// answer while the peer-network service runs.
struct recording_detector : libvelmora::p2p::nat_interface {
    recording_detector() : previous(libvelmora::p2p::set_nat_detector(this)) {}
    ~recording_detector() override { libvelmora::p2p::set_nat_detector(previous); }
    int get_nat_type() override { return nat_type.load(); }
    void add_external_ip(std::uint32_t addr) override {
        std::lock_guard lock(mutex);
        heard.push_back(addr);
    }
    std::vector<std::uint32_t> taken() {
        std::lock_guard lock(mutex);
        return heard;
    }
    libvelmora::p2p::nat_interface* previous;
    std::mutex mutex;
    std::vector<std::uint32_t> heard;
    std::atomic<int> nat_type{0};
};

// Hands a gateway at 127.0.0.1:`port` to the client as SSDP discovery would (one
// state per table entry, marked add) and lets it fetch the description. On the
// client's thread.
inline libvelmora::upnp::rootdevice const& attach_gateway(libvelmora::upnp::upnp& u, int port) {
    libvelmora::upnp::rootdevice d;
    d.description_url = "http://127.0.0.1:" + std::to_string(port) + "/rootDesc.xml";
    d.host = "127.0.0.1";
    d.port = port;
    d.path = "/rootDesc.xml";
    for (auto const& g : u.global_mappings) {
        libvelmora::upnp::mapping_t m;
        m.action = 1;
        m.protocol = g.protocol;
        m.external_port = g.external_port;
        m.local_port = g.local_port;
        d.mappings.push_back(m);
    }
    auto const& device = *u.devices.insert(d).first;
    u.try_map_upnp();
    return device;
}

// A search answer of status 200 naming `location`.
inline std::string search_answer(std::string const& location) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\nUSN: uuid:1::upnp:rootdevice\r\n"
           "EXT:\r\nSERVER: Linux UPnP/1.1 test/1.0\r\nLOCATION: " +
           location + "\r\n\r\n";
}

inline boost::asio::ip::udp::endpoint sender(char const* address, unsigned short port = 1900) {
    return {boost::asio::ip::make_address_v4(address), port};
}

inline void deliver(libvelmora::upnp::upnp& u, boost::asio::ip::udp::endpoint const& from, std::string const& datagram) {
    u.on_reply(from, datagram.data(), static_cast<int>(datagram.size()));
}

// A started client object on its own io_context, recording its result callbacks. At
// the end it gives the object up, closes its connections and runs the io_context until
// the handlers that hold the object have let it go.
struct client {
    explicit client(bool ignore_non_routers = true) {
        u = std::make_shared<libvelmora::upnp::upnp>(
            io,
            [this](int index, boost::asio::ip::address const& a, int port, int protocol, boost::system::error_code const& ec) {
                results.push_back({index, a.to_string(), port, protocol, ec});
            },
            ignore_non_routers);
        u->start();
    }
    ~client() {
        if (!u->disabled) u->disable(boost::system::error_code());
        for (auto const& d : u->devices) {
            if (d.connection) d.connection->close();
            d.connection.reset();
        }
        // The aborted receives and waits must run before the object can go (the socket
        // set keeps its receive callback, which holds the object, until its last
        // operation ends); a loaded machine can take longer than a fixed pause.
        std::weak_ptr<libvelmora::upnp::upnp> const held = u;
        u.reset();
        support::runUntil(io, [&] { return held.expired(); }, std::chrono::seconds(20));
    }
    struct result {
        int index;
        std::string address;
        int port, protocol;
        boost::system::error_code ec;
    };
    boost::asio::io_context io;
    std::shared_ptr<libvelmora::upnp::upnp> u;
    std::vector<result> results;
};

}  // namespace upnp_test
