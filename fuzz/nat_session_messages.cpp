// Fuzz target of the NAT traversal sessions' receive path: a payload handed to the
// session manager's on_recv (network I/O's delivery) and a raw message handed to
// handle_nat_message, against ten sessions (active and passive, in each status 1 to
// 5), then one pass. Nothing may crash, no message may make a session, and a session
// never leaves the status range.
//
// Input: byte 0 picks the form. Even: a checked message from the peer of session
// byte1 % 10, of type byte 2, with the session's id when byte 3 is even (else bytes
// 4-7), and its ACK endpoint from bytes 8-13. Odd: the rest is the payload itself,
// and its first 72 bytes (zero-filled) also go to handle_nat_message unchecked.
// links: dransel_p2p_nat_service
#include "libvelmora/p2p_nat_service/nat_sessions.hpp"
#include "libvelmora/p2p_nat_service/nat_traversal_statistics.hpp"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace p2p = libvelmora::p2p;
namespace utility = libvelmora::utility;

namespace {

utility::peer_id id_of(int seed) {
    char b[20] = {};
    b[0] = static_cast<char>(seed);
    b[19] = 1;
    return utility::peer_id(b, 20);
}

sockaddr_in endpoint(char const* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(ip);
    a.sin_port = htons(port);
    return a;
}

class fuzz_manager : public p2p::nat_session_manager {
public:
    using p2p::nat_session_manager::nat_session_manager;
    ~fuzz_manager() override { terminate(); }
    utility::peer_id own_peer_id() override { return id_of(0x7F); }
    p2p::nataddr own_nataddr() override {
        return p2p::nataddr(endpoint("203.0.113.1", 40000), endpoint("192.0.2.2", 9699), 1);
    }
    int send(char const*, sockaddr_in const&, int, int) override { return 0; }

protected:
    std::int64_t relay_request(utility::peer_id const&, p2p::nataddr const&, std::string const&,
                               p2p::nataddr const&) override {
        return 1000 + next_++;
    }

private:
    int next_ = 0;
};

class sink : public p2p::nat_session_sink {
public:
    p2p::nataddr remote_addr() override {
        return p2p::nataddr(endpoint("203.0.113.5", 41000), endpoint("198.51.100.2", 9699), 1);
    }
    void on_fail(int) override {}
    void on_avail(sockaddr_in const&, int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    static p2p::nat_traversal_statistics statistics;
    static sink sinks[5];
    fuzz_manager m(&statistics);
    // Sessions 0-4 active (connects), 5-9 passive (delivered requests); session k has
    // status k % 5 + 1.
    for (int k = 0; k < 5; ++k) m.connect(id_of(k), "", &sinks[k]);
    for (int k = 5; k < 10; ++k) {
        p2p::proxy_message pm;
        pm.local_peer_id(id_of(k)).remote_peer_id(id_of(0x7F)).mode(1).sn(2000 + k).nat_addr(sinks[0].remote_addr());
        m.on_req_connecting(pm);
    }
    m.do_run();
    for (int k = 0; k < 10; ++k) m.find_session(id_of(k))->strategy().set_status(k % 5 + 1);

    sockaddr_in const from = endpoint("198.18.0.1", 5000);
    if (data[0] % 2 == 0) {
        std::uint8_t in[14] = {};
        std::memcpy(in, data, std::min<std::size_t>(size, sizeof in));
        int const k = in[1] % 10;
        p2p::nat_session* s = m.find_session(id_of(k));
        std::uint32_t sn = static_cast<std::uint32_t>(s->get_session_id());
        if (in[3] % 2 != 0) std::memcpy(&sn, in + 4, 4);
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        std::memcpy(&ip, in + 8, 4);
        std::memcpy(&port, in + 12, 2);
        p2p::nat_message_operator op;
        op.type(in[2]).local_peer_id(id_of(k)).remote_peer_id(id_of(0x7F)).sn(sn).remote_ip(ip).remote_port(port);
        op.crc();
        std::string payload(16, '\0');
        payload.append(reinterpret_cast<char const*>(&op.message()), sizeof(p2p::nat_message));
        if (m.on_recv(payload.data(), &from, static_cast<std::uint32_t>(payload.size()), 0, 0) != 0) std::abort();
    } else {
        std::vector<char> payload(data + 1, data + size);  // exactly the bytes: reads past them are caught
        m.on_recv(payload.empty() ? nullptr : payload.data(), &from, static_cast<std::uint32_t>(payload.size()), 0, 0);
        p2p::nat_message raw{};
        if (!payload.empty()) std::memcpy(&raw, payload.data(), std::min(payload.size(), sizeof raw));
        m.handle_nat_message(raw, from);
    }
    m.do_run();
    if (m.session_count() > 10) std::abort();
    for (int k = 0; k < 10; ++k)
        if (p2p::nat_session* s = m.find_session(id_of(k)))
            if (s->get_status() < 1 || s->get_status() > 5) std::abort();
    return 0;
}
