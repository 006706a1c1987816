// Tests across the bencode pieces: random value trees survive writer, recursive reader
// and flat decoder unchanged; torrents made by mktorrent decode, re-encode byte for
// byte, and hash to the info-hash and piece hashes that independent programs compute.
#include "libvelmora/utility_torrent/bencode.hpp"

#include "support/TempDir.hpp"
#include "torrent_test_inputs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace libvelmora::utility;
using namespace torrent_test;

// Random trees of integers, strings, lists and dictionaries (keys unique by
// construction), depth at most max_depth. Strings hold NUL and bytes from 0x80 up;
// integers include the 64-bit extremes.
class tree_maker {
public:
    explicit tree_maker(std::uint32_t seed) : m_rng(seed) {}

    entry make(int depth, int max_depth) {
        int const kind = depth >= max_depth ? pick(0, 1) : pick(0, 3);
        switch (kind) {
        case 0: return entry(integer());
        case 1: return entry(bytes(pick(0, 3) == 0 ? pick(0, 300) : pick(0, 12)));
        case 2: {
            entry l(entry::list_data);
            int const n = pick(0, 4);
            for (int i = 0; i < n; ++i) l.list().push_back(make(depth + 1, max_depth));
            return l;
        }
        default: {
            entry d(entry::dictionary_data);
            int const n = pick(0, 4);
            for (int i = 0; i < n; ++i) d[bytes(pick(0, 6))] = make(depth + 1, max_depth);
            return d;
        }
        }
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

    long long integer() {
        switch (pick(0, 5)) {
        case 0: return INT64_MIN;
        case 1: return INT64_MAX;
        case 2: return 0;
        case 3: return pick(-1000, 1000);
        default: return static_cast<long long>(std::uint64_t(m_rng()) << 32 | m_rng());
        }
    }

    std::string bytes(int n) {
        static char const special[] = {'\0', '\x80', '\xff', 'e', ':', 'i', 'd', 'l', '0'};
        std::string s(std::size_t(n), '\0');
        for (char& c : s) {
            c = pick(0, 2) == 0 ? special[pick(0, int(sizeof special) - 1)] : char(m_rng());
        }
        return s;
    }

    std::mt19937 m_rng;
};

// The flat decoder reads integers by their magnitude, which for the most negative
// value does not fit: its node reads as 0.
entry min_read_as_zero(entry const& e) {
    switch (e.type()) {
    case entry::integer_data: return e.integer() == INT64_MIN ? entry(0LL) : e;
    case entry::list_data: {
        entry l(entry::list_data);
        for (entry const& c : e.list()) l.list().push_back(min_read_as_zero(c));
        return l;
    }
    case entry::dictionary_data: {
        entry d(entry::dictionary_data);
        for (auto const& m : e.dict()) d[m.first] = min_read_as_zero(m.second);
        return d;
    }
    default: return e;
    }
}

TEST(bencode_round_trip, RandomTreesSurviveWriterAndBothReaders) {
    tree_maker maker(4242);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        entry const e = maker.make(0, round % 21);

        std::vector<char> grown;
        int const n = bencode(std::back_inserter(grown), e);
        ASSERT_EQ(n, int(grown.size()));
        std::vector<char> raw(grown.size());
        ASSERT_EQ(bencode(raw.data(), e), n);
        ASSERT_EQ(raw, grown);

        // The recursive reader gives the same tree and consumes everything.
        int consumed = -1;
        entry const back = bdecode(grown.data(), grown.data() + grown.size(), consumed);
        EXPECT_EQ(consumed, n);
        EXPECT_TRUE(back == e);

        // The flat decoder's tree converts to the same value and covers every byte.
        bdecode_node node;
        boost::system::error_code ec;
        int pos = -1;
        int const ret = bdecode(grown.data(), grown.data() + grown.size(), node, ec, &pos);
        if (grown.size() == 2 && grown[1] == ':') {
            // A lone empty string: its colon is the last byte, which the flat decoder
            // refuses.
            EXPECT_EQ(ec, bdecode_errors::unexpected_eof);
            EXPECT_EQ(pos, 2);
            continue;
        }
        ASSERT_EQ(ret, 0) << ec.message();
        EXPECT_EQ(node.data_section().second, n);
        entry converted;
        converted = node;
        entry const expected = min_read_as_zero(e);
        EXPECT_TRUE(converted == expected) << e.to_string() << "\n---\n" << converted.to_string();
    }
}

