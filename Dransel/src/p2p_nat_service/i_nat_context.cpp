// The NAT detector client's context base.
#include "libvelmora/p2p_nat_service/i_nat_context.hpp"

#include "libvelmora/p2p/p2p_service_manager.hpp"

#include <arpa/inet.h>

namespace libvelmora::p2p {

// Keeps the local and public address record of a NAT detection client and forwards its peer id and
// login requests to the p2p service manager. Construction already stores the local address,
// because get_host_addr writes it to the record as well as to its output; record_lock_ guards the
// record.
i_nat_context::i_nat_context() {
    sockaddr_in host{};
    get_host_addr(host);
}

void i_nat_context::get_host_addr(sockaddr_in& out) {
    std::uint32_t address = 0;  // the manager keeps it in network byte order
    std::uint16_t port = 0;     // host byte order
    p2p_service_manager::instance()->get_local_addr(address, port);
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = address;
    out.sin_port = htons(port);
    // Locked only for the write, so the service manager is never called with the record locked.
    std::lock_guard lock(record_lock_);
    addr_.local() = out;
}

// Only these two symmetric types take the new port, which is stored unconverted and so must be in
// network byte order.
void i_nat_context::align(unsigned short port) {
    std::lock_guard lock(record_lock_);
    if (addr_.type() == nataddr::nt_symmetric_negative || addr_.type() == nataddr::nt_symmetric_positive)
        addr_.public_addr().sin_port = port;
}

std::string i_nat_context::get_peer_id() { return p2p_service_manager::instance()->get_global_peer_id(); }

void i_nat_context::ptt_login() { p2p_service_manager::instance()->peer_tracker_login(); }

std::int64_t i_nat_context::ptt_login_wait_ms() {
    return p2p_service_manager::instance()->peer_tracker_login_wait_ms();
}

void i_nat_context::ptt_re_login() { p2p_service_manager::instance()->peer_tracker_relogin(); }

}  // namespace libvelmora::p2p
