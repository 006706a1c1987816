// The relay messages byte for byte: the five requests, the connect request body and its
// reversed address fields, which server messages are taken, and what each decoder
// stores and answers.
#include "libvelmora/p2p_nat_service/agentd_protocol.hpp"

#include "agentd_fixture.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace agentd_test;

namespace {

// Own peer id and local address in the client's store.
void fill_store(std::string const& peer, sockaddr_in const& local) {
    // The store is global and shared between tests, so the reset has to come before the inserts.
    // Key 1 takes the local address and key 2 the peer id; key 0, the server address, is not set
    // here.
    reset_client_statics();
    p2p::g_agentd_info.insert_content(1, local);
    // The length is passed because a peer id is 20 raw bytes, not text ended by a zero; the string
    // given must hold at least that many.
    p2p::g_agentd_info.insert_content(2, peer.data(), 20);
}

// Fields get different values, so two of them swapped in the codec would change the bytes.
// Addresses and ports are held in network order, the other integers in host order. The version 7
// does not go out: the body carries 1 in its place.
p2p::kx_proxy_call sample_call() {
    p2p::kx_proxy_call c;
    c.kind = static_cast<std::int8_t>(p2p::kx_proxy_call::connect_kind);
    c.result = 0x01020304;
    c.version = 7;
    std::memcpy(c.requester_peer_id, peer_of(0x10).data(), 20);
    c.requester_peer_type = 5;
    std::memcpy(c.infohash, peer_of(0x60).data(), 20);
    c.public_ip = inet_addr("10.0.0.1");
    c.public_port = htons(8000);
    c.nat_type = 9;
    c.mode = 1;
    c.sn = 0x0A0B0C0D;
    std::memcpy(c.target_peer_id, peer_of(0x30).data(), 20);
    c.target_peer_type = 3;
    c.local_ip = inet_addr("192.168.1.20");
    c.local_port = htons(9699);
    return c;
}

// The sample's body, written out field by field.
std::string sample_body() {
    // Offsets: kind 0, result 1, version 5, requester id 9, its type 29, infohash 30, public
    // address 50, public port 54, nat_type and mode 56 to 61, sn 62, target id 66, its type 86,
    // local address 87, local port 91. That makes 93 bytes.
    std::string b;
    b += bytes({177, 1, 2, 3, 4, 0, 0, 0, 1});
    b += peer_of(0x10);
    b += bytes({5});
    b += peer_of(0x60);
    b += bytes({1, 0, 0, 10, 0x40, 0x1F, 0, 9, 0, 0, 0, 1, 0x0A, 0x0B, 0x0C, 0x0D});
    b += peer_of(0x30);
    b += bytes({3, 20, 1, 168, 192});
    // Taking the bytes of the network-order value backwards gives the expected pair on a host of
    // either byte order: 9699 is 0x25E3, so 0xE3 is followed by 0x25.
    std::uint16_t const port = htons(9699);
    b += bytes({reinterpret_cast<unsigned char const*>(&port)[1], reinterpret_cast<unsigned char const*>(&port)[0]});
    return b;
}

}  // namespace