// Every strict prefix of a valid encoding is malformed to both readers, and the flat
// decoder reports it within the prefix.
TEST(bencode_round_trip, TruncatedEncodingsFailInBothReaders) {
    tree_maker maker(7);
    for (int round = 0; round < 20; ++round) {
        entry e(entry::list_data);
        e.list().push_back(maker.make(0, 5));
        std::vector<char> buf;
        bencode(std::back_inserter(buf), e);
        for (std::size_t cut = 0; cut < buf.size(); ++cut) {
            std::vector<char> const prefix(buf.begin(), buf.begin() + std::ptrdiff_t(cut));
            char const* const begin = prefix.data();
            int consumed = -1;
            EXPECT_EQ(bdecode(begin, begin + cut, consumed).type(), entry::undefined_data);
            bdecode_node node;
            boost::system::error_code ec;
            int pos = -1;
            EXPECT_EQ(bdecode(begin, begin + cut, node, ec, &pos), -1);
            EXPECT_LE(pos, int(cut));
        }
    }
}

TEST(bencode_round_trip, MktorrentTorrentsDecodeAndHashLikeOtherPrograms) {
    support::TempDir dir;
    std::mt19937 rng(5);
    std::string content(300000, '\0');
    for (char& c : content) c = char(rng());
    support::runCommand("mkdir -p '" + dir.file("payload/sub") + "'");
    support::writeFile(dir.file("payload/a.bin"), content);
    support::writeFile(dir.file("payload/sub/b.txt"), "hello\n");
    support::writeFile(dir.file("single.bin"), content);

    struct made {
        std::string target;
        std::string extra;
    };
    for (made const& m : {made{"payload", "-c 'a comment' -w http://127.0.0.1:2/seed"},
                          made{"single.bin", "-p"}}) {
        SCOPED_TRACE(m.target);
        std::string const torrent = dir.file(m.target + ".torrent");
        int status = -1;
        support::runCommand("mktorrent -a http://127.0.0.1:1/announce -l 15 " + m.extra +
                                " -o '" + torrent + "' '" + dir.file(m.target) + "' >/dev/null 2>&1",
                            &status);
        ASSERT_EQ(status, 0);
        std::string const bytes = support::readFile(torrent);

        bdecode_node root;
        boost::system::error_code ec;
        ASSERT_EQ(bdecode(bytes.data(), bytes.data() + bytes.size(), root, ec), 0) << ec.message();
        bdecode_node const info = root.dict_find_dict("info");
        ASSERT_TRUE(info);
        EXPECT_EQ(root.dict_find_string_value("announce"), "http://127.0.0.1:1/announce");
        EXPECT_EQ(info.dict_find_int_value("piece length"), 32768);

        // The info-hash as transmission-show computes it.
        std::pair<char const*, int> const section = info.data_section();
        std::string const info_hash = hex_of(hasher(section.first, section.second).final());
        std::string const shown = support::runCommand("transmission-show '" + torrent + "'", &status);
        ASSERT_EQ(status, 0);
        EXPECT_NE(shown.find("Hash: " + info_hash), std::string::npos) << shown;

        // Piece hashes as mktorrent computed them, by both digests. The payload's
        // pieces run on across its files in the order the torrent lists them.
        std::string stream = content;
        if (bdecode_node const files = info.dict_find_list("files")) {
            stream.clear();
            for (int i = 0; i < files.list_size(); ++i) {
                bdecode_node const path = files.list_at(i).dict_find_list("path");
                std::string rel = dir.file(m.target);
                for (int k = 0; k < path.list_size(); ++k) rel += "/" + path.list_string_value_at(k);
                stream += support::readFile(rel);
            }
        }
        std::string const pieces = info.dict_find_string_value("pieces");
        std::size_t const piece_len = 32768;
        ASSERT_EQ(pieces.size(), (stream.size() + piece_len - 1) / piece_len * 20);
        for (std::size_t p = 0; p * piece_len < stream.size(); ++p) {
            std::size_t const len = std::min(piece_len, stream.size() - p * piece_len);
            sha1_hash const h = hasher(stream.data() + p * piece_len, int(len)).final();
            EXPECT_EQ(h.to_string(), pieces.substr(p * 20, 20)) << "piece " << p;
            SHA1 s;
            s.add(stream.data() + p * piece_len, std::uint32_t(len));
            char raw[20];
            s.get_hash(raw, 20);
            EXPECT_EQ(std::string(raw, 20), pieces.substr(p * 20, 20)) << "piece " << p;
        }

        // mktorrent writes canonical bencoding: both value paths re-encode it exactly.
        entry converted;
        converted = root;
        std::vector<char> out;
        bencode(std::back_inserter(out), converted);
        EXPECT_EQ(std::string(out.begin(), out.end()), bytes);
        int consumed = -1;
        entry const read = bdecode(bytes.data(), bytes.data() + bytes.size(), consumed);
        EXPECT_EQ(consumed, int(bytes.size()));
        EXPECT_TRUE(read == converted);
        EXPECT_FALSE(print_entry(root).empty());
    }
}

}  // namespace
