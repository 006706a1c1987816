// One DHT node as the routing table keeps it (`node_entry`), the compact address forms
// it stores (`union_address`, `union_endpoint`), the multiset of stored addresses
// (`ip_set`) and the /24 test (`compare_ip_cidr`). IPv4 only.
//
// A node's state is its timeout counter: 0xFF never answered, 0 confirmed (answered and
// not failed since), 1..0xFE failures in a row. Times are on utility::engine_clock.
// Plain values; no locks.
#pragma once

#include "libvelmora/bt_dht/node_id.hpp"
#include "libvelmora/utility/engine_clock_timer.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <unordered_map>

namespace libvelmora::bt {

// One IPv4 address as its 4 bytes (network order); 0.0.0.0 by default.
struct union_address {
    union_address() = default;
    explicit union_address(boost::asio::ip::address const& a) { *this = a; }
    // Stores the address's IPv4 form; an address that is not IPv4 stores 0.0.0.0.
    union_address& operator=(boost::asio::ip::address const& a);
    boost::asio::ip::address_v4 to_address() const { return boost::asio::ip::address_v4(v4); }
    std::uint32_t to_uint() const { return boost::asio::ip::address_v4(v4).to_uint(); }
    bool operator==(union_address const& o) const { return v4 == o.v4; }

    std::array<unsigned char, 4> v4{};
};

// A union_address and a port.
struct union_endpoint {
    union_endpoint() = default;
    explicit union_endpoint(boost::asio::ip::udp::endpoint const& ep) : addr(ep.address()), port(ep.port()) {}
    boost::asio::ip::udp::endpoint to_endpoint() const { return {addr.to_address(), port}; }
    bool operator==(union_endpoint const& o) const { return addr == o.addr && port == o.port; }

    union_address addr;
    std::uint16_t port = 0;
};

struct node_entry {
    using time_point = utility::engine_clock::time_point;

    // A node heard about (rtt 0xFFFF, pinged false) or one that answered.
    node_entry(node_id const& id, boost::asio::ip::udp::endpoint const& ep, int rtt, bool pinged);
    explicit node_entry(boost::asio::ip::udp::endpoint const& ep);
    node_entry();

    bool pinged() const { return timeout_counter != 0xff; }
    bool confirmed() const { return timeout_counter == 0; }
    int fail_count() const { return pinged() ? timeout_counter : 0; }
    void set_pinged() {
        if (timeout_counter == 0xff) timeout_counter = 0;
    }
    void timed_out() {
        if (pinged() && timeout_counter < 0xfe) ++timeout_counter;
    }
    // Smooths a new round-trip sample into rtt; 0xFFFF is no sample.
    void update_rtt(int new_rtt);

    boost::asio::ip::address addr() const { return udp_ep.addr.to_address(); }
    int port() const { return udp_ep.port; }
    boost::asio::ip::udp::endpoint ep() const { return udp_ep.to_endpoint(); }

    // When the entry was made.
    time_point created_at;
    // The reply that stored or last refreshed it, or the last refresh query; the
    // minimum time point means never.
    time_point last_contact;
    node_id id;
    union_endpoint udp_ep;
    // Smoothed round-trip time in milliseconds; 0xFFFF unknown.
    std::uint16_t rtt = 0xffff;
    std::uint8_t timeout_counter = 0xff;
};

// Whether two IPv4 addresses share their first 24 bits.
bool compare_ip_cidr(boost::asio::ip::address const& a, boost::asio::ip::address const& b);

// The multiset of the IPv4 addresses of all table entries, one occurrence per entry.
class ip_set {
public:
    void insert(boost::asio::ip::address const& a);
    std::size_t count(boost::asio::ip::address const& a) const;
    // Removes one occurrence (none when absent).
    void erase(boost::asio::ip::address const& a);
    void clear() {
        m_counts.clear();
        m_size = 0;
    }
    // Number of occurrences over all addresses.
    std::size_t size() const { return m_size; }
    bool operator==(ip_set const& o) const { return m_counts == o.m_counts; }

private:
    // Address (host order) -> occurrences.
    std::unordered_map<std::uint32_t, std::uint32_t> m_counts;
    std::size_t m_size = 0;
};

}  // namespace libvelmora::bt
