// The NAT detector's messages, reply check, report texts and state rules.
#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/p2p_nat_service/nat_analysis.hpp"
#include "libvelmora/p2p_nat_service/nat_detector.hpp"
#include "libvelmora/p2p_nat_service/nat_protocol.hpp"

#include "nat_fixture.hpp"
#include "nat_service_peer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace p2p = libvelmora::p2p;
using nat_test::ep;

namespace {

unsigned be16(std::string const& m, std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(m[at]) << 8 | static_cast<unsigned char>(m[at + 1]));
}
unsigned be32(std::string const& m, std::size_t at) { return be16(m, at) << 16 | be16(m, at + 2); }

std::string body(std::uint32_t address, std::uint16_t port, std::uint16_t command, std::size_t tail) {
    std::string b(8 + tail, '\x5A');
    std::memcpy(b.data(), &address, 4);
    std::memcpy(b.data() + 4, &port, 2);
    b[6] = static_cast<char>(command >> 8);
    b[7] = static_cast<char>(command);
    return b;
}

}  // namespace

// Requests are 24 bytes plus a tail of 0 to 7 with the local address of the moment;
// every one restores under the detector scrambler to its 24 scrambled bytes.
TEST(NatProtocol, DetectorRequestLayout) {
    std::set<std::size_t> sizes;
    for (int i = 0; i < 4000 && sizes.size() < 8; ++i) {
        p2p::g_nat_detector_info.insert_content(1, ep(i % 2 ? "192.0.2.7" : "192.0.2.8", 9699));
        p2p::nat_detector_encoder encoder(p2p::nat_cmd_detect_open);
        std::string m = "old bytes";
        ASSERT_EQ(encoder.encode(m, static_cast<unsigned short>(i)), 0);
        ASSERT_GE(m.size(), 24u);
        ASSERT_LE(m.size(), 31u);
        sizes.insert(m.size());
        EXPECT_EQ(static_cast<unsigned char>(m[3]), 24);
        EXPECT_EQ(be32(m, 4), m.size());
        EXPECT_EQ(be16(m, 8), 1026u);
        EXPECT_EQ(be16(m, 10), 1u);
        EXPECT_EQ(be16(m, 12), static_cast<unsigned>(i & 0xFFFF));
        EXPECT_EQ(m.substr(16, 4), std::string(i % 2 ? "\xC0\x00\x02\x07" : "\xC0\x00\x02\x08", 4));
        EXPECT_EQ(be16(m, 20), 9699u);
        EXPECT_EQ(be16(m, 22), 1026u);
        std::string wire = m;
        auto* w = reinterpret_cast<unsigned char*>(wire.data());
        ASSERT_EQ(p2p::nat_detector::encrypt(w, static_cast<int>(wire.size())), 24);
        EXPECT_EQ(p2p::nat_detector::getlen(w), static_cast<int>(m.size()));
        ASSERT_EQ(p2p::nat_detector::decrypt(w, static_cast<int>(wire.size())), 24);
        EXPECT_EQ(wire.substr(3, 11), m.substr(3, 11));
        EXPECT_EQ(wire.substr(16), m.substr(16));
    }
    EXPECT_EQ(sizes.size(), 8u) << "every tail length from 0 to 7 seen";
}

TEST(NatProtocol, KeepAliveIsEighteenBytesEndingInGe) {
    p2p::nat_keep_alive_encoder encoder;
    for (unsigned short session : {1, 2, 65535}) {
        std::string m = "left over";
        ASSERT_EQ(encoder.encode(m, session), 0);
        ASSERT_EQ(m.size(), 18u);
        EXPECT_EQ(m.substr(16), "ge");
        EXPECT_EQ(static_cast<unsigned char>(m[3]), 18);
        EXPECT_EQ(be32(m, 4), 18u);
        EXPECT_EQ(be16(m, 8), 1024u);
        EXPECT_EQ(be16(m, 12), session);
    }
}

// Bodies of 8 bytes or more with command 1153 or 1154 are taken; shorter ones and
// other commands are not.
TEST(NatProtocol, ReplyCheck) {
    struct reply_case {
        std::string body;
        bool taken;
        unsigned command;
    };
    std::vector<reply_case> const cases{
        {body(1, 2, 1153, 0), true, 1153},
        {body(1, 2, 1154, 7), true, 1154},
        {body(1, 2, 1153, 0).substr(0, 7), false, 0},
        {body(1, 2, 1025, 0), false, 1025},
        {body(1, 2, 1152, 0), false, 1152},
    };
    for (auto const& c : cases) {
        std::uint16_t command = 0;
        EXPECT_EQ(p2p::nat_protocol_adapter::validate_msg(c.body.data(), command, static_cast<int>(c.body.size())),
                  c.taken)
            << c.body.size();
        if (c.command != 0) EXPECT_EQ(command, c.command);
    }
    std::uint16_t command = 0;
    EXPECT_FALSE(p2p::nat_protocol_adapter::validate_msg(nullptr, command, 8));
}

