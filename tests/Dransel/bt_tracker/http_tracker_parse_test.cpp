// The HTTP tracker reply parser, peer entries, query escaping and the byte readers.
#include "libvelmora/bt_tracker/http_tracker_connection.hpp"

#include "libvelmora/bt_tracker/array_view.hpp"
#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bt = libvelmora::bt;
namespace errors = libvelmora::utility::errors;
using libvelmora::utility::sha1_hash;

namespace {

// Feeds literal bencoded replies to parse_tracker_response and compares the returned fields and
// the error code with fixed values. The parse helper passes the body as pointer and length, so
// zero bytes inside a reply survive, and it hands back the error through ec. Flags stay 0 for an
// announce reply; the scrape case passes 1 with the hash whose counts it wants. The last cases
// call the query escaping and the byte readers directly, without a reply around them.
bt::tracker_response parse(std::string const& body, boost::system::error_code& ec, int flags = 0,
                           sha1_hash const& ih = sha1_hash()) {
    return bt::parse_tracker_response(body.data(), int(body.size()), ec, flags, ih);
}

// The prefix counts bytes, zero bytes included: "t1" becomes "2:t1".
std::string str(std::string const& s) { return std::to_string(s.size()) + ":" + s; }

}  // namespace

TEST(BtTrackerParse, ErrorsOfTheReplyTable) {
    struct row {
        char const* name;
        std::string body;
        boost::system::error_code want;
        int interval;
    };
    // Bodies without an interval expect the default 1800; only the failure row carries one and
    // expects 600. The last two rows hold the same kinds of bad entry in opposite order: an
    // integer gives invalid_peer_dict, a dictionary without a port invalid_tracker_response.
    row const rows[] = {
        {"list body", "li1ee", errors::invalid_tracker_response, 1800},
        {"integer body", "i5e", errors::invalid_tracker_response, 1800},
        {"failure with interval", "d14:failure reason3:bad8:intervali600ee", errors::tracker_failure, 600},
        {"peer not a dictionary", "d5:peersli1eee", errors::invalid_peer_dict, 1800},
        {"peer without port", "d5:peersld2:ip9:127.0.0.1eee", errors::invalid_tracker_response, 1800},
        // Only invalid entries: the last one's error counts.
        {"two bad peers, last wins", "d5:peersli1ed2:ip1:xeee", errors::invalid_tracker_response, 1800},
        {"bad peers then not dict", "d5:peersld2:ip1:xei1eee", errors::invalid_peer_dict, 1800},
    };
    for (auto const& r : rows) {
        // A fresh code for each row keeps one row's error out of the next.
        boost::system::error_code ec;
        auto const resp = parse(r.body, ec);
        EXPECT_EQ(r.want, ec) << r.name;
        EXPECT_EQ(r.interval, resp.interval) << r.name;
    }
}

TEST(BtTrackerParse, BadBencodeKeepsTheDecoderError) {
    // In turn: nothing, an unclosed dictionary, a key without a value, an integer beyond 64 bits,
    // and a key "abc" whose dictionary value never ends.
    for (std::string const body : {"", "d", "d5:peers", "i99999999999999999999999e", "d3:abcd"}) {
        boost::system::error_code ec;
        parse(body, ec);
        EXPECT_TRUE(ec) << body;
        EXPECT_NE(ec, errors::tracker_failure) << body;
    }
}

TEST(BtTrackerParse, FailureReasonIsKeptWithItsIntervals) {
    boost::system::error_code ec;
    auto const r = parse("d14:failure reason6:no way8:intervali600e12:min intervali60e15:warning message1:we", ec);
    EXPECT_EQ(errors::tracker_failure, ec);
    EXPECT_EQ("no way", r.failure_reason);
    EXPECT_EQ(600, r.interval);
    EXPECT_EQ(60, r.min_interval);
}

