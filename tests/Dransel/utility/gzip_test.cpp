// Tests of the gzip decoder and the raw DEFLATE decoder under it. zlib serves as
// an independent encoder (all levels and strategies, so stored, fixed and dynamic
// blocks) and as the oracle for damaged streams; /usr/bin/gzip makes real members
// with a file name; hand-written bit streams reach every format error.
#include "libvelmora/utility/gzip.hpp"

#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility/puff.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace utility = libvelmora::utility;
using boost::system::error_code;

constexpr int big_limit = 64 << 20;

// ---- zlib as encoder and oracle ------------------------------------------------

// windowBits 31: a gzip member; -15: raw DEFLATE.
std::string zlib_deflate(std::string const& data, int level, int strategy = Z_DEFAULT_STRATEGY,
                         int window_bits = 31, gz_header* head = nullptr) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
    if (head != nullptr) {
        EXPECT_EQ(deflateSetHeader(&zs, head), Z_OK);
    }
    std::string out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        std::size_t const have = out.size();
        out.resize(have + 4096 + data.size() / 2);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
        zs.avail_out = static_cast<uInt>(out.size() - have);
        rc = deflate(&zs, Z_FINISH);
        EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) << rc;
        out.resize(out.size() - zs.avail_out);
    }
    deflateEnd(&zs);
    return out;
}

// Makes many gzip members with varied settings, keeping one zlib stream per window
// and memory size (reset between members) so the set-up is paid once.
class member_maker {
public:
    ~member_maker() {
        for (auto& [key, zs] : streams_) deflateEnd(&zs);
    }

    std::string make(std::string const& data, int level, int strategy, int window_bits, int mem_level) {
        auto [it, fresh] = streams_.try_emplace({window_bits, mem_level});
        z_stream& zs = it->second;
        if (fresh) {
            EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, window_bits, mem_level, strategy), Z_OK);
        } else {
            EXPECT_EQ(deflateReset(&zs), Z_OK);
            EXPECT_EQ(deflateParams(&zs, level, strategy), Z_OK);
        }
        std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = static_cast<uInt>(data.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        out.resize(out.size() - zs.avail_out);
        return out;
    }

private:
    std::map<std::pair<int, int>, z_stream> streams_;
};

struct oracle_result {
    int status;  // Z_STREAM_END, Z_DATA_ERROR, or Z_BUF_ERROR when the input ran out
    std::string out;
};

// Raw inflate of a whole DEFLATE stream, output collected in steps.
oracle_result zlib_inflate_raw(unsigned char const* data, std::size_t size) {
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    oracle_result r{Z_OK, {}};
    char chunk[16384];
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        int const rc = inflate(&zs, Z_NO_FLUSH);
        r.out.append(chunk, sizeof chunk - zs.avail_out);
        if (rc == Z_STREAM_END || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_NEED_DICT) {
            r.status = rc;
            break;
        }
        if (rc == Z_BUF_ERROR || (zs.avail_in == 0 && zs.avail_out != 0)) {
            r.status = Z_BUF_ERROR;
            break;
        }
    }
    inflateEnd(&zs);
    return r;
}

// ---- helpers ---------------------------------------------------------------------

struct decoded {
    error_code ec;
    std::vector<char> out;
};

// Decodes from an exact-size heap copy so any read past the member is caught.
decoded inflate(std::string const& member, int limit = big_limit) {
    std::vector<char> const input(member.begin(), member.end());
    decoded d;
    utility::inflate_gzip(input.data(), static_cast<int>(input.size()), d.out, limit, d.ec);
    return d;
}

std::string as_string(std::vector<char> const& v) { return std::string(v.begin(), v.end()); }

// Inputs of several kinds: noise (stored blocks at higher levels), text with
// repeats (dynamic blocks), tiny inputs (fixed blocks), long runs (overlapping
// copies at distance 1).
std::string random_input(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 99);
    int const roll = pick(rng);
    std::size_t size = roll < 90 ? std::uniform_int_distribution<std::size_t>(0, 1500)(rng)
                                 : std::uniform_int_distribution<std::size_t>(1500, 9000)(rng);
    std::string s;
    s.reserve(size);
    switch (pick(rng) % 4) {
        case 0:
            while (s.size() < size) s.push_back(static_cast<char>(rng()));
            break;
        case 1: {
            static char const* const words[] = {"torrent ", "peer ", "piece ", "hash ", "tracker ", "\n", "0123 "};
            while (s.size() < size) s += words[rng() % 7];
            s.resize(size);
            break;
        }
        case 2:
            while (s.size() < size) s.append(1 + rng() % 300, static_cast<char>('a' + rng() % 3));
            s.resize(size);
            break;
        default:
            s.resize(size % 40);
            for (char& c : s) c = static_cast<char>(rng());
            break;
    }
    return s;
}

