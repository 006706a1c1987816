// The value records that carry a peer's NAT situation and a relay connect request
// through the NAT detector, the relay client and the traversal sessions: the NAT
// address record `nataddr`, the connect request `proxy_message` with its log text
// `pm_to_str`, and the relay's form of the same request, `kx_proxy_call`.
//
// Plain values: copy freely; a const record may be read from any thread.
#pragma once

#include "libvelmora/global_info/peer_id.hpp"

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace libvelmora::p2p {

// A peer's NAT address record. Socket addresses are AF_INET with address and port in
// network byte order.
class nataddr {
public:
    enum : int { nt_undetected = 0, nt_symmetric_positive = 2, nt_symmetric_negative = 4 };

    // Both addresses zero (family AF_INET), type 0, location 0.
    nataddr();
    nataddr(sockaddr_in const& public_addr, sockaddr_in const& local, int type, int location = 0);

    // The NAT-mapped address and UDP port as seen from outside.
    sockaddr_in const& public_addr() const { return public_; }
    sockaddr_in& public_addr() { return public_; }
    // The address and port on the local interface.
    sockaddr_in const& local() const { return local_; }
    sockaddr_in& local() { return local_; }
    // NAT type code (utility::nat_type); 0 while none was found.
    int type() const { return type_; }
    void set_type(int type) { type_ = type; }
    int location() const { return location_; }
    void set_location(int location) { location_ = location; }

    // A public address and a type are known.
    bool is_valid() const { return public_.sin_addr.s_addr != 0 && type_ != 0; }
    // -1 for a symmetric NAT that counts its ports down (type 4), +1 for one that
    // counts up (type 2), 0 otherwise.
    int direction() const;

    // Public and local address and port, and type; location and families are not
    // compared.
    bool operator==(nataddr const& other) const;
    bool operator!=(nataddr const& other) const { return !(*this == other); }

private:
    sockaddr_in public_{};
    sockaddr_in local_{};
    int type_ = 0;
    int location_ = 0;
};

// A connect request as the traversal sessions see it. Local is always the request's
// sender and remote its target, on both sides. Setters return the record so calls
// chain.
class proxy_message {
public:
    // Everything zero but sn, drawn from id_seed.
    proxy_message();

    utility::peer_id const& local_peer_id() const { return local_peer_id_; }
    proxy_message& local_peer_id(utility::peer_id const& id);
    utility::peer_id const& remote_peer_id() const { return remote_peer_id_; }
    proxy_message& remote_peer_id(utility::peer_id const& id);
    // The 20 info-hash bytes.
    std::string infohash_id() const;
    // The first 20 bytes of `hash`, zero bytes where it is shorter.
    proxy_message& infohash_id(std::string const& hash);
    nataddr const& nat_addr() const { return nat_addr_; }
    proxy_message& nat_addr(nataddr const& addr);
    // 1: connect request from the requesting side.
    std::int64_t mode() const { return mode_; }
    proxy_message& mode(std::int64_t mode);
    // The request's serial number; it becomes the session id of both traversal sessions.
    std::int64_t sn() const { return sn_; }
    proxy_message& sn(std::int64_t sn);
    // 0: no failure; anything else: the relay reported a failure.
    std::int64_t result() const { return result_; }
    proxy_message& result(std::int64_t result);
    // Peer types of the sender and of the target.
    std::int64_t local_peer_type() const { return local_peer_type_; }
    proxy_message& local_peer_type(std::int64_t type);
    std::int64_t remote_peer_type() const { return remote_peer_type_; }
    proxy_message& remote_peer_type(std::int64_t type);

private:
    utility::peer_id local_peer_id_{nullptr, 0};
    utility::peer_id remote_peer_id_{nullptr, 0};
    unsigned char infohash_[20] = {};
    std::int64_t mode_ = 0;
    std::int64_t sn_;
    std::int64_t result_ = 0;
    std::int64_t remote_peer_type_ = 0;
    std::int64_t local_peer_type_ = 0;
    nataddr nat_addr_;
};

// "lid:<hex>,rid:<hex>,laddr:(<ip>:<port>),paddr:(<ip>:<port>),mode:<m>,result:<r>,sn:<sn>"
// with the peer ids as 40 upper-case hex characters, the NAT address record's local
// and public address dotted and their ports in host order.
std::string pm_to_str(proxy_message const& pm);

// The relay's in-memory form of a connect request (its wire body is the relay
// protocol's). Addresses and ports as they stand in a socket address (network byte
// order). A new one is all zero; whoever makes one owns and frees it.
struct kx_proxy_call {
    // The kind of a connect request (stored as its signed 8-bit form, byte 0xB1).
    static constexpr int connect_kind = 177;

    unsigned char target_peer_id[20] = {};
    std::int8_t target_peer_type = 0;
    std::int8_t kind = 0;
    std::uint32_t result = 0;
    std::uint32_t version = 0;
    unsigned char requester_peer_id[20] = {};
    std::int8_t requester_peer_type = 0;
    unsigned char infohash[20] = {};
    std::uint32_t public_ip = 0;
    std::uint16_t public_port = 0;
    std::int16_t nat_type = 0;
    std::int32_t mode = 0;
    std::int32_t sn = 0;
    std::uint32_t local_ip = 0;
    std::uint16_t local_port = 0;
};

}  // namespace libvelmora::p2p
