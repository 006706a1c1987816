// The peer tracker codec: each command's length and scrambled span as the twin codec
// (own_server_codec.py, family "ptv") restores them, replies the twin scrambled, two
// replies in one buffer, damaged and foreign replies left unread, the scrambler's
// refusals at the message's bounds, and a golden login that pins the key table, the
// walk (key row 15 wraps at 120) and the login layout.
#include "ptv_fixture.hpp"

#include "libvelmora/utility/random.hpp"
#include "support/TempDir.hpp"

#include <cstring>
#include <tuple>

namespace ptv_test {
using proto = p2p::peer_tracker_visitor_proto;

namespace {

p2p::ptv_command_data command_of(std::uint32_t code, int entries = 0) {
    p2p::ptv_command_data cmd(code, 7, utility::peer_id("-KXC0000000000000001", 20));
    cmd.body.client.public_ip = net_ip("127.0.0.2");
    cmd.body.client.local_ip = net_ip("192.168.0.1");
    cmd.body.client.public_port = cmd.body.client.public_port2 = htons(6881);
    cmd.body.client.local_port = htons(6882);
    cmd.body.client.nat_type = 3;
    cmd.body.client.client_type = 1;
    cmd.body.client.device_ip = net_ip("10.0.0.1");
    cmd.body.client.location = 86;
    cmd.body.count = static_cast<std::uint32_t>(entries);
    for (int i = 0; i < entries; ++i) {
        if (code == p2p::ptv::cmd_report)
            cmd.payload += p2p::task_info{ih(char('a' + i)), static_cast<std::uint16_t>(500 + i)}.toString();
        else
            cmd.payload += ih(char('a' + i));
    }
    return cmd;
}

std::string encode(p2p::ptv_command_data const& cmd) {
    std::string out;
    EXPECT_EQ(proto::ptv_protocol_encode(cmd, out), 0);
    return out;
}

bytes from_hex(std::string const& hex) {
    bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs the twin codec over records (2-byte big-endian length, bytes).
std::string twin(char const* action, std::vector<std::string> const& messages) {
    support::TempDir dir;
    std::string in;
    for (auto const& m : messages) in += u16(static_cast<std::uint16_t>(m.size())) + m;
    std::ofstream(dir.file("in"), std::ios::binary) << in;
    support::ChildProcess python({"/usr/bin/python3", "-B", support::pythonStandInScript("own_server_codec.py"), action,
                                  "ptv", dir.file("in"), dir.file("out")});
    EXPECT_TRUE(support::waitForFile(dir.file("out"), python, std::chrono::minutes(2))) << action;
    std::ifstream f(dir.file("out"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

}  // namespace

// Each command as the twin restores it: total length, base length (the span that is
// scrambled and check-summed), and what travels plain.
TEST(PtvCodec, CommandsAsTheTwinRestoresThem) {
    struct shape {
        char const* name;
        std::uint32_t code;
        int entries;
        std::size_t min_len, max_len;
        int base;
    };
    const shape shapes[] = {
        {"login", p2p::ptv::cmd_login, 0, 60, 67, 60},
        {"heartbeat", p2p::ptv::cmd_heartbeat, 0, 36, 43, 36},
        {"logout", p2p::ptv::cmd_logout, 0, 36, 43, 36},
        {"report of 3", p2p::ptv::cmd_report, 3, 112, 112, 16},
        {"remove of 3", p2p::ptv::cmd_remove, 3, 100, 100, 40},
    };
    std::vector<std::string> wire, clear;
    std::vector<shape> order;
    for (auto const& s : shapes) {
        for (int round = 0; round < 40; ++round) {
            const std::string m = encode(command_of(s.code, s.entries));
            SCOPED_TRACE(s.name);
            ASSERT_GE(m.size(), s.min_len);
            ASSERT_LE(m.size(), s.max_len);
            EXPECT_EQ(p2p::ptv::getlen(reinterpret_cast<unsigned char const*>(m.data())), m.size());
            // Past the base length the bytes travel as they are.
            std::string restored = m;
            ASSERT_EQ(p2p::ptv::decrypt(reinterpret_cast<unsigned char*>(restored.data()), int(m.size())), s.base);
            EXPECT_EQ(restored.substr(std::size_t(s.base)), m.substr(std::size_t(s.base)));
            wire.push_back(m);
            clear.push_back(restored);
            order.push_back(s);
        }
    }
    const std::string out = twin("restore", wire);
    std::size_t at = 0;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        SCOPED_TRACE(order[i].name);
        const auto result = static_cast<std::int16_t>(be16(out, at));
        const std::size_t n = be16(out, at + 2);
        ASSERT_EQ(n, wire[i].size());
        ASSERT_EQ(result, order[i].base);
        const std::string theirs = out.substr(at + 4, n);
        // Bytes 3 on agree (0-2 are the scrambler's and match by construction).
        EXPECT_EQ(theirs.substr(3), clear[i].substr(3));
        at += 4 + n;
    }
    // The report entry: info-hash, progress big-endian, two zero bytes.
    const std::string report = clear[static_cast<std::size_t>(3 * 40)];
    EXPECT_EQ(report.substr(40, 24), ih('a') + std::string("\x01\xF4\0\0", 4));
}

// Replies the twin scrambled decode to their fields; two in one buffer give the
// first's length and leave the second as it was; a reply whose check word or
// algorithm number is wrong, or that announces less than its body, is not taken.
TEST(PtvCodec, RepliesTwoInABufferAndDamagedOnes) {
    std::vector<std::string> clear_replies;
    auto clear_reply = [](std::uint16_t code, std::string const& body, std::uint16_t seq) {
        std::string m(16, '\0');
        p2p::encode_header(reinterpret_cast<unsigned char*>(m.data()), int(16 + body.size()), 0, code, seq, 1);
        return m + body;
    };
    clear_replies.push_back(clear_reply(135, u16(90) + u16(30) + u16(5), 3));
    clear_replies.push_back(clear_reply(114, std::string("\x7F\0\0\x06", 4) + u16(8080), 4));
    clear_replies.push_back(clear_reply(138, u32(5), 5));
    const std::string out = twin("scramble", clear_replies);
    std::vector<std::string> scrambled;
    for (std::size_t at = 0; at + 2 <= out.size();) {
        const std::size_t n = be16(out, at);
        scrambled.push_back(out.substr(at + 2, n));
        at += 2 + n;
    }
    ASSERT_EQ(scrambled.size(), 3u);

    std::string buffer = scrambled[0] + scrambled[1];
    p2p::ptv_command_data r;
    ASSERT_EQ(proto::ptv_protocol_decode(r, buffer), 22);
    EXPECT_EQ(r.type, 135u);
    EXPECT_EQ(r.sequence, 3);
    EXPECT_EQ(r.body.heartbeat.reply_timeout, 90);
    EXPECT_EQ(r.body.heartbeat.heartbeat_period, 30);
    EXPECT_EQ(r.body.heartbeat.spare, 5);
    EXPECT_EQ(buffer.substr(22), scrambled[1]);
    buffer.erase(0, 22);
    ASSERT_EQ(proto::ptv_protocol_decode(r, buffer), 22);
    EXPECT_EQ(r.type, 114u);
    EXPECT_EQ(r.body.ip, net_ip("127.0.0.6"));
    EXPECT_EQ(r.body.port, 8080);
    std::string count = scrambled[2];
    ASSERT_EQ(proto::ptv_protocol_decode(r, count), 20);
    EXPECT_EQ(r.body.count, 5u);

    // Cut short: nothing yet.
    std::string cut = scrambled[2].substr(0, 19);
    EXPECT_EQ(proto::ptv_protocol_decode(r, cut), -1);
    std::string tiny = scrambled[2].substr(0, 7);
    EXPECT_EQ(proto::ptv_protocol_decode(r, tiny), -1);
    // One bit of the scrambled part flipped, another algorithm number: not taken.
    for (std::size_t at = 4; at < 20; ++at) {
        std::string damaged = scrambled[2];
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        p2p::ptv_command_data d;
        EXPECT_LT(proto::ptv_protocol_decode(d, damaged), 0) << at;
        EXPECT_EQ(d.type, 0u) << at;
    }
    std::string foreign = scrambled[2];
    foreign[2] = static_cast<char>((foreign[2] & 0xF0) | 2);
    EXPECT_EQ(proto::ptv_protocol_decode(r, foreign), proto::rejected);
    // A 138 announcing 16 bytes has no count to read.
    const std::string short_count = reply(138, "");
    std::string padded = short_count + std::string(8, '\0');
    p2p::ptv_command_data s;
    EXPECT_EQ(proto::ptv_protocol_decode(s, padded), proto::rejected);
}

// The scrambler's answers at the bounds, on exactly sized heap buffers.
TEST(PtvCodec, ScramblerRefusals) {
    bytes m(40, 0x5A);
    p2p::encode_header(m.data(), 40, 0, 8, 1, 1);
    EXPECT_EQ(p2p::ptv::encrypt(m.data(), 0, 16), -1);
    // A base past the message: nothing past byte 3 read or written.
    bytes before = m;
    EXPECT_EQ(p2p::ptv::encrypt(m.data(), 40, 60), 0);
    EXPECT_EQ(bytes(m.begin() + 4, m.end()), bytes(before.begin() + 4, before.end()));
    ASSERT_EQ(p2p::ptv::encrypt(m.data(), 40, 40), 40);
    bytes header(m.begin(), m.begin() + 15);
    EXPECT_EQ(p2p::ptv::decrypt(header.data(), 15), -1);
    bytes cut(m.begin(), m.begin() + 39);
    EXPECT_EQ(p2p::ptv::decrypt(cut.data(), 39), -1);
    bytes flipped = m;
    flipped[30] ^= 0x80;
    EXPECT_EQ(p2p::ptv::decrypt(flipped.data(), 40), 0);
    EXPECT_EQ(p2p::ptv::decrypt(m.data(), 40), 40);
    EXPECT_EQ(p2p::ptv::get_random_data(12).size(), 8u);
    EXPECT_EQ(p2p::ptv::get_random_data(3).size(), 3u);
}

// A login with random word 0x1234 and key rows 5 and 15 (15 starts at key offset 120:
// one group there, then the walk goes back to 0) equals what the twin codec makes of
// the same login, field by field as the layout gives them.
TEST(PtvCodec, GoldenLoginPinsTableWalkAndLayout) {
    std::string encoded = encode(command_of(p2p::ptv::cmd_login));
    bytes clear(encoded.begin(), encoded.end());
    ASSERT_EQ(p2p::ptv::decrypt(clear.data(), int(clear.size())), 60);
    clear.resize(60);
    clear[4] = clear[5] = clear[6] = 0;
    clear[7] = 60;  // no tail
    const std::pair<int, char const*> golden[] = {
        {5, "341251565e2beacfcb581c50ef3e98a60a8b00330591a892ba813523f6b678ee04799a84b6da1cbed79471102eb8b66ff1c4e639214465a9"
            "0914edf0"},
        {15, "3412f1d5dd791c88da2224533316df69448b99585af217215e1d4054114d3525eb1af4f119392a64be2458056d9013e044cae9f2c15f1c"
             "50b93918a4"},
    };
    for (auto const& [row, hex] : golden) {
        bytes m = clear;
        m[0] = 0x34;  // r = 0x1234, little-endian
        m[1] = 0x12;
        m[2] = static_cast<unsigned char>(row << 4 | 1);
        m[3] = 60;
        p2p::ptv::check_sum(reinterpret_cast<unsigned short*>(m.data()), 60);
        m[3] = static_cast<unsigned char>(60 ^ p2p::ptv::ptv_secret_key[8 * row]);
        p2p::ptv::xxcrypt(m.data(), 60);
        EXPECT_EQ(m, from_hex(hex)) << row;
    }
}

}  // namespace ptv_test