// Writes a DEFLATE bit stream: numbers least significant bit first, Huffman codes
// most significant bit first (RFC 1951, 3.1.1).
struct bit_writer {
    std::string bytes;
    int bits = 0;
    void put(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (bits % 8 == 0) bytes.push_back(0);
            bytes.back() = static_cast<char>(bytes.back() | (((value >> i) & 1u) << (bits % 8)));
            ++bits;
        }
    }
    void code(std::uint32_t value, int len) {
        for (int i = len - 1; i >= 0; --i) put((value >> i) & 1u, 1);
    }
};

std::string const plain_header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);

// Dynamic block header: HLIT, HDIST, then code-length code lengths given by
// symbol, written in the transmission order.
void dynamic_header(bit_writer& w, int nlen, int ndist, std::vector<std::pair<int, int>> const& cl_lengths) {
    static int const order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int lengths[19] = {};
    int ncode = 4;
    for (auto [symbol, len] : cl_lengths) {
        lengths[symbol] = len;
        for (int i = 0; i < 19; ++i) {
            if (order[i] == symbol) ncode = std::max(ncode, i + 1);
        }
    }
    w.put(1, 1);  // final
    w.put(2, 2);  // dynamic
    w.put(static_cast<std::uint32_t>(nlen - 257), 5);
    w.put(static_cast<std::uint32_t>(ndist - 1), 5);
    w.put(static_cast<std::uint32_t>(ncode - 4), 4);
    for (int i = 0; i < ncode; ++i) w.put(static_cast<std::uint32_t>(lengths[order[i]]), 3);
}

// ---- oracle tests ----------------------------------------------------------------

TEST(InflateGzip, MatchesZlibOnRandomInputsAtEveryLevel) {
    std::mt19937 rng(20240601);
    int const strategies[] = {Z_DEFAULT_STRATEGY, Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    int first_block_type[4] = {};
    member_maker maker;
    for (int i = 0; i < 10000; ++i) {
        std::string const input = random_input(rng);
        int const level = i % 10;
        int const strategy = strategies[rng() % 6];
        // Smaller windows and hash tables vary the encoder's choices.
        int const window_bits = 16 + 9 + static_cast<int>(rng() % 7);
        int const mem_level = 1 + static_cast<int>(rng() % 8);
        std::string const member = maker.make(input, level, strategy, window_bits, mem_level);
        ++first_block_type[(static_cast<unsigned char>(member[10]) >> 1) & 3];

        decoded const d = inflate(member);
        ASSERT_FALSE(d.ec) << "sample " << i << ": " << d.ec.message();
        ASSERT_EQ(as_string(d.out), input) << "sample " << i << " level " << level;
    }
    EXPECT_GT(first_block_type[0], 500);  // stored
    EXPECT_GT(first_block_type[1], 500);  // fixed
    EXPECT_GT(first_block_type[2], 500);  // dynamic
    EXPECT_EQ(first_block_type[3], 0);
}

// Damaged streams: whenever zlib decodes one to its end, so must we, with the same
// bytes; when zlib runs out of input, we report the data did not terminate.
TEST(InflateGzip, AgreesWithZlibOnDamagedStreams) {
    std::mt19937 rng(77);
    int agreed_ok = 0;
    int agreed_cut = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string member = zlib_deflate(random_input(rng), 1 + i % 9, i % 7 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY);
        std::size_t const body = member.size() - 8 - 10;
        if (body < 2) continue;
        for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) {
            member[10 + rng() % body] ^= static_cast<char>(1 << (rng() % 8));
        }
        if (rng() % 4 == 0) member.resize(10 + rng() % body);  // also cut some

        auto const* raw = reinterpret_cast<unsigned char const*>(member.data()) + 10;
        oracle_result const oracle = zlib_inflate_raw(raw, member.size() - 10);
        decoded const d = inflate(member);
        if (oracle.status == Z_STREAM_END) {
            ASSERT_FALSE(d.ec) << "sample " << i << ": " << d.ec.message();
            ASSERT_EQ(as_string(d.out), oracle.out) << "sample " << i;
            ++agreed_ok;
        } else if (oracle.status == Z_BUF_ERROR) {
            // zlib takes a code without any symbol and fails only when it decodes
            // with it, so a cut stream then ends in "needs more input"; here an
            // empty code-length or literal/length code is refused at once.
            if (d.ec != utility::gzip_errors::code_lengths_codes_incomplete &&
                d.ec != utility::gzip_errors::invalid_literal_length_code_lengths) {
                ASSERT_EQ(d.ec, utility::gzip_errors::data_did_not_terminate)
                    << "sample " << i << ": " << d.ec.message();
                ++agreed_cut;
            }
        } else {
            // zlib refuses some streams this decoder accepts (a missing end-of-block
            // code, a lone code longer than one bit); only require a clean answer.
            ASSERT_TRUE(!d.ec || d.ec.category() == utility::get_gzip_category()) << d.ec.message();
        }
    }
    EXPECT_GT(agreed_ok, 50);
    EXPECT_GT(agreed_cut, 50);
}

