// Fuzz target of the client-to-server task manager's cutting of received bytes into
// own-server messages, over UDP (per datagram) and TCP (one stream), with either
// scrambler family. A socket object stands in for the network: each read hands out the
// next piece of the input.
//
// Input: byte 0 bit 0 picks UDP or TCP, bit 1 the family; then pieces, each a length
// byte and that many bytes (up to the 1024-byte read).
// links: dransel_p2p_nat_service
#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/p2p_nat_service/c2s_task.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace p2p = libvelmora::p2p;

namespace {

class pieces_net_io : public p2p::ic2s_net_io {
public:
    explicit pieces_net_io(int type) : ic2s_net_io(type) {}
    int initialize(sockaddr_in const&, bool) override { return 0; }
    int post_recv(char* buf, int size) override {
        if (pieces.empty()) return 0;
        std::string const p = pieces.front();
        pieces.pop_front();
        const int n = static_cast<int>(p.size()) < size ? static_cast<int>(p.size()) : size;
        std::memcpy(buf, p.data(), static_cast<std::size_t>(n));
        return n;
    }
    std::deque<std::string> pieces;
};

class manager : public p2p::ic2s_task_manager {
public:
    manager(bool nat, pieces_net_io* io) : nat_(nat) { net_obj.reset(io); }
    int initialize_NetIO() override { return 0; }
    int encrypt_msg(unsigned char* msg, int len) override {
        return nat_ ? p2p::nat_detector::encrypt(msg, len) : p2p::krovs_agentd::encrypt(msg, len);
    }
    int decrypt_msg(unsigned char* msg, int len) override {
        return nat_ ? p2p::nat_detector::decrypt(msg, len) : p2p::krovs_agentd::decrypt(msg, len);
    }
    int getlen_msg(unsigned char* msg) override {
        return nat_ ? p2p::nat_detector::getlen(msg) : p2p::krovs_agentd::getlen(msg);
    }
    int post_recv(char const* msg, int len) override {
        if (msg == nullptr || len < 16 || len > 255) std::abort();
        return 0;
    }
    int post_initialize() override { return 0; }
    int post_execute() override { return 0; }
    int post_logout() override { return 0; }
    std::size_t held() const { return recv_stream.size(); }
    bool udp() const { return net_obj->get_type() == p2p::c2s_udp; }

private:
    bool nat_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1) return 0;
    auto* io = new pieces_net_io((data[0] & 1) ? p2p::c2s_tcp : p2p::c2s_udp);
    std::size_t at = 1;
    while (at < size) {
        const std::size_t n = data[at] * 4u;
        const std::size_t take = n < size - at - 1 ? n : size - at - 1;
        io->pieces.emplace_back(reinterpret_cast<char const*>(data + at + 1), take);
        at += 1 + take;
    }
    manager m((data[0] & 2) != 0, io);
    const std::size_t count = io->pieces.size();
    for (std::size_t i = 0; i < count; ++i) {
        m.recv();
        // A datagram never waits for the next; a stream holds at most one message's
        // not yet complete (under 256 bytes).
        if (m.udp() && m.held() != 0) std::abort();
        if (m.held() >= 256) std::abort();
    }
    return 0;
}
