// The NAT address record, the connect request records and the request's log text.
#include "libvelmora/p2p_nat_detector/nat_records.hpp"

#include "libvelmora/p2p_nat_detector/nat_message.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include <boost/format.hpp>

namespace libvelmora::p2p {

// Both addresses are marked as IPv4 even before any address is known.
nataddr::nataddr() {
    public_.sin_family = AF_INET;
    local_.sin_family = AF_INET;
}

nataddr::nataddr(sockaddr_in const& public_addr, sockaddr_in const& local, int type, int location)
    : public_(public_addr), local_(local), type_(type), location_(location) {}

// 0 covers every type other than the two symmetric ones, so it does not identify a type.
int nataddr::direction() const {
    if (type_ == nt_symmetric_negative) return -1;
    if (type_ == nt_symmetric_positive) return 1;
    return 0;
}

// location_ takes no part, so records that differ only there are equal. The addresses are compared
// by field because sockaddr_in also carries padding bytes, which a memcmp would include.
bool nataddr::operator==(nataddr const& other) const {
    return public_.sin_addr.s_addr == other.public_.sin_addr.s_addr && public_.sin_port == other.public_.sin_port &&
           local_.sin_addr.s_addr == other.local_.sin_addr.s_addr && local_.sin_port == other.local_.sin_port &&
           type_ == other.type_;
}

// Draws on the same counter as nat_message_operator. To carry on an existing number, set it with
// sn() afterwards.
proxy_message::proxy_message() : sn_(id_seed()) {}

proxy_message& proxy_message::local_peer_id(utility::peer_id const& id) {
    local_peer_id_ = id;
    return *this;
}

proxy_message& proxy_message::remote_peer_id(utility::peer_id const& id) {
    remote_peer_id_ = id;
    return *this;
}

// The length is given explicitly, so zero bytes inside the hash do not end the string. The result
// has the full field size even if a shorter hash was set.
std::string proxy_message::infohash_id() const {
    return std::string(reinterpret_cast<char const*>(infohash_), sizeof infohash_);
}

proxy_message& proxy_message::infohash_id(std::string const& hash) {
    // Clearing first keeps the end of an earlier, longer hash from showing behind a shorter one. A
    // hash longer than the field is cut, and an empty one leaves all zeros.
    std::fill(std::begin(infohash_), std::end(infohash_), 0);
    std::copy_n(hash.begin(), std::min(hash.size(), sizeof infohash_), infohash_);
    return *this;
}

proxy_message& proxy_message::nat_addr(nataddr const& addr) {
    nat_addr_ = addr;
    return *this;
}

proxy_message& proxy_message::mode(std::int64_t mode) {
    mode_ = mode;
    return *this;
}

proxy_message& proxy_message::sn(std::int64_t sn) {
    sn_ = sn;
    return *this;
}

proxy_message& proxy_message::result(std::int64_t result) {
    result_ = result;
    return *this;
}

proxy_message& proxy_message::local_peer_type(std::int64_t type) {
    local_peer_type_ = type;
    return *this;
}

proxy_message& proxy_message::remote_peer_type(std::int64_t type) {
    remote_peer_type_ = type;
    return *this;
}

std::string pm_to_str(proxy_message const& pm) {
    // The ids are binary, so exactly 20 bytes are taken by length and then turned into text; a
    // zero byte does not cut them short.
    auto const id = [](utility::peer_id const& p) { return utility::id2string(std::string(p.data(), 20)); };
    sockaddr_in const& local = pm.nat_addr().local();
    sockaddr_in const& pub = pm.nat_addr().public_addr();
    // Ports are held in network order: without ntohs, 8080 (0x1F90) would print as 36895 (0x901F)
    // on a little-endian host. Placeholders and arguments must stay nine each and in the same
    // order, as boost::format throws by default when their numbers differ.
    return (boost::format("lid:%1%,rid:%2%,laddr:(%3%:%4%),paddr:(%5%:%6%),mode:%7%,result:%8%,sn:%9%") %
            id(pm.local_peer_id()) % id(pm.remote_peer_id()) % utility::ip2string(local.sin_addr.s_addr) %
            ntohs(local.sin_port) % utility::ip2string(pub.sin_addr.s_addr) % ntohs(pub.sin_port) % pm.mode() %
            pm.result() % pm.sn())
        .str();
}

}  // namespace libvelmora::p2p