// Stored addresses and ports print as their bytes read little-endian: 1.2.0.0 is 513,
// port 1 is 256.
TEST(NatProtocol, ReportTexts) {
    sockaddr_in pub{};
    pub.sin_addr.s_addr = inet_addr("1.2.0.0");
    pub.sin_port = htons(1);
    sockaddr_in local{};
    local.sin_addr.s_addr = inet_addr("0.0.0.1");
    local.sin_port = htons(256);
    p2p::nataddr record(pub, local, 2);
    EXPECT_EQ(p2p::nat_info_value(record, 1, inet_addr("2.0.0.0"), 0), "1|0|2|1|513|256|16777216|1|2|0");
    EXPECT_EQ(p2p::detector_err_value(3, 0), "1|3|0|1|0|0|0|0|0|0");
    EXPECT_EQ(p2p::detector_err_value(6, 9), "1|6|9|1|0|0|0|0|0|0");
}

// The decoder hands the first 6 body bytes to the analysis under the endpoint the task
// asked; the tail is not read.
TEST(NatProtocol, DecoderStoresTheAnswerOfTheAskedEndpoint) {
    p2p::nat_analysis::finalize();
    p2p::nat_analysis* a = p2p::nat_analysis::instance();
    a->reset_nat_analysis();
    sockaddr_in const asked = ep("198.51.100.1", 8000);
    a->initialize_nat_analysis(asked);
    a->initialize_nat_analysis(ep("198.51.100.1", 8080));
    p2p::nat_server_config none;
    p2p::nat_detector_task_manager m(none);
    std::unique_ptr<p2p::nat_task> task(
        p2p::nat_task_factory::instance()->createTask(&m, 16, p2p::nat_task_detector, asked, 1025, 1153));
    ASSERT_NE(task, nullptr);
    p2p::nat_detector_decoder decoder(task.get(), 1153);
    std::string b = body(inet_addr("203.0.113.1"), htons(5000), 1153, 3);
    EXPECT_EQ(decoder.decode(nullptr, &b), 0);
    std::string short_body = b.substr(0, 5);
    EXPECT_EQ(decoder.decode(nullptr, &short_body), -1);
    std::string other = body(inet_addr("203.0.113.1"), htons(5000), 1153, 0);
    p2p::nat_detector_decoder(task.get(), 1154).decode(nullptr, &other);  // same endpoint: ignored
    b = body(inet_addr("203.0.113.1"), htons(5000), 1153, 0);
    p2p::nat_detector_task_manager m2(none);
    std::unique_ptr<p2p::nat_task> task8080(p2p::nat_task_factory::instance()->createTask(
        &m2, 17, p2p::nat_task_detector, ep("198.51.100.1", 8080), 1025, 1153));
    p2p::nat_detector_decoder(task8080.get(), 1153).decode(nullptr, &b);
    a->set_restrict(false);
    ASSERT_EQ(a->analysis(), 0);
    EXPECT_EQ(a->get_nat_addr().type(), 9);
    EXPECT_EQ(a->get_nat_addr().public_addr().sin_port, htons(5000));
    p2p::nat_analysis::finalize();
}

namespace {
// A task of any type whose current state can be read.
struct probe_task : p2p::nat_task {
    probe_task(p2p::nat_detector_task_manager* m, int type) : nat_task(m, 99, type) {
        initialize();
        set_adapter(new p2p::ic2s_protocol_adapter);
    }
    int current() const { return current_state == states.end() ? 0 : current_state->first; }
};
}  // namespace

