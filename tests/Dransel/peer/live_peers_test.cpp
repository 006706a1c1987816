// The BitTorrent codec against real peers: an aria2c and a transmission-daemon seeder
// on their own loopback addresses answer our handshake; their handshake, bitfield and
// extended handshake are decoded the way the TCP transport does it.
#include "libvelmora/peer/bt_protocol.hpp"

#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"
#include "support/BtSeeders.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

using libvelmora::peer::bt_handshake;
using libvelmora::peer::bt_protocol;
using libvelmora::peer::peer_node;

// A blocking IPv4 TCP client that owns its descriptor, so the early returns in talk_to close the
// connection. The constructor doesn't throw on a failed connect; the caller has to ask connected()
// before sending.
class Socket {
public:
    Socket(std::string const& address, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool send_all(std::string const& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            // send may take fewer bytes than asked, hence the loop from `at`. MSG_NOSIGNAL turns a
            // connection closed by the seeder into an error return instead of a SIGPIPE that would
            // end the test process.
            ssize_t const n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Appends what arrives within `wait`; false on end of stream or error.
    bool receive(std::string& into, std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        // Running out of time is not a failure: the result is true with `into` unchanged, and the
        // caller's own deadline decides when to give up.
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
        char buf[16384];
        ssize_t const n = ::recv(fd_, buf, sizeof buf, 0);
        // recv returns 0 when the seeder has closed its side, and that is reported like an error.
        if (n <= 0) return false;
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// What one conversation produced. `failure` stays empty when the time limit passes, so an empty
// text alone doesn't mean success; expect_seeder_answer also checks the flags.
struct Answer {
    bool handshake = false;
    std::string handshake_bytes;
    std::string bitfield;
    bool have_bitfield = false;
    std::string extended_handshake;
    bool have_extended = false;
    int keep_alives = 0;
    std::string failure;
};

// Handshakes with the seeder and decodes until its bitfield and extended handshake
// have arrived (at most 20 s).
Answer talk_to(std::string const& address, int port, support::TestTorrent const& torrent) {
    Answer answer;
    Socket s(address, port);
    if (!s.connected()) {
        answer.failure = "connect failed";
        return answer;
    }
    bt_protocol codec;
    std::string const peer_id = "-KX0001-w01livepeer1";
    bt_handshake const shake(torrent.infoHash().data(), 20, peer_id.data(), 20);
    // Type 10 is the handshake message.
    peer_node out(10);
    // The node takes over the buffer and frees it, so the record is copied to a new[] array rather
    // than attached from inside `shake`.
    char* record = new char[68];
    std::memcpy(record, shake.data(), 68);
    out.attach_payload(record, 68);
    int len = 0;
    // The first call, with a null buffer, asks for the frame length; the second writes into a
    // buffer of that size and must return 68.
    codec.encode_protocol(out, nullptr, len);
    std::string frame(len, '\0');
    if (codec.encode_protocol(out, frame.data(), len) != 68 || !s.send_all(frame)) {
        answer.failure = "send failed";
        return answer;
    }

    // Holds what has arrived and is not decoded yet. One read may bring the handshake together
    // with the start of later frames, so what is left over must survive from one pass to the next.
    std::string buffer;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && !(answer.have_bitfield && answer.have_extended)) {
        // The 200 ms wait keeps a silent seeder from blocking the check of the 20 s limit.
        if (!s.receive(buffer, std::chrono::milliseconds(200))) {
            answer.failure = "the peer closed the connection after " + std::to_string(buffer.size()) +
                             " more bytes (handshake " + (answer.handshake ? "read" : "not read") + ")";
            break;
        }
        if (!answer.handshake) {
            if (buffer.size() < 68) continue;
            // The transport's handshake step: exactly 68 bytes, result ignored.
            if (codec.is_handshake(buffer.data(), static_cast<unsigned>(buffer.size())) != 0) {
                answer.failure = "no handshake";
                break;
            }
            peer_node node(-1);
            // The result is ignored because decoding a handshake returns -2 even though it fills
            // the node; the type and payload length tell whether it worked.
            codec.decode_protocol(node, buffer.data(), 68);
            answer.handshake = node.type == 10 && node.payload_len == 68;
            if (answer.handshake) answer.handshake_bytes.assign(node.payload, 68);
            buffer.erase(0, 68);
        }
        // One read can hold several frames, so decoding goes on until -1 asks for more bytes. -2
        // means a malformed frame, and a positive result is the number of bytes to drop from the
        // buffer.
        for (;;) {
            peer_node node(-1);
            int const r = codec.decode_protocol(node, buffer.data(), static_cast<unsigned>(buffer.size()));
            if (r == -1) break;
            if (r == -2) {
                answer.failure = "malformed frame";
                return answer;
            }
            // A keep-alive is the bare 4-byte length field, so it leaves the type at its initial
            // -1.
            if (node.type == -1 && r == 4) ++answer.keep_alives;
            if (node.type == 5) {
                answer.have_bitfield = true;
                // The payload pointer may be null, which std::string::assign must not be given.
                answer.bitfield.assign(node.payload ? node.payload : "", node.payload_len);
            }
            // Message 20 with extended id 0 is the extended handshake; other extended ids carry
            // messages of single extensions and are skipped.
            if (node.type == 20 && node.ext_id() == 0) {
                answer.have_extended = true;
                answer.extended_handshake.assign(node.payload ? node.payload : "", node.payload_len);
            }
            buffer.erase(0, r);
        }
    }
    return answer;
}

// The ASSERT macros leave this function but not the calling test, which therefore goes on to its
// HasFailure check and can add the seeder's log.
void expect_seeder_answer(Answer const& a, support::TestTorrent const& torrent) {
    ASSERT_TRUE(a.failure.empty()) << a.failure;
    ASSERT_TRUE(a.handshake);
    bt_handshake const theirs(a.handshake_bytes.data(), 68);
    EXPECT_TRUE(theirs.is_bt_protocol());
    EXPECT_EQ(std::string(theirs.info_hash(), 20), torrent.infoHash());
    EXPECT_TRUE(theirs.is_enable_LTEP());

    ASSERT_TRUE(a.have_bitfield);
    std::size_t const pieces = torrent.pieceCount();
    // One bit per piece, rounded up to whole bytes: 10 pieces take (10 + 7) / 8 = 2 bytes.
    ASSERT_EQ(a.bitfield.size(), (pieces + 7) / 8);
    // The highest bit of a byte comes first: piece 0 is 0x80 of byte 0 and piece 9 is 0x40 of byte
    // 1. A complete seeder has them all set.
    for (std::size_t i = 0; i < pieces; ++i)
        EXPECT_TRUE(static_cast<unsigned char>(a.bitfield[i / 8]) & (0x80 >> (i % 8))) << "piece " << i;
    // With 10 pieces, bits 10 to 15 belong to no piece and must be zero.
    for (std::size_t i = pieces; i < a.bitfield.size() * 8; ++i)
        EXPECT_FALSE(static_cast<unsigned char>(a.bitfield[i / 8]) & (0x80 >> (i % 8))) << "spare bit " << i;

    ASSERT_TRUE(a.have_extended);
    libvelmora::utility::bdecode_node dict;
    boost::system::error_code ec;
    std::string const& body = a.extended_handshake;
    ASSERT_EQ(libvelmora::utility::bdecode(body.data(), body.data() + body.size(), dict, ec, nullptr, 100, 1000000), 0)
        << ec.message();
    EXPECT_EQ(dict.type(), libvelmora::utility::bdecode_node::dict_t);
    // "m" is the dictionary in which a peer maps extension names to its message ids.
    EXPECT_TRUE(dict.dict_find_dict("m"));
}

TEST(peer_codec_live, Aria2SeederAnswersOurHandshake) {
    support::TestTorrent const torrent;
    // 10 is not a multiple of 8, without which the spare-bit loop would have nothing to look at.
    ASSERT_EQ(torrent.pieceCount(), 10u);  // spare bits in the last bitfield byte
    support::Aria2Seeder const seeder(torrent, "127.0.0.2");
    Answer const a = talk_to(seeder.address(), seeder.port(), torrent);
    expect_seeder_answer(a, torrent);
    if (::testing::Test::HasFailure()) ADD_FAILURE() << seeder.log();
}

TEST(peer_codec_live, TransmissionSeederAnswersOurHandshake) {
    support::TestTorrent const torrent;
    support::TransmissionSeeder const seeder(torrent, "127.0.0.3");
    Answer const a = talk_to(seeder.address(), seeder.port(), torrent);
    expect_seeder_answer(a, torrent);
    if (::testing::Test::HasFailure()) ADD_FAILURE() << seeder.log();
}

}  // namespace
