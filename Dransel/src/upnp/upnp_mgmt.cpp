// The UPnP manager: the UPnP thread, the client object, the mapping records and what
// becomes of each mapping result.
#include "libvelmora/upnp/upnp_mgmt.hpp"

#include "upnp_log.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/p2p_nat_facts/nat_facts.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/upnp/upnp_client.hpp"

#include "base/Clock.hpp"

#include <boost/asio/post.hpp>

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>

namespace libvelmora::upnp {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using detail::log;
using detail::log_on;

// How long the stop waits for the gateways to answer the deletes.
constexpr std::chrono::seconds stop_grace{3};

}  // namespace

upnp_mgmt* upnp_mgmt::instance() {
    static upnp_mgmt* const manager = new upnp_mgmt;  // never destroyed
    return manager;
}

upnp_mgmt::~upnp_mgmt() { stop_upnp(); }

void upnp_mgmt::start_upnp() {
    std::lock_guard lock(post_mutex_);
    if (io_thread) return;  // running: stop_upnp ends a run first
    io_service = std::make_shared<asio::io_context>();
    report_info_ = -1;
    asio::post(*io_service, [this] { init_upnp(); });
    io_thread = std::make_unique<utility::io_context_thread>("upnp", *io_service);
    io_thread->start({}, {});
}

void upnp_mgmt::init_upnp() {
    if (upnp) return;
    // A run's records belong to its client, whose mapping numbers start again at 0: a
    // record left from the run before would take this run's results as its own.
    listen_sockets.clear();
    // The client reports through on_port_mapping; its destruction (after its last
    // pending operation, possibly long after stop_upnp dropped it) tells the stop.
    {
        std::lock_guard lock(gone_mutex_);
        client_alive_ = true;
    }
    upnp = std::shared_ptr<libvelmora::upnp::upnp>(
        new libvelmora::upnp::upnp(
            *io_service,
            [this](int mapping, asio::ip::address const& a, int port, int protocol, error_code const& ec) {
                on_port_mapping(mapping, a, port, protocol, ec, 1);
            },
            true),
        [this](libvelmora::upnp::upnp* p) {
            delete p;
            client_gone();
        });
    upnp->start();
    upnp->discover_device();
}

void upnp_mgmt::client_gone() {
    std::lock_guard lock(gone_mutex_);
    client_alive_ = false;
    gone_cv_.notify_all();
}

void upnp_mgmt::map_listen_ports() {
    // Read now that network I/O has bound its sockets: a port it moved is followed.
    int const tcp_port = net_io::get_listen_port(2);
    int const udp_port = net_io::get_listen_port(1);
    std::lock_guard lock(post_mutex_);
    if (!io_service) return;
    asio::post(*io_service, [this, tcp_port, udp_port] {
        add_port_mapping(tcp, tcp_port, tcp_port, std::string());
        add_port_mapping(udp, udp_port, udp_port, std::string());
    });
}

void upnp_mgmt::post_udp_mapping(std::string public_ip, int external_port, int local_port) {
    std::lock_guard lock(post_mutex_);
    if (!io_service) return;
    asio::post(*io_service, [this, ip = std::move(public_ip), external_port, local_port]() mutable {
        add_port_mapping(udp, external_port, local_port, std::move(ip));
    });
}

int upnp_mgmt::add_port_mapping(int protocol, int external_port, int local_port, std::string public_ip) {
    if (!upnp) return 0;
    int const i = upnp->add_mapping(static_cast<protocol_type>(protocol), external_port, local_port);
    listen_sockets.push_back({protocol, local_port, external_port, i, std::move(public_ip)});
    return i;
}

void upnp_mgmt::delete_port_mapping(int mapping_index) {
    if (upnp) upnp->delete_mapping(mapping_index);
}

void upnp_mgmt::stop_upnp() {
    std::unique_ptr<utility::io_context_thread> thread;
    std::shared_ptr<asio::io_context> ios;
    {
        std::lock_guard lock(post_mutex_);
        thread = std::move(io_thread);
        ios = io_service;
    }
    if (!thread) return;

    if (!thread->finished()) {
        // Close on the UPnP thread: the confirmed mappings' deletes go out, and the
        // client object goes once the last of them has answered.
        asio::post(*ios, [this] {
            if (!upnp) return;
            upnp->close();
            closing_client_ = upnp;
            upnp.reset();
        });
        platform::Clock& clock = platform::clock();
        auto const until = clock.now() + stop_grace;
        std::unique_lock lock(gone_mutex_);
        while (client_alive_ && !thread->finished() && clock.now() < until) clock.waitUntil(lock, gone_cv_, until);
    }
    ios->stop();
    thread->join();
    thread.reset();
    // What is left (a client still waiting for a gateway, its pending handlers) goes
    // here, with no thread running it. A connection still waiting holds the client in
    // its handlers while the client holds it: close it so both can go.
    for (auto const& left : {upnp, closing_client_.lock()}) {
        if (!left) continue;
        for (auto const& d : left->devices) {
            if (!d.connection) continue;
            d.connection->close();
            d.connection.reset();
        }
    }
    closing_client_.reset();
    upnp.reset();
    {
        std::lock_guard lock(post_mutex_);
        io_service.reset();
    }
    ios.reset();
}

void upnp_mgmt::on_port_mapping(int mapping, asio::ip::address const& external_ip, int port, int protocol,
                                error_code const& error, int nat_transport) {
    if (log_on()) {
        error_code ignored;
        log(boost::format("|on port mapping|mapping=%1%|external_ip=%2%|port=%3%|protocol=%4%|error_code=%5%|"
                          "nat_transport=%6%|") %
            mapping % external_ip.to_string(ignored) % port % protocol % error.value() % nat_transport);
    }
    if (report_info_ < 0) report_info_ = logger::config::lvalue_of(logger::config::enable_report_upnp_info, 1);
    if (report_info_ != 1) return;

    for (listen_socket& record : listen_sockets) {
        if (record.mapping_index != mapping || record.local_port != net_io::get_listen_port(0)) continue;
        report_port_mapping_info(external_ip, port, error, record);
        // The NAT detector takes IPv4 addresses only.
        if (external_ip.is_v4()) p2p::add_external_ip(htonl(external_ip.to_v4().to_uint()));
    }
}

void upnp_mgmt::report_port_mapping_info(asio::ip::address const& external_ip, int port, error_code const& error,
                                         listen_socket& record) {
    error_code ignored;
    std::string const value = (boost::format("%1%|upnp_info|%2%+%3%+%4%+%5%+%6%+%7%") %
                               static_cast<int>(reporter::report_version_common) % external_ip.to_string(ignored) % port %
                               record.public_ip % static_cast<std::uint16_t>(record.external_port) %
                               p2p::get_nat_type() % error.value())
                                  .str();
    std::string const path = reporter::report_query("temporary", value, reporter::report_buffer_medium);
    reporter::report(path.c_str());
}

bool upnp_mgmt::is_internal_ip(asio::ip::address const& address) {
    struct range {
        asio::ip::address first, last;
    };
    static range const ranges[] = {
        {asio::ip::make_address("10.0.0.0"), asio::ip::make_address("10.255.255.255")},
        {asio::ip::make_address("172.16.0.0"), asio::ip::make_address("172.31.255.255")},
        {asio::ip::make_address("192.168.0.0"), asio::ip::make_address("192.168.255.255")},
    };
    for (range const& r : ranges)
        if (!(address < r.first) && !(r.last < address)) return true;
    return false;
}

}  // namespace libvelmora::upnp