TEST(InflateGzip, GzipProgramMemberWithFileName) {
    support::TempDir dir;
    std::mt19937 rng(5);
    std::string text;
    while (text.size() < 300000) text += "line " + std::to_string(rng() % 1000) + " of the test file\n";
    support::writeFile(dir.file("named.txt"), text);
    int exit_code = -1;
    std::string const member = support::runCommand("/usr/bin/gzip -9 -c " + dir.file("named.txt"), &exit_code);
    ASSERT_EQ(exit_code, 0);
    ASSERT_GT(member.size(), 20u);
    ASSERT_EQ(member[3] & 0x08, 0x08) << "gzip stores the file name";
    EXPECT_EQ(utility::gzip_header(member.data(), static_cast<int>(member.size())), 10 + 10);  // "named.txt\0"

    decoded const d = inflate(member);
    ASSERT_FALSE(d.ec) << d.ec.message();
    EXPECT_EQ(as_string(d.out), text);
}

TEST(InflateGzip, MembersWithExtraFieldNameCommentAndHeaderCrc) {
    std::string const text(70000, 'x');
    char extra[] = "AB\x03\x00xyz";
    char name[] = "file.bin";
    char comment[] = "a comment";
    struct variant {
        bool extra, name, comment, hcrc;
        int header_len;
    };
    variant const variants[] = {
        {true, false, false, false, 10 + 2 + 7},
        {false, false, true, false, 10 + 10},
        {false, false, false, true, 10 + 2},
        {true, true, true, true, 10 + 2 + 7 + 9 + 10 + 2},
    };
    for (auto const& v : variants) {
        gz_header head{};
        head.extra = v.extra ? reinterpret_cast<Bytef*>(extra) : Z_NULL;
        head.extra_len = v.extra ? 7 : 0;
        head.name = v.name ? reinterpret_cast<Bytef*>(name) : Z_NULL;
        head.comment = v.comment ? reinterpret_cast<Bytef*>(comment) : Z_NULL;
        head.hcrc = v.hcrc ? 1 : 0;
        std::string const member = zlib_deflate(text, 9, Z_DEFAULT_STRATEGY, 31, &head);
        EXPECT_EQ(utility::gzip_header(member.data(), static_cast<int>(member.size())), v.header_len);
        decoded const d = inflate(member);
        ASSERT_FALSE(d.ec) << d.ec.message();
        EXPECT_EQ(as_string(d.out), text);
    }
}

// ---- header ----------------------------------------------------------------------