// How a task leaves each state, per task type and step code.
TEST(NatProtocol, StateRules) {
    enum : int { init = 1, wait = 2, send = 3, recv = 4 };
    struct rule {
        int type;
        int state;
        int code;
        int result;
        int next;
    };
    std::vector<rule> const rules{
        {p2p::nat_task_detector, init, 0, 0, send},    {p2p::nat_task_keep_alive, init, 0, 0, send},
        {p2p::nat_task_dns_parse, init, 0, 1, init},   {p2p::nat_task_wait, init, 0, 1, init},
        {p2p::nat_task_logout, init, 0, 1, init},      {p2p::nat_task_detector, init, 1, 2, init},
        {p2p::nat_task_detector, send, 0, 0, recv},    {p2p::nat_task_keep_alive, send, 0, 0, wait},
        {p2p::nat_task_detector, send, 3, 2, send},    {p2p::nat_task_keep_alive, send, 4, 2, send},
        {p2p::nat_task_detector, recv, 0, 1, recv},    {p2p::nat_task_detector, recv, 4, 0, init},
        {p2p::nat_task_detector, recv, 5, 0, init},    {p2p::nat_task_keep_alive, recv, 4, 1, recv},
        {p2p::nat_task_keep_alive, wait, 0, 0, init},  {p2p::nat_task_wait, wait, 0, 0, init},
    };
    p2p::nat_server_config none;
    p2p::nat_detector_task_manager m(none);
    for (auto const& r : rules) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << " state " << r.state << " code " << r.code);
        probe_task task(&m, r.type);
        std::unique_ptr<p2p::ic2s_task_state> state;
        switch (r.state) {
            case init: state = std::make_unique<p2p::nat_init_state>(&task); break;
            case wait: state = std::make_unique<p2p::nat_wait_state>(&task, 500); break;
            case send: state = std::make_unique<p2p::nat_send_state>(&task); break;
            default: state = std::make_unique<p2p::nat_recv_state>(&task); break;
        }
        // The state under test stands where the task keeps it.
        p2p::ic2s_task_state* const held = state.release();
        task.change_state(r.state, held);
        EXPECT_EQ(held->post_handle(r.code), r.result);
        EXPECT_EQ(task.current(), r.next);
    }
}

// Endpoints and task ids key on the exact (address, port, request pair): servers whose
// first octets are one apart (1.0.0.2 and 2.0.0.2, whose byte sums plus the pair
// number coincide) keep eight entries with eight task ids. Replies count only from the
// cycle's servers: a 1154 from any port of a server, a 1153 from exactly the endpoint
// asked; others are dropped.
TEST(NatProtocol, RepliesAndTasksKeyOnTheExactEndpoint) {
    p2p::nat_analysis::finalize();
    p2p::nat_analysis* const a = p2p::nat_analysis::instance();
    a->reset_nat_analysis();
    p2p::nat_detector_task_manager m{p2p::nat_server_config{}};
    for (char const* server : {"1.0.0.2", "2.0.0.2"}) {
        sockaddr_in s = ep(server, 8000);
        EXPECT_EQ(m.save_nat_server(s), 1);
    }
    auto const servers = p2p::nat_service_peer::servers(m);
    ASSERT_EQ(servers.size(), 8u);
    std::set<int> ids;
    for (auto const& [key, info] : servers) ids.insert(info.task_id);
    EXPECT_EQ(ids.size(), 8u);
    sockaddr_in unresolved = ep("0.0.0.0", 8000);
    EXPECT_EQ(m.save_nat_server(unresolved), 0);

    auto const id_of = [&](char const* ip, std::uint16_t port, int pair) {
        sockaddr_in const e = ep(ip, port);
        return servers.at({e.sin_addr.s_addr, e.sin_port, pair}).task_id;
    };
    struct reply_case {
        char const* from;
        std::uint16_t port;
        std::uint16_t command;
        int queued_under;  // 0: nothing queued
    };
    std::vector<reply_case> const cases{
        {"1.0.0.2", 8000, 1153, id_of("1.0.0.2", 8000, 1)},
        {"2.0.0.2", 8080, 1153, id_of("2.0.0.2", 8080, 1)},
        {"1.0.0.2", 8001, 1153, 0},  // a port that was not asked
        {"9.9.9.9", 8000, 1153, 0},  // not a server
    };
    for (auto const& c : cases) {
        std::string b = body(inet_addr("203.0.113.1"), htons(5000), c.command, 0);
        sockaddr_in from = ep(c.from, c.port);
        m.recv(b.data(), static_cast<int>(b.size()), from);
        std::string out;
        if (c.queued_under != 0) EXPECT_EQ(m.recv(c.queued_under, out), 0) << c.from << ":" << c.port;
    }
    for (int id : ids) {
        std::string out;
        EXPECT_EQ(m.recv(id, out), -1) << "only the two asked endpoints' replies were queued";
    }

    // A 1154 from elsewhere leaves the analysis restricted; one from any port of a
    // server opens it.
    a->save_response(ep("1.0.0.2", 8000), {inet_addr("203.0.113.1"), htons(5000), true, true});
    a->save_response(ep("1.0.0.2", 8080), {inet_addr("203.0.113.1"), htons(5000), true, true});
    std::string open = body(inet_addr("203.0.113.1"), htons(5000), 1154, 0);
    sockaddr_in stranger = ep("9.9.9.9", 8000);
    m.recv(open.data(), static_cast<int>(open.size()), stranger);
    EXPECT_EQ(a->analysis(), -1);
    sockaddr_in other_port = ep("2.0.0.2", 9000);
    m.recv(open.data(), static_cast<int>(open.size()), other_port);
    EXPECT_EQ(a->analysis(), 0);
    EXPECT_EQ(a->get_nat_addr().type(), 9);
    p2p::nat_analysis::finalize();
}