TEST(BtTrackerParse, DefaultsAndCounts) {
    boost::system::error_code ec;
    // An empty dictionary is a valid reply. A count of -1 means the tracker gave none, which
    // differs from a reported 0.
    auto r = parse("de", ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(1800, r.interval);
    EXPECT_EQ(30, r.min_interval);
    EXPECT_EQ(-1, r.complete);
    EXPECT_EQ(-1, r.incomplete);
    EXPECT_EQ(-1, r.downloaded);

    r = parse("d8:completei3e10:downloadedi7e10:incompletei2e8:intervali0e12:min intervali0e10:tracker id2:t1e", ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(1800, r.interval);  // 0 means "not given"
    EXPECT_EQ(0, r.min_interval);
    EXPECT_EQ(3, r.complete);
    EXPECT_EQ(2, r.incomplete);
    EXPECT_EQ(7, r.downloaded);
    EXPECT_EQ("t1", r.tracker_id);
}

TEST(BtTrackerParse, CompactPeersIgnoreATrailingPart) {
    // 13 bytes: two whole entries and one stray byte.
    std::string const peers("\x7f\x00\x00\x02\x1a\xe1" "\x0a\x01\x02\x03\xff\xff" "\x01", 13);
    boost::system::error_code ec;
    auto const r = parse("d5:peers" + str(peers) + "e", ec);
    EXPECT_FALSE(ec);
    ASSERT_EQ(2u, r.compact_peers.size());
    // Address bytes keep the order of the reply, so 7f 00 00 02 is 127.0.0.2. The port has its
    // high byte first: 0x1a * 256 + 0xe1 = 6881.
    EXPECT_EQ(0x7f, r.compact_peers[0].ip[0]);
    EXPECT_EQ(2, r.compact_peers[0].ip[3]);
    EXPECT_EQ(6881, r.compact_peers[0].port);
    EXPECT_EQ(10, r.compact_peers[1].ip[0]);
    EXPECT_EQ(65535, r.compact_peers[1].port);
}

TEST(BtTrackerParse, DictionaryPeersKeepTheValidOnes) {
    std::string const pid(20, 'P');
    boost::system::error_code ec;
    auto const r = parse("d5:peersl"
                         "d2:ip9:peer.test7:peer id" + str(pid) + "4:porti70000ee"
                         "i5e"
                         "d2:ip3:::14:porti1eee"
                         "e",
                         ec);
    // The integer between the two dictionaries is dropped without an error, because valid entries
    // remain.
    EXPECT_FALSE(ec);
    ASSERT_EQ(2u, r.peers.size());
    EXPECT_EQ("peer.test", r.peers[0].ip);
    EXPECT_EQ(std::string(pid), std::string(r.peers[0].peer_id));
    // Only the low 16 bits of the port are kept: 70000 - 65536 = 4464.
    EXPECT_EQ(70000 & 0xffff, r.peers[0].port);
    // No 20-byte "peer id": the default id.
    EXPECT_EQ(std::string(libvelmora::utility::peer_id(false, false)), std::string(r.peers[1].peer_id));
}

TEST(BtTrackerParse, ExternalIpOnlyWhenFourBytes) {
    boost::system::error_code ec;
    // The explicit length 22 keeps the two zero bytes. The literal is split before "e", which
    // would otherwise be read as another digit of the \x01 escape.
    auto r = parse(std::string("d11:external ip4:\x0a\x00\x00\x01" "e", 22), ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ("10.0.0.1", r.external_ip.to_string());
    r = parse("d11:external ip16:" + std::string(16, '\x01') + "e", ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(r.external_ip.is_unspecified());
}

TEST(BtTrackerParse, Scrape) {
    sha1_hash ih;
    // The bytes run from 0 to 247, so the key under "files" contains a zero byte and non-ASCII
    // bytes and has to be matched raw.
    for (int i = 0; i < 20; ++i) ih[i] = static_cast<unsigned char>(i * 13);
    std::string const key = ih.to_string();
    boost::system::error_code ec;
    auto r = parse("d5:filesd" + str(key) + "d8:completei5e10:incompletei1e10:downloadedi9eeee", ec, 1, ih);
    EXPECT_FALSE(ec);
    EXPECT_EQ(5, r.complete);
    EXPECT_EQ(1, r.incomplete);
    EXPECT_EQ(9, r.downloaded);
    EXPECT_EQ(-1, r.downloaders);

    // A "files" dictionary without our hash and a reply without "files" give different errors.
    parse("d5:filesd" + str(std::string(20, 'x')) + "deee", ec, 1, ih);
    EXPECT_EQ(errors::invalid_hash_entry, ec);
    ec.clear();
    parse("d5:peers0:e", ec, 1, ih);
    EXPECT_EQ(errors::invalid_files_entry, ec);
}

TEST(BtTrackerParse, EscapeString) {
    // 0x2d is a plain "-" and stays. The split after \xff keeps the "a" from joining the hex
    // escape.
    std::string const bytes("\x00\x2d\xff" "aZ9-_!.~*()%+ /", 18);
    EXPECT_EQ("%00-%ffaZ9-_!.~*()%25%2b%20%2f", bt::escape_string(bytes.data(), int(bytes.size())));
}

TEST(BtTrackerParse, ByteReaders) {
    char const bytes[] = {'\x80', '\x00', '\x00', '\x01', '\x7f', '\x00', '\x00', '\x02', '\x1a', '\xe1'};
    bt::array_view<char const> view(bytes, 10);
    // The set top bit must come out as the sign. The reader also shortens the view it is given,
    // from 10 bytes to 6.
    EXPECT_EQ(std::int32_t(0x80000001u), bt::detail::read_int32(view));
    EXPECT_EQ(6, view.size());
    char const* p = view.data();
    EXPECT_EQ("127.0.0.2", bt::detail::read_v4_address(p).to_string());
    EXPECT_EQ(6881, bt::detail::read_uint16(p));
    EXPECT_EQ(bytes + 10, p);
    // The pointer reads moved only p, so the view still has 6 bytes and nothing is left after
    // cutting them.
    EXPECT_EQ(0, view.cut_first(6).size());
}