TEST(InflateGzip, BadHeadersGiveCodeOneAndLeaveTheBuffer) {
    std::string const good = zlib_deflate("payload", 6);
    auto with = [&](int at, char byte) {
        std::string m = good;
        m[static_cast<std::size_t>(at)] = byte;
        return m;
    };
    std::string const cases[] = {
        good.substr(0, 9),
        with(0, 0x1e),
        with(1, 0x8a),
        with(2, 7),
        with(3, 0x20),
        with(3, char(0x80)),
        // File name / comment running to the end without a zero byte.
        plain_header.substr(0, 3) + "\x08" + plain_header.substr(4) + "name",
        plain_header.substr(0, 3) + "\x10" + plain_header.substr(4) + "comment",
        // Extra field longer than what is left, or its length cut.
        plain_header.substr(0, 3) + "\x04" + plain_header.substr(4) + std::string("\x05\x00" "abcd", 6),
        plain_header.substr(0, 3) + "\x04" + plain_header.substr(4) + "\x05",
        // Header CRC cut.
        plain_header.substr(0, 3) + "\x02" + plain_header.substr(4) + "\x01",
    };
    for (std::string const& member : cases) {
        std::vector<char> buffer{'k', 'e', 'e', 'p'};
        error_code ec = utility::errors::timed_out;
        std::vector<char> const input(member.begin(), member.end());
        utility::inflate_gzip(input.data(), static_cast<int>(input.size()), buffer, big_limit, ec);
        EXPECT_EQ(ec, utility::gzip_errors::invalid_gzip_header);
        EXPECT_EQ(as_string(buffer), "keep");
    }
    EXPECT_EQ(utility::gzip_header(nullptr, 100), -1);
    // A header that fits exactly (no DEFLATE data after it) is a header; the text
    // flag changes nothing.
    std::string const exact = plain_header.substr(0, 3) + "\x1f" + plain_header.substr(4) +
                              std::string("\x03\x00xyz", 5) + std::string("n\0c\0", 4) + "\xaa\xbb";
    EXPECT_EQ(utility::gzip_header(exact.data(), static_cast<int>(exact.size())), 21);
    EXPECT_EQ(inflate(exact).ec, utility::gzip_errors::data_did_not_terminate);
}

// ---- limits, cuts and trailers ---------------------------------------------------

std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 16 + 'a');
    return s;
}

TEST(InflateGzip, OutputLimit) {
    struct row {
        std::size_t size;
        int limit;
        bool fits;
    };
    row const rows[] = {
        {10000, 10000, true}, {10001, 10000, false},
        {8192, 8192, true},   {8193, 8192, false},
        {4096, 4096, true},   {4097, 4096, false},
        // The first pass always has 4096 bytes; the second one `limit`.
        {3000, 1000, true},   {4096, 1000, true},   {5000, 1000, false},
        {0, 1, true},
    };
    for (auto const& r : rows) {
        std::string const text = noise(r.size, static_cast<unsigned>(r.size));
        decoded const d = inflate(zlib_deflate(text, 6), r.limit);
        if (r.fits) {
            ASSERT_FALSE(d.ec) << r.size << "/" << r.limit << ": " << d.ec.message();
            EXPECT_EQ(as_string(d.out), text);
        } else {
            EXPECT_EQ(d.ec, utility::gzip_errors::inflated_data_too_large) << r.size << "/" << r.limit;
        }
    }
}

TEST(InflateGzip, CutMembersAndIgnoredTrailer) {
    std::string const text = noise(5000, 3) + std::string(1500, 'z');
    for (int level : {0, 1, 9}) {
        std::string const member = zlib_deflate(text, level);
        std::size_t const deflate_end = member.size() - 8;
        // Cuts inside the DEFLATE data: every one near its start and end, and a
        // spread between. Exact-size copies catch any read past the cut.
        std::vector<std::size_t> cuts;
        for (std::size_t cut = 10; cut < deflate_end; ++cut) {
            if (cut < 60 || cut + 60 > deflate_end || cut % 37 == 0) cuts.push_back(cut);
        }
        for (std::size_t cut : cuts) {
            ASSERT_EQ(inflate(member.substr(0, cut)).ec, utility::gzip_errors::data_did_not_terminate)
                << "level " << level << " cut " << cut;
        }
        // Cut trailer, wrong CRC-32 and size, or a second member after it: ignored.
        for (std::string const& tail : {std::string(), std::string("\x01\x02\x03", 3), std::string(8, '\xff'),
                                        std::string(8, '\xff') + member}) {
            decoded const d = inflate(member.substr(0, deflate_end) + tail);
            ASSERT_FALSE(d.ec) << d.ec.message();
            EXPECT_EQ(as_string(d.out), text);
        }
    }
}