TEST(AgentdCodec, RequestsCarryTheirFieldsAtTheirOffsets) {
    std::string const peer = peer_of(0x21);
    // The encoders are not handed the peer id or the address; what the bodies below expect of
    // these comes from the store.
    fill_store(peer, nat_test::ep("10.1.2.3", 9699));
    p2p::agentd_proxy_encoder proxy;
    ASSERT_EQ(proxy.set_proxy_id(4242), 0);
    ASSERT_EQ(proxy.set_dpeer_id(peer_of(0x30).data()), 0);
    ASSERT_EQ(proxy.set_payload(sample_body()), 0);
    p2p::agentd_login_encoder login;
    p2p::agentd_heart_encoder heart;
    p2p::agentd_logout_encoder logout;
    p2p::agentd_keepalive_encoder keepalive;
    struct request {
        p2p::ic2s_msg_encoder* encoder;
        int len;
        std::string body;  // bytes 16..len-1
    };
    // In the login the address and port stay in network order, unlike those in the connect request
    // body.
    std::string const addr = bytes({10, 1, 2, 3});
    std::uint16_t const port = htons(9699);
    std::string const port_bytes(reinterpret_cast<char const*>(&port), 2);
    // The lengths count the 16-byte header but no random tail: login 16+20+4+2+2 = 44, heartbeat
    // 16+20+2 = 38, and proxy 16+20+4+20+2+93 = 155. The id 4242 is 0x1092, so it goes out as
    // 0x10, 0x92.
    std::vector<request> const requests{
        {&login, 44, peer + addr + port_bytes + bytes({1, 1})},
        {&heart, 38, peer + bytes({0, 1})},
        {&logout, 36, peer},
        {&keepalive, 16, ""},
        {&proxy, 155, peer + bytes({0, 1, 4242 >> 8, 4242 & 0xFF}) + peer_of(0x30) + bytes({0, 93}) + sample_body()},
    };
    for (auto const& r : requests) {
        // 1 sets only the low byte of the session field and 65535 sets both.
        for (unsigned short session : {1, 65535}) {
            // Text left in the string shows that encode replaces the content and does not append
            // to it.
            std::string out = "old";
            ASSERT_EQ(r.encoder->encode(out, session), 0);
            auto const* m = reinterpret_cast<unsigned char const*>(out.data());
            SCOPED_TRACE(r.encoder->get_type());
            ASSERT_GE(out.size(), static_cast<std::size_t>(r.len));
            EXPECT_LE(out.size(), static_cast<std::size_t>(r.len + 7));
            // Byte 3 holds the length without the tail, bytes 4 to 7 the whole size with it,
            // highest byte first. A login with a 5-byte tail has 44 in byte 3 and 49 in the other
            // field.
            EXPECT_EQ(m[3], r.len);
            EXPECT_EQ(std::uint32_t{m[4]} << 24 | m[5] << 16 | m[6] << 8 | m[7], out.size());
            EXPECT_EQ(m[8] << 8 | m[9], r.encoder->get_type());
            EXPECT_EQ(m[10] << 8 | m[11], 1);
            EXPECT_EQ(m[12] << 8 | m[13], session);
            // The comparison stops at len because the tail after it is random. Hex keeps a failure
            // readable.
            EXPECT_EQ(hex(out.substr(16, static_cast<std::size_t>(r.len) - 16)), hex(r.body));
        }
    }
    // The loop compares the type field only with get_type() itself, so the command numbers are
    // pinned here.
    EXPECT_EQ(login.get_type(), 288);
    EXPECT_EQ(heart.get_type(), 305);
    EXPECT_EQ(logout.get_type(), 306);
    EXPECT_EQ(keepalive.get_type(), 307);
    EXPECT_EQ(proxy.get_type(), 308);
}

TEST(AgentdCodec, ProxyEncoderSetters) {
    p2p::agentd_proxy_encoder proxy;
    struct id_case {
        int id;
        int result;
        int stored;
    };
    // The cases run in order on one encoder, so each rejected id also shows that the one before it
    // stays: 0 after 100 leaves 100, and -5 after 65535 leaves 65535. Ids start at 100, and 65535
    // is the most the two-byte field can hold.
    for (id_case c : {id_case{99, -1, 0}, id_case{100, 0, 100}, id_case{0, -1, 100}, id_case{65535, 0, 65535},
                      id_case{-5, -1, 65535}}) {
        EXPECT_EQ(proxy.set_proxy_id(c.id), c.result) << c.id;
        EXPECT_EQ(proxy.proxy_id(), c.stored) << c.id;
    }
    EXPECT_EQ(proxy.set_dpeer_id(nullptr), -1);
    // The message is 155 bytes whatever the payload; the length field tells its size.
    reset_client_statics();
    proxy.set_payload("short");
    std::string out;
    proxy.encode(out, 3);
    EXPECT_EQ(static_cast<unsigned char>(out[3]), 155);
    // The payload length sits at byte 60 (16+20+4+20) and the payload starts at 62, so "short"
    // reads as 0, 5 and then its five letters.
    EXPECT_EQ(out.substr(60, 7), bytes({0, 5}) + "short");
}

TEST(AgentdCodec, ConnectRequestBodyReversesTheAddressFields) {
    p2p::kx_proxy_call const call = sample_call();
    // The filler is not zero, so a byte that encode_cmd failed to write would differ from the
    // sample, even where the sample has a 0.
    std::string body(93, '\x55');
    ASSERT_EQ(p2p::agentd_protocol_adapter::encode_cmd(&call, body.data()), 0);
    EXPECT_EQ(hex(body), hex(sample_body()));
    EXPECT_EQ(body.substr(50, 6), bytes({1, 0, 0, 10, 0x40, 0x1F}));

    // Record -> body -> record: equal but the version, which is always 1.
    p2p::kx_proxy_call back;
    // The record went in with version 7 and comes back with 1, since the body never carried the 7.
    ASSERT_EQ(p2p::agentd_protocol_adapter::decode_cmd(body.data(), &back), 0);
    EXPECT_TRUE(same_call(back, call));
    EXPECT_EQ(back.version, 1u);
    // Decoding turns the fields round again, so the record holds network order as before.
    EXPECT_EQ(back.public_ip, inet_addr("10.0.0.1"));
    EXPECT_EQ(back.public_port, htons(8000));

    // Delivered in a 309: the body from message byte 18.
    std::string const deliver = reply(309, bytes({0, 93}) + body);
    p2p::kx_proxy_call delivered;
    ASSERT_EQ(p2p::agentd_protocol_adapter::decode_deliver_msg(deliver.data(), &delivered), 0);
    EXPECT_TRUE(same_call(delivered, call));

    EXPECT_EQ(p2p::agentd_protocol_adapter::encode_cmd(nullptr, body.data()), -1);
    EXPECT_EQ(p2p::agentd_protocol_adapter::decode_cmd(nullptr, &back), -1);
    EXPECT_EQ(p2p::agentd_protocol_adapter::decode_deliver_msg(deliver.data(), nullptr), -1);
}

