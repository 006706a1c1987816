// The context base of the NAT detector client: its NAT address record and what the
// client asks of the peer-network service manager (local address, global peer id,
// peer tracker log-in). The implementing context supplies sending, the echoed address,
// received messages and change notices. Used from the NAT detector's thread; the
// record alone may also be read from any thread (nat_addr_copy), and every write of it
// (set_address_info, get_host_addr, align) replaces it under one lock, so a reader
// sees a whole record, old or new.
#pragma once

#include "libvelmora/p2p_nat_detector/nat_records.hpp"

#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace libvelmora::p2p {

class i_nat_context {
public:
    // A new record whose local address is the host's (get_host_addr).
    i_nat_context();
    virtual ~i_nat_context() = default;

    virtual int send(char const* data, int len, sockaddr_in& to) = 0;
    // The public address and port the server saw (network byte order).
    virtual void save_echo_nat_info(unsigned int ip, unsigned short port) = 0;
    virtual int get_recv_msg(std::string& out, sockaddr_in& from) = 0;
    virtual void notify_change(int what) = 0;

    // The service manager's local address and shared UDP port as an AF_INET address
    // (network byte order) into `out` and into the record's local address.
    void get_host_addr(sockaddr_in& out);
    // The engine's 20-byte global peer id.
    std::string get_peer_id();
    // Ask the peer tracker to log in, or to log in again.
    void ptt_login();
    void ptt_re_login();
    // Milliseconds until ptt_login would log the peer tracker in (0: now); -1 when no
    // log-in is to come.
    std::int64_t ptt_login_wait_ms();
    // Replaces the whole record.
    void set_address_info(nataddr const& addr) {
        std::lock_guard lock(record_lock_);
        addr_ = addr;
    }
    // The record itself, for the NAT detector's thread (the only writer).
    nataddr& get_nat_addr() { return addr_; }
    // A copy of the whole record; any thread.
    nataddr nat_addr_copy() const {
        std::lock_guard lock(record_lock_);
        return addr_;
    }
    // For a symmetric NAT (types 2 and 4) the public port becomes `port` (network byte
    // order); other types keep the record.
    void align(unsigned short port);

protected:
    mutable std::mutex record_lock_;
    nataddr addr_;
};

}  // namespace libvelmora::p2p