TEST(InflateGzip, PreviousBufferContentsAreDiscarded) {
    std::vector<char> buffer(100000, 'q');
    error_code ec;
    std::string const member = zlib_deflate("abc", 6);
    utility::inflate_gzip(member.data(), static_cast<int>(member.size()), buffer, big_limit, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(as_string(buffer), "abc");

    std::string const empty = zlib_deflate("", 6);
    utility::inflate_gzip(empty.data(), static_cast<int>(empty.size()), buffer, big_limit, ec);
    ASSERT_FALSE(ec);
    EXPECT_TRUE(buffer.empty());
}

// ---- format errors ---------------------------------------------------------------

TEST(InflateGzip, FormatErrorsMapToTheirCodes) {
    struct row {
        char const* what;
        bit_writer stream;
        utility::gzip_errors::error_code_enum expected;
    };
    std::vector<row> rows;

    {
        bit_writer w;  // final, type 3
        w.put(1, 1);
        w.put(3, 2);
        rows.push_back({"block type 3", w, utility::gzip_errors::invalid_block_type});
    }
    {
        bit_writer w;  // stored, LEN 5, NLEN not its complement
        w.put(1, 1);
        w.put(0, 2);
        w.bytes += std::string("\x05\x00\xfa\xfe", 4) + "hello";
        w.bits = static_cast<int>(w.bytes.size()) * 8;
        rows.push_back({"stored complement", w, utility::gzip_errors::invalid_stored_block_length});
    }
    {
        bit_writer w;  // stored block whose bytes are missing
        w.put(1, 1);
        w.put(0, 2);
        w.bytes += std::string("\x05\x00\xfa\xff", 4) + "hel";
        w.bits = static_cast<int>(w.bytes.size()) * 8;
        rows.push_back({"stored cut", w, utility::gzip_errors::data_did_not_terminate});
    }
    {
        bit_writer w;  // fixed: length 3 at distance 1 with nothing produced yet
        w.put(1, 1);
        w.put(1, 2);
        w.code(1, 7);  // symbol 257
        w.code(0, 5);  // distance symbol 0
        rows.push_back({"distance too far", w, utility::gzip_errors::distance_too_far_back_in_block});
    }
    {
        bit_writer w;  // fixed: literal/length symbol 286
        w.put(1, 1);
        w.put(1, 2);
        w.code(0xC0 + 6, 8);
        rows.push_back({"symbol 286", w, utility::gzip_errors::invalid_literal_code_in_block});
    }
    {
        bit_writer w;  // fixed: literal "a", then length 3 with distance symbol 30
        w.put(1, 1);
        w.put(1, 2);
        w.code(0x30 + 'a', 8);
        w.code(1, 7);
        w.code(30, 5);
        w.put(0, 10);  // no code of up to 15 bits starts with it
        rows.push_back({"distance symbol 30", w, utility::gzip_errors::invalid_literal_code_in_block});
    }
    {
        bit_writer w;  // 287 literal/length codes
        w.put(1, 1);
        w.put(2, 2);
        w.put(30, 5);
        w.put(0, 5);
        w.put(0, 4);
        rows.push_back({"too many codes", w, utility::gzip_errors::too_many_length_or_distance_codes});
    }
    {
        bit_writer w;  // code-length code without any code
        dynamic_header(w, 257, 1, {});
        rows.push_back({"empty code-length code", w, utility::gzip_errors::code_lengths_codes_incomplete});
    }
    {
        bit_writer w;  // code-length code with one code only: incomplete
        dynamic_header(w, 257, 1, {{0, 1}});
        rows.push_back({"incomplete code-length code", w, utility::gzip_errors::code_lengths_codes_incomplete});
    }
    {
        bit_writer w;  // code-length code {0: "0", 16: "1"}; starts with a repeat
        dynamic_header(w, 257, 1, {{0, 1}, {16, 1}});
        w.code(1, 1);
        rows.push_back({"repeat first", w, utility::gzip_errors::repeat_lengths_with_no_first_length});
    }
    {
        bit_writer w;  // {0: "0", 18: "1"}; 138 + 138 zeros for 258 lengths
        dynamic_header(w, 257, 1, {{0, 1}, {18, 1}});
        w.code(1, 1);
        w.put(127, 7);
        w.code(1, 1);
        w.put(127, 7);
        rows.push_back({"repeat past the end", w, utility::gzip_errors::repeat_more_than_specified_lengths});
    }
    {
        bit_writer w;  // {1: "0", 2: "1"}; every literal/length code 1 bit long
        dynamic_header(w, 257, 1, {{1, 1}, {2, 1}});
        for (int i = 0; i < 258; ++i) w.code(0, 1);
        rows.push_back({"over-subscribed literal/length", w,
                        utility::gzip_errors::invalid_literal_length_code_lengths});
    }
    {
        bit_writer w;  // {0: "0", 2: "1"}; two literal/length codes of 2 bits: incomplete
        dynamic_header(w, 257, 1, {{0, 1}, {2, 1}});
        w.code(1, 1);
        for (int i = 0; i < 255; ++i) w.code(0, 1);
        w.code(1, 1);
        w.code(0, 1);
        rows.push_back({"incomplete literal/length", w,
                        utility::gzip_errors::invalid_literal_length_code_lengths});
    }
    {
        bit_writer w;  // {1: "0", 0: "10", 18: "11"}; literal 0 and 256 of 1 bit,
                       // three distance codes of 1 bit: over-subscribed
        dynamic_header(w, 257, 3, {{1, 1}, {0, 2}, {18, 2}});
        w.code(0, 1);
        w.code(3, 2);
        w.put(127, 7);
        w.code(3, 2);
        w.put(106, 7);
        for (int i = 0; i < 4; ++i) w.code(0, 1);
        rows.push_back({"over-subscribed distances", w, utility::gzip_errors::invalid_distance_code_lengths});
    }

    for (auto const& r : rows) {
        decoded const d = inflate(plain_header + r.stream.bytes);
        EXPECT_EQ(d.ec, r.expected) << r.what << ": " << d.ec.message();
    }
}

// RFC 1951 allows a literal/length code of one symbol and a block without any
// distance code (literals only); zlib agrees.
TEST(InflateGzip, SingleCodeAndEmptyDistanceCodeAreAccepted) {
    bit_writer w;  // {0: "0", 1: "1"}: 256 zero lengths, 256 of 1 bit, no distance
    dynamic_header(w, 257, 1, {{0, 1}, {1, 1}});
    for (int i = 0; i < 256; ++i) w.code(0, 1);
    w.code(1, 1);
    w.code(0, 1);
    w.code(0, 1);  // end of block

    oracle_result const oracle =
        zlib_inflate_raw(reinterpret_cast<unsigned char const*>(w.bytes.data()), w.bytes.size());
    EXPECT_EQ(oracle.status, Z_STREAM_END);
    decoded const d = inflate(plain_header + w.bytes);
    EXPECT_FALSE(d.ec) << d.ec.message();
    EXPECT_TRUE(d.out.empty());
}

// ---- puff itself -----------------------------------------------------------------

TEST(Puff, CapacityCountingAndInputUse) {
    std::string const text = noise(30000, 9) + std::string(3000, 'r');
    std::string stream = zlib_deflate(text, 9, Z_DEFAULT_STRATEGY, -15);
    std::uint32_t const stream_len = static_cast<std::uint32_t>(stream.size());
    stream += "trailing bytes";
    std::vector<unsigned char> const in(stream.begin(), stream.end());
    auto const n = static_cast<std::uint32_t>(text.size());

    // Counting only.
    std::uint32_t out_len = 0;
    std::uint32_t in_len = static_cast<std::uint32_t>(in.size());
    EXPECT_EQ(utility::puff(nullptr, &out_len, in.data(), &in_len), 0);
    EXPECT_EQ(out_len, n);
    EXPECT_EQ(in_len, stream_len);

    // Exactly enough room, in an exact-size buffer.
    std::vector<unsigned char> out(n);
    out_len = n;
    in_len = static_cast<std::uint32_t>(in.size());
    EXPECT_EQ(utility::puff(out.data(), &out_len, in.data(), &in_len), 0);
    EXPECT_EQ(out_len, n);
    EXPECT_EQ(in_len, stream_len);
    EXPECT_EQ(std::string(out.begin(), out.end()), text);

    // One byte short: result 1 and nothing written back.
    for (std::uint32_t capacity : {n - 1, n / 2, 1u}) {
        std::vector<unsigned char> small(capacity);
        out_len = capacity;
        in_len = static_cast<std::uint32_t>(in.size());
        EXPECT_EQ(utility::puff(small.data(), &out_len, in.data(), &in_len), 1) << capacity;
        EXPECT_EQ(out_len, capacity);
        EXPECT_EQ(in_len, in.size());
    }

    // Input cut: result 2, nothing written back.
    out_len = n;
    in_len = stream_len - 1;
    std::vector<unsigned char> const cut(stream.begin(), stream.begin() + stream_len - 1);
    EXPECT_EQ(utility::puff(out.data(), &out_len, cut.data(), &in_len), 2);
    EXPECT_EQ(in_len, stream_len - 1);

    // A format error writes the counts back.
    unsigned char const type3[] = {0x07};
    out_len = n;
    in_len = 1;
    EXPECT_EQ(utility::puff(out.data(), &out_len, type3, &in_len), -1);
    EXPECT_EQ(out_len, 0u);
    EXPECT_EQ(in_len, 1u);
    EXPECT_EQ(utility::ulmin(3, 7), 3u);
}

}  // namespace