TEST(AgentdCodec, OnlyTheFiveServerMessagesAtTheirLengthsAreTaken) {
    struct msg_case {
        int command;
        int len;
        int byte17;
        bool taken;
    };
    // Each command has one accepted length, and 309 also needs 93, the low byte of its body
    // length, in byte 17. The cases around them miss by a little, or use another command's length,
    // as 401 with 19. The client's own 288 and 305 are refused even at their proper lengths.
    for (msg_case const c : {msg_case{309, 111, 93, true}, msg_case{309, 112, 93, false}, msg_case{309, 111, 92, false},
                             msg_case{309, 110, 93, false}, msg_case{400, 19, 0, true}, msg_case{400, 20, 0, false},
                             msg_case{401, 24, 0, true}, msg_case{401, 19, 0, false}, msg_case{417, 24, 0, true},
                             msg_case{417, 22, 0, false}, msg_case{420, 22, 0, true}, msg_case{420, 24, 0, false},
                             msg_case{288, 44, 0, false}, msg_case{305, 38, 0, false}, msg_case{0, 16, 0, false}}) {
        std::string m = reply(static_cast<std::uint16_t>(c.command), std::string(static_cast<std::size_t>(c.len - 16), '\0'));
        // A 16-byte message has no byte 17 to set.
        if (m.size() > 17) m[17] = static_cast<char>(c.byte17);
        unsigned short command = 0;
        EXPECT_EQ(p2p::agentd_protocol_adapter::validate_msg(m.data(), command, c.len), c.taken)
            << c.command << "/" << c.len << "/" << c.byte17;
        // The command is handed back for a refused message too, so a caller has to go by the
        // return value.
        EXPECT_EQ(command, c.command);
    }
    unsigned short command = 0;
    // The length 19 would suit a 400, so here the null pointer alone decides; the second call is
    // shorter than the 16-byte header.
    EXPECT_FALSE(p2p::agentd_protocol_adapter::validate_msg(nullptr, command, 19));
    EXPECT_FALSE(p2p::agentd_protocol_adapter::validate_msg("short", command, 5));
}

// Each login answer is checked whole before anything is stored: a rejected one leaves
// the values of the last accepted answer.
TEST(AgentdCodec, LoginAnswerIsStoredOnlyWhenAllThreeValuesAreInRange) {
    struct answer_case {
        int limit, heart, keep;
        int result;
    };
    p2p::agentd_task_manager manager;
    p2p::agentd_login_task task(&manager, 0);
    p2p::agentd_login_decoder decoder(&task);
    // Accepted are limits 5 to 10, heartbeats 1 to 120 s, and keepalives 1 to 60 s or 255. Each
    // rejected case has a single value out of range, so each check is tried by itself.
    for (answer_case const c :
         {answer_case{5, 120, 255, 0}, answer_case{10, 1, 60, 0}, answer_case{4, 30, 20, -1}, answer_case{11, 30, 20, -1},
          answer_case{5, 0, 20, -1}, answer_case{5, 121, 20, -1}, answer_case{5, 30, 0, -1}, answer_case{5, 30, 61, -1},
          answer_case{5, 30, 254, -1}, answer_case{6, 7, 8, 0}}) {
        SCOPED_TRACE(testing::Message() << c.limit << "," << c.heart << "," << c.keep);
        // The values are static, so they are set again before each case. None of the accepted
        // answers yields 7, 9000 or 13000, which makes a store that did not happen visible.
        p2p::agentd_heart_task::max_count_ = 7;
        p2p::agentd_heart_task::time_intervals_ = 9000;
        p2p::agentd_keepalive_task::time_intervals_ = 13000;
        std::string m = reply(400, bytes({c.limit, c.heart, c.keep}));
        EXPECT_EQ(decoder.decode(nullptr, &m), c.result);
        bool const stored = c.result == 0;
        EXPECT_EQ(p2p::agentd_heart_task::max_count_, stored ? c.limit : 7);
        EXPECT_EQ(p2p::agentd_heart_task::time_intervals_, stored ? c.heart * 1000 : 9000);
        // 255 is accepted but leaves the keepalive interval alone: after 5, 120, 255 the heartbeat
        // interval is 120000 ms and the keepalive one still 13000.
        EXPECT_EQ(p2p::agentd_keepalive_task::time_intervals_, stored && c.keep != 255 ? c.keep * 1000 : 13000);
        EXPECT_EQ(task.get_task_type(), p2p::agentd_task_login);
    }
}

