// Routing table entries and address sets (layout in node_entry.hpp).
#include "libvelmora/bt_dht/node_entry.hpp"

#include "libvelmora/utility/time_units.hpp"

namespace libvelmora::bt {

// Keeps the record of a DHT node, with its contact time, smoothed round trip time and failure
// counter, and counts how often each IPv4 address is in use. An address that is not IPv4 becomes
// four zero bytes in a record, while count() and erase() of ip_set pass over it.
union_address& union_address::operator=(boost::asio::ip::address const& a) {
    v4 = a.is_v4() ? a.to_v4().to_bytes() : std::array<unsigned char, 4>{};
    return *this;
}

node_entry::node_entry(node_id const& id_, boost::asio::ip::udp::endpoint const& ep, int rtt_, bool pinged_)
    : created_at(utility::engine_clock::now()),
      last_contact(pinged_ ? created_at : utility::min_time()),
      id(id_),
      udp_ep(ep),
      rtt(static_cast<std::uint16_t>(rtt_ & 0xffff)),
      timeout_counter(pinged_ ? 0 : 0xff) {}

node_entry::node_entry(boost::asio::ip::udp::endpoint const& ep)
    : created_at(utility::engine_clock::now()), last_contact(utility::min_time()), udp_ep(ep) {}

node_entry::node_entry() : node_entry(boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4(), 0)) {}

void node_entry::update_rtt(int new_rtt) {
    // 0xffff means not measured, so it never enters the average and the first real value replaces
    // it whole. Later values weigh one third: 100 followed by 40 gives 66 + 13 = 79.
    if (new_rtt == 0xffff) return;
    if (rtt == 0xffff)
        rtt = static_cast<std::uint16_t>(new_rtt);
    else
        rtt = static_cast<std::uint16_t>(int(rtt) * 2 / 3 + new_rtt / 3);
}

bool compare_ip_cidr(boost::asio::ip::address const& a, boost::asio::ip::address const& b) {
    if (!a.is_v4() || !b.is_v4()) return false;
    // True when the upper 24 bits agree.
    return (a.to_v4().to_uint() ^ b.to_v4().to_uint()) <= 0xff;
}

void ip_set::insert(boost::asio::ip::address const& a) {
    ++m_counts[a.to_v4().to_uint()];
    ++m_size;
}

std::size_t ip_set::count(boost::asio::ip::address const& a) const {
    if (!a.is_v4()) return 0;
    auto const it = m_counts.find(a.to_v4().to_uint());
    return it == m_counts.end() ? 0 : it->second;
}

void ip_set::erase(boost::asio::ip::address const& a) {
    if (!a.is_v4()) return;
    auto const it = m_counts.find(a.to_v4().to_uint());
    if (it == m_counts.end()) return;
    --m_size;
    // Entries sharing an address each hold one count, so the key goes only with the last.
    if (--it->second == 0) m_counts.erase(it);
}

}  // namespace libvelmora::bt
