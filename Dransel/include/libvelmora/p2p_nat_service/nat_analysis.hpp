// The NAT type analysis: turns the NAT detector servers' answers of one detection
// cycle into the engine's NAT type code (utility/nat_type.hpp) and public address.
//
// Each server is asked on two ports (8000, then 8080) from which public address and
// port a request arrived. Per server: both answers with the same address and the
// same port give a cone NAT (1, or 9 once a 1154 reply was seen this cycle),
// different ports a symmetric one whose direction the second port tells (2/10
// higher, 4/11 lower), address and port equal to the local ones no NAT (3). The
// best-answered server's record wins; when it has no type the two servers' answers
// per port are compared. The result is logged, reported ("/vnoV/nat_info") and, when
// enabled, recorded in the upload log (message 203).
//
// The result is due once a server answered on both ports with one address while a
// 1154 reply was seen, or when more than 6 s passed since the cycle's requests went
// out (reset_timer). Answers are kept per exact server endpoint (address and port):
// an endpoint that was not registered, and every answer after an endpoint's first,
// change nothing.
//
// A process singleton used on the NAT detector thread only (no lock), except
// is_nat_finished, which any thread may ask.
#pragma once

#include "libvelmora/p2p_nat_detector/nat_records.hpp"
#include "libvelmora/utility/timer.hpp"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace libvelmora::p2p {

// One detector answer. Address and port in network byte order, as received.
struct nat_resp {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool restricted = true;  // the analysis' restricted flag when it was stored
    bool received = false;
};

class nat_analysis {
public:
    // Made on first use; finalize deletes it (the next use makes a new one).
    static nat_analysis* instance();
    static void finalize();

    // Starts a cycle: not finished, the result's public address zero and its type and
    // location 0 (its local address stays), restricted, no servers, ports, answers or
    // server records; the timer restarted. The count and the echo slots stay.
    void reset_nat_analysis();
    // Registers one server endpoint (address and port in network byte order). 0.
    int initialize_nat_analysis(sockaddr_in const& endpoint);
    // Stores the endpoint's first answer (see the header comment).
    void save_response(sockaddr_in const& endpoint, nat_resp answer);
    void set_restrict(bool restricted) { restricted_ = restricted; }
    void reset_timer() { timer_.restart(); }
    // 0 once per cycle when the result is made (and reported), else -1.
    int analysis();
    // 0 when the echo slots gave a type to a finished cycle of type 0, else -1.
    int peer_detect();
    nataddr get_nat_addr() const { return result_; }
    bool is_nat_finished() const { return finished_.load(std::memory_order_acquire); }
    // A cycle with servers and no result yet: analysis() is due on a coming pass (at
    // the latest once more than 6 s passed since its requests went out).
    bool cycle_running() const { return !is_nat_finished() && !servers_.empty(); }
    void reset_count() { count_ = 0; }
    // Stores (address, port) (network byte order) in the next echo slot.
    void save_echo_nat_info(unsigned int address, unsigned short port);

    // Whether the address is one of this cycle's servers.
    bool is_cycle_server(std::uint32_t address) const;
    // Analyses completed since the last success.
    int count() const { return count_; }

    // Classifies one server from its answers towards the first (a) and second (b) port.
    void analyse_nat(nat_resp const& a, nat_resp const& b, nataddr& record) const;

private:
    nat_analysis();

    using endpoint_key = std::pair<std::uint32_t, std::uint16_t>;
    nat_resp answer_of(std::uint32_t server, std::uint16_t port) const;
    bool check_nat_response() const;
    int check_ns_detector(std::uint32_t server) const;
    std::uint32_t find_optimal_resp() const;
    void analyse_nat_by_port(nataddr& record) const;
    std::uint32_t server_at(std::size_t i) const { return i < servers_.size() ? servers_[i] : 0; }

    std::map<endpoint_key, nat_resp> answers_;
    std::map<std::uint32_t, nataddr> records_;
    std::vector<std::uint32_t> servers_;
    std::vector<std::uint16_t> ports_;
    std::pair<std::uint32_t, std::uint16_t> echo_[2] = {};
    int echo_index_ = 0;
    utility::timer timer_;
    int count_ = 0;
    bool restricted_ = true;
    std::atomic<bool> finished_{false};
    nataddr result_;
};

}  // namespace libvelmora::p2p