TEST(AgentdCodec, RedirectStoresTheServerAndMarksAPlainLoginOnly) {
    reset_client_statics();
    p2p::agentd_task_manager manager;
    p2p::agentd_login_task task(&manager, 0);
    p2p::agentd_login_decoder decoder(&task);
    struct redirect_case {
        int type_before;
        char const* ip;
        int port;
        int type_after;
    };
    // Both cases use one task and one store, so the second also shows that a later redirect
    // overwrites the server at key 0.
    for (redirect_case const c : {redirect_case{p2p::agentd_task_login, "10.9.8.7", 8001, p2p::agentd_task_redirected},
                                  redirect_case{p2p::agentd_task_redirected, "10.9.8.6", 8002,
                                                p2p::agentd_task_redirected}}) {
        task.set_task_type(c.type_before);
        std::uint32_t const ip = inet_addr(c.ip);
        std::uint16_t const port = htons(static_cast<std::uint16_t>(c.port));
        // The address is at bytes 16 to 19 and the port at 22 and 23. The 0xEE pair between them
        // would turn up as the port if it were read two bytes early.
        std::string m = reply(401, std::string(reinterpret_cast<char const*>(&ip), 4) + bytes({0xEE, 0xEE}) +
                                       std::string(reinterpret_cast<char const*>(&port), 2));
        EXPECT_EQ(decoder.decode(nullptr, &m), 0);
        EXPECT_EQ(task.get_task_type(), c.type_after);
        sockaddr_in server{};
        ASSERT_EQ(p2p::g_agentd_info.get_content_by_key(0, server), 0);
        EXPECT_EQ(server.sin_family, AF_INET);
        EXPECT_EQ(server.sin_addr.s_addr, ip);
        EXPECT_EQ(server.sin_port, port);
    }
}

TEST(AgentdCodec, HeartbeatAndProxyAnswers) {
    p2p::agentd_heart_decoder heart;
    p2p::agentd_proxy_decoder proxy;
    // The status is the 16-bit number at bytes 18 and 19, and only 1 fails. 256 is sent as 1, 0,
    // which would look like 1 if the bytes were read in the wrong order.
    for (auto const& [status, result] : {std::pair{0, 0}, std::pair{1, -1}, std::pair{2, 0}, std::pair{256, 0}}) {
        std::string m = reply(417, bytes({0, 0, status >> 8, status & 0xFF, 0, 0, 0, 0}));
        EXPECT_EQ(heart.decode(nullptr, &m), result) << status;
    }
    // The outcome is in bytes 20 and 21: 1 gives fail type 3, 2 gives 4, and the other values
    // tried give 0.
    for (auto const& [outcome, fail_type] : {std::pair{1, 3}, std::pair{2, 4}, std::pair{7, 0}, std::pair{0, 0}}) {
        std::string m = reply(420, bytes({0, 0, 0, 101, 0, outcome}));
        EXPECT_EQ(proxy.decode(nullptr, &m), fail_type) << outcome;
    }
}

// The report's value text: version, public address, ms, result, transport, one, and the
// server address and port as stored, read as numbers.
TEST(AgentdCodec, LoginReportValue) {
    // The largest 32-bit time has to print as unsigned, not as -1.
    EXPECT_EQ(p2p::agentd_info_value("203.0.113.5", 2, 4294967295u, 1, 1, 0, 0), "1|203.0.113.5|4294967295|2|1|1|0|0");
    unsigned int ip = 0;
    unsigned short port = 0;
    std::memcpy(&ip, bytes({1, 2, 3, 4}).data(), 4);
    std::memcpy(&port, bytes({0x1F, 0x40}).data(), 2);
    EXPECT_EQ(p2p::agentd_info_value("0.0.0.0", 1, 25, 1, 2, ip, port),
              "1|0.0.0.0|25|1|2|1|" + std::to_string(4u << 24 | 3u << 16 | 2u << 8 | 1u) + "|" +
                  std::to_string(0x40 << 8 | 0x1F));
}
