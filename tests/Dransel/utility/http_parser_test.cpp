// Tests of the incremental HTTP message parser. Every message of the table is fed
// whole, byte by byte and in random pieces (each piece a fresh exact-size buffer,
// so a read past the end is caught); all feeds must end in the same state with the
// same summed counts.
#include "libvelmora/utility/http_parser.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using libvelmora::utility::http_parser;
using libvelmora::utility::buffer::const_interval;
using chunk_ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Everything observable after a feed.
struct snapshot {
    // Starts false and is passed by reference to each incoming() call of a feed. The feed never
    // clears it between pieces.
    bool error = false;
    int payload = 0;
    int protocol = 0;
    int status = 0;
    std::string method, path, protocol_word, message;
    bool header_finished = false, finished = false, chunked = false, connection_close = false;
    std::int64_t content_length = 0;
    int body_start = 0;
    // Start and end offsets of the data of each chunk, counted from the beginning of the message
    // and not from the body.
    chunk_ranges chunks;
    int chunk_header_size = 0;
    // The body as received, with chunk framing still in it, and the same bytes after
    // collapse_chunk_headers().
    std::string body, collapsed;
    std::vector<std::string> fields;  // values of the names asked for

    // Compares member by member, so a field added to this struct takes part in the
    // split-independence checks without further work. PrintTo has to be extended by hand to show
    // it.
    bool operator==(snapshot const&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when two snapshots
// differ, so it must stay in the namespace of the type.
void PrintTo(snapshot const& s, std::ostream* os) {
    *os << "{error " << s.error << ", counts (" << s.payload << ", " << s.protocol << "), status " << s.status
        << ", method '" << s.method << "', path '" << s.path << "', protocol '" << s.protocol_word << "', message '"
        << s.message << "', header_finished " << s.header_finished << ", finished " << s.finished << ", chunked "
        << s.chunked << ", close " << s.connection_close << ", content_length " << s.content_length
        << ", body_start " << s.body_start << ", chunks " << s.chunks.size() << ", chunk_header_size "
        << s.chunk_header_size << ", body '" << s.body << "', collapsed '" << s.collapsed << "', fields [";
    for (auto const& f : s.fields) *os << "'" << f << "' ";
    *os << "]}";
}

// Feeds `message` in pieces ending at each of `cuts` (increasing, the last one the
// whole length); every piece is a new buffer holding the message so far.
snapshot feed(std::string const& message, std::vector<std::size_t> const& cuts,
              std::vector<char const*> const& names, int flags = 0) {
    http_parser parser(flags);
    snapshot s;
    std::vector<char> buffer;
    for (std::size_t cut : cuts) {
        // The parser gets the whole prefix each time, not just the new bytes. The storage may move
        // between calls, so results that rested on pointers into an earlier buffer would go wrong
        // here.
        buffer.assign(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(cut));
        auto const [payload, protocol] = parser.incoming(const_interval(buffer.data(), buffer.data() + cut), s.error);
        // Each call returns just what it newly consumed. Summing the pairs gives totals that must
        // not depend on where the cuts fall.
        s.payload += payload;
        s.protocol += protocol;
    }
    s.status = parser.status_code();
    s.method = parser.method();
    s.path = parser.path();
    s.protocol_word = parser.protocol();
    s.message = parser.message();
    s.header_finished = parser.header_finished();
    s.finished = parser.finished();
    s.chunked = parser.chunked_encoding();
    s.connection_close = parser.connection_close();
    s.content_length = parser.content_length();
    s.body_start = parser.body_start();
    s.chunks = parser.chunks();
    s.chunk_header_size = parser.chunk_header_size();
    // The body is asked for only once the header is complete. The interval points into the last
    // buffer passed in, which is still alive here.
    if (s.header_finished) {
        const_interval const body = parser.get_body();
        EXPECT_GE(body.start, buffer.data());
        EXPECT_LE(body.end, buffer.data() + buffer.size());
        EXPECT_LE(body.start, body.end);
        s.body.assign(body.start, body.end);
        std::string copy = s.body;
        // Collapsing works in place and returns the new length, hence the copy: s.body keeps the
        // framing. For chunked_body the 23 bytes shrink to the 11 of "hello world"; a body that
        // isn't chunked keeps its length.
        copy.resize(static_cast<std::size_t>(parser.collapse_chunk_headers(copy.data(), body.left())));
        s.collapsed = copy;
    }
    // Values are stored in the order of `names`, so fields[i] in a check belongs to names[i]. An
    // absent name yields an empty string.
    for (char const* name : names) s.fields.push_back(parser.header(name));
    return s;
}

std::vector<std::size_t> whole(std::string const& m) { return {m.size()}; }

// Cuts run from 1 to the full length, so an empty message would give no cuts and incoming() would
// not be called at all.
std::vector<std::size_t> bytewise(std::string const& m) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i <= m.size(); ++i) cuts.push_back(i);
    return cuts;
}

// Pieces are 1 to 9 bytes long and the last is clamped to the end of the message. The sequence of
// mt19937 is fixed by the standard, so a failing seed gives the same cuts again.
std::vector<std::size_t> random_cuts(std::string const& m, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < m.size();) {
        at = std::min(m.size(), at + 1 + rng() % 9);
        cuts.push_back(at);
    }
    return cuts;
}

// The header takes 38 bytes (17 for the status line, 19 for the field, 2 for the blank line) and
// the body 5, 43 in all. Several tests below rely on these numbers.
std::string const ok_5 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
std::string const chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// 44 bytes: a 3-byte size line, 5 of data, 9 of framing, 6 of data, then 21 for the line end, the
// zero chunk, the trailer and the blank line. That makes 11 bytes of payload and 33 of framing.
std::string const chunked_body = "5\r\nhello\r\n6;x=y\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n";

// One row of the table. The check runs on the message fed whole; the other feeds are compared with
// that snapshot instead.
struct message_case {
    char const* what;
    std::string message;
    std::vector<char const*> names;
    std::function<void(snapshot const&)> check;
};

std::vector<message_case> const& cases() {
    // Built on the first call, when the strings above, which several rows copy or extend, are
    // already initialised.
    static std::vector<message_case> const list = {
        {"status line, length, body", ok_5, {"content-length"},
         [](snapshot const& s) {
             EXPECT_FALSE(s.error);
             EXPECT_EQ(s.payload, 5);
             EXPECT_EQ(s.protocol, 38);
             EXPECT_EQ(s.status, 200);
             EXPECT_EQ(s.message, "OK");
             EXPECT_EQ(s.protocol_word, "HTTP/1.1");
             EXPECT_EQ(s.method, "");
             EXPECT_EQ(s.body, "hello");
             EXPECT_EQ(s.collapsed, "hello");
             EXPECT_EQ(s.body_start, 38);
             EXPECT_TRUE(s.finished);
             EXPECT_EQ(s.fields[0], "5");
         }},
        {"bytes after the length are not consumed", ok_5 + "extra", {},
         [](snapshot const& s) {
             // "extra" appears in neither count, so a caller can find the start of the next
             // message at payload plus protocol, here 43.
             EXPECT_EQ(s.payload, 5);
             EXPECT_EQ(s.protocol, 38);
             EXPECT_EQ(s.body, "hello");
             EXPECT_TRUE(s.finished);
         }},
        {"status 100 then 200",
         "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
         {"x-a", "content-length"},
         [](snapshot const& s) {
             EXPECT_EQ(s.status, 200);
             EXPECT_EQ(s.message, "OK");
             // The field of the interim 100 response stays readable next to those of the final
             // one.
             EXPECT_EQ(s.fields, (std::vector<std::string>{"1", "2"}));
             EXPECT_EQ(s.body, "hi");
             EXPECT_EQ(s.payload, 2);
             // Both headers count as protocol bytes: 33 for the 100 response and 38 for the 200
             // response.
             EXPECT_EQ(s.protocol, 33 + 38);
             EXPECT_TRUE(s.finished);
         }},
        {"chunked body with extension and trailer", chunked_head + chunked_body, {"x-trailer", "transfer-encoding"},
         [](snapshot const& s) {
             EXPECT_FALSE(s.error);
             EXPECT_TRUE(s.chunked);
             int const head = static_cast<int>(chunked_head.size());
             // The head is 47 bytes, so the ranges are 50 to 55 and 64 to 70. The closing zero
             // chunk gets no entry.
             EXPECT_EQ(s.chunks, (chunk_ranges{{head + 3, head + 8}, {head + 17, head + 23}}));
             EXPECT_TRUE(s.finished);
             EXPECT_EQ(s.payload, 11);
             EXPECT_EQ(s.chunk_header_size, 33);
             EXPECT_EQ(s.protocol, head + 33);
             EXPECT_EQ(s.fields[0], "t");
             EXPECT_EQ(s.fields[1], "chunked");
             // The raw body ends with the data of the last chunk. The 21 bytes of zero chunk and
             // trailer after it are left out.
             EXPECT_EQ(s.body, chunked_body.substr(0, 23));
             EXPECT_EQ(s.collapsed, "hello world");
         }},
        {"chunk sizes read leniently",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n 0x3 ; ext\r\nabc\r\n+A\r\n0123456789\r\nzz\r\n\r\n",
         {},
         [](snapshot const& s) {
             // The value is matched without regard to case. The size lines then read as 3 (spaces,
             // 0x prefix and extension accepted), 10 (plus sign accepted) and 0 for "zz".
             EXPECT_TRUE(s.chunked);
             EXPECT_EQ(s.chunks.size(), 2u);
             EXPECT_TRUE(s.finished);  // a size line without hex digits is the last chunk
             EXPECT_EQ(s.collapsed, "abc0123456789");
         }},
        {"trailer keeps the first of equal names and joins the header",
         chunked_head.substr(0, chunked_head.size() - 2) + "X-T: h\r\n\r\n1\r\na\r\n0\r\nX-T: 1\r\nx-t: 2\r\nZ:z\r\n\r\n",
         {"x-t", "z"},
         [](snapshot const& s) {
             EXPECT_TRUE(s.finished);
             // The first X-T sits in the header proper, placed there by cutting the blank line off
             // chunked_head, so "h" wins over both trailer values. "Z:z" shows that no space is
             // needed after the colon.
             EXPECT_EQ(s.fields, (std::vector<std::string>{"h", "z"}));
             EXPECT_EQ(s.collapsed, "a");
         }},
        {"chunked only when the value begins with it",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", {},
         [](snapshot const& s) {
             // With chunked not recognised and no length given, the end of the body is unknown:
             // the message never finishes and the framing is handed out as plain body.
             EXPECT_FALSE(s.chunked);
             EXPECT_FALSE(s.finished);
             EXPECT_EQ(s.body, "5\r\nhello\r\n0\r\n\r\n");
         }},
        {"chunked framing wins over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", {},
         [](snapshot const& s) {
             // If the length of 3 decided, the body would stop right after the size line "2\r\n"
             // and never reach the data.
             EXPECT_TRUE(s.finished);
             EXPECT_EQ(s.collapsed, "ab");
         }},
        {"length without digits is 0", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nrest", {},
         [](snapshot const& s) {
             // A length of 0 finishes the message at the blank line, and "rest" is left
             // unconsumed.
             EXPECT_EQ(s.content_length, 0);
             EXPECT_TRUE(s.finished);
             EXPECT_EQ(s.payload, 0);
             EXPECT_EQ(s.body, "");
         }},
        {"negative length is unknown", "HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\nrest", {},
         [](snapshot const& s) {
             // Any negative length stands for "unknown", so the body grows with whatever arrives.
             EXPECT_LT(s.content_length, 0);
             EXPECT_FALSE(s.finished);
             EXPECT_EQ(s.body, "rest");
         }},
        {"length near the 64-bit maximum", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nrest", {},
         [](snapshot const& s) {
             EXPECT_EQ(s.content_length, INT64_MAX);
             // Body start plus this length doesn't fit in 64 bits, so the end of the body has to
             // be limited to the received bytes without forming an overflowing sum.
             EXPECT_FALSE(s.finished);
             EXPECT_EQ(s.body, "rest");
         }},
        {"content-range with unit", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-19/100\r\n\r\n0123456789xx", {},
         [](snapshot const& s) {
             // Both ends of the range are inclusive: 19 - 10 + 1 = 10. The trailing "xx" stays
             // outside the body.
             EXPECT_EQ(s.content_length, 10);
             EXPECT_TRUE(s.finished);
             EXPECT_EQ(s.body, "0123456789");
         }},
        {"content-range without unit, any case",
         "HTTP/1.1 200 OK\r\ncontent-range: 10-19/100\r\nCONTENT-RANGE: BYTES 0-1/*\r\n\r\nab", {},
         [](snapshot const& s) {
             // The later field replaces the earlier one: 1 - 0 + 1 = 2, where the first would have
             // given 10 and left the message unfinished. A total of "*" is accepted.
             EXPECT_EQ(s.content_length, 2);
             EXPECT_TRUE(s.finished);
         }},
        {"first line CR LF is an empty request line", "\r\nX\r\nbody", {},
         [](snapshot const& s) {
             EXPECT_FALSE(s.error);
             EXPECT_EQ(s.status, 0);
             EXPECT_EQ(s.method, "");
             EXPECT_EQ(s.path, "");
             EXPECT_EQ(s.protocol_word, "");
             EXPECT_TRUE(s.header_finished);
             EXPECT_TRUE(s.finished);  // a request line has length 0
             // The empty first line takes 2 bytes and "X\r\n" takes 3. A line without a colon ends
             // the header just as a blank line does.
             EXPECT_EQ(s.body_start, 5);
         }},
        {"lower-case status line is a request line", "http/1.1 200 OK\r\n\r\n", {},
         [](snapshot const& s) {
             // The test for a status line is case-sensitive. Anything else is split into method,
             // path and protocol, so "200" lands in the path and the status stays 0.
             EXPECT_EQ(s.method, "http/1.1");
             EXPECT_EQ(s.path, "200");
             EXPECT_EQ(s.protocol_word, "OK");
             EXPECT_EQ(s.status, 0);
         }},
        {"NOTIFY request line",
         "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nLocation: http://10.0.0.1:80/d.xml\r\n"
         "NTS: ssdp:alive\r\n\r\n",
         {"location", "Location", "host", "nts"},
         [](snapshot const& s) {
             // The method is stored in lower case, while path and protocol word keep their case.
             EXPECT_EQ(s.method, "notify");
             EXPECT_EQ(s.path, "*");
             EXPECT_EQ(s.protocol_word, "HTTP/1.1");
             EXPECT_EQ(s.status, 0);
             EXPECT_TRUE(s.finished);
             // Field names are stored in lower case and looked up exactly, so "Location" finds
             // nothing. The name ends at the first colon, and later colons belong to the value.
             EXPECT_EQ(s.fields, (std::vector<std::string>{"http://10.0.0.1:80/d.xml", "", "239.255.255.250:1900",
                                                           "ssdp:alive"}));
         }},
        {"folded line ends the header", "HTTP/1.1 200 OK\r\nA: 1\r\n continued\r\nB: 2\r\n\r\n", {"a", "b"},
         [](snapshot const& s) {
             EXPECT_TRUE(s.header_finished);
             // The continuation is neither joined to "a" nor skipped. Having no colon, it closes
             // the header, and "B: 2" becomes body text.
             EXPECT_EQ(s.fields, (std::vector<std::string>{"1", ""}));
             EXPECT_EQ(s.body, "B: 2\r\n\r\n");
         }},
        {"names keep white space, values keep trailing white space",
         "HTTP/1.1 200 OK\r\nContent-Length : 5\r\nX-V:\t \tv \t\r\n\r\nabc", {"content-length ", "x-v"},
         [](snapshot const& s) {
             // The name is stored as "content-length " with its space, so it doesn't count as a
             // length and the length stays unknown.
             EXPECT_LT(s.content_length, 0);
             // White space before the value is skipped, while that after it is kept.
             EXPECT_EQ(s.fields, (std::vector<std::string>{"5", "v \t"}));
             EXPECT_EQ(s.body, "abc");
         }},
        {"repeated fields: the first is returned", "HTTP/1.1 200 OK\r\nSet-Cookie: a\r\nSet-Cookie: b\r\n\r\n",
         {"set-cookie"}, [](snapshot const& s) { EXPECT_EQ(s.fields[0], "a"); }},
        {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\n\r\n", {},
         [](snapshot const& s) { EXPECT_TRUE(s.connection_close); }},
        {"keep-alive clears close again", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n", {},
         [](snapshot const& s) { EXPECT_FALSE(s.connection_close); }},
        {"connection close in any case", "HTTP/1.1 200 OK\r\nConnection: CLOSE\r\n\r\n", {},
         [](snapshot const& s) { EXPECT_TRUE(s.connection_close); }},
        {"bare LF line ends", "HTTP/1.1 404 Not Found\nContent-Length: 2\n\nhi", {},
         [](snapshot const& s) {
             EXPECT_EQ(s.status, 404);
             EXPECT_EQ(s.message, "Not Found");
             EXPECT_EQ(s.body, "hi");
             EXPECT_TRUE(s.finished);
         }},
        {"status code past 32 bits saturates", "HTTP/1.1 99999999999 Big\r\n\r\n", {},
         [](snapshot const& s) { EXPECT_EQ(s.status, INT_MAX); }},
        {"negative status code past 32 bits saturates", "HTTP/1.1 -99999999999 Small\r\n\r\n", {},
         [](snapshot const& s) { EXPECT_EQ(s.status, INT_MIN); }},
        {"status without digits is 0", "HTTP/1.1 abc Odd\r\n\r\n", {},
         [](snapshot const& s) {
             // An unreadable code gives 0, the same value a request line gives, and not the -1
             // that reset() leaves.
             EXPECT_EQ(s.status, 0);
             EXPECT_EQ(s.message, "Odd");
         }},
        {"large chunk size that fits is taken as it comes", chunked_head + "7fffffffffffff00\r\nabcdef", {},
         [](snapshot const& s) {
             // The size is 255 below the 64-bit maximum and the data starts at offset 65, so the
             // end offset still fits. The error table below has sizes for which it doesn't.
             EXPECT_FALSE(s.error);
             EXPECT_FALSE(s.finished);
             EXPECT_EQ(s.payload, 6);
             EXPECT_EQ(s.collapsed, "abcdef");
         }},
    };
    return list;
}

TEST(HttpParser, MessagesFedWholeByteByByteAndInPieces) {
    for (auto const& c : cases()) {
        SCOPED_TRACE(c.what);
        snapshot const at_once = feed(c.message, whole(c.message), c.names);
        // Expected values are checked once, here. The comparisons below carry the verdict over to
        // the other ways of splitting the message.
        c.check(at_once);
        EXPECT_EQ(feed(c.message, bytewise(c.message), c.names), at_once);
        for (unsigned seed = 1; seed <= 5; ++seed) {
            EXPECT_EQ(feed(c.message, random_cuts(c.message, seed), c.names), at_once) << "seed " << seed;
        }
    }
}

// Malformed messages: the error is reported however the bytes arrive, and what was
// read before it stays readable.
TEST(HttpParser, ErrorsWhateverTheSplit) {
    struct error_case {
        char const* what;
        std::string message;
    };
    // The overflow rows each miss the 64-bit range in their own way. 0 to the maximum has a length
    // of maximum + 1, and the range from minus to plus the maximum has nearly twice that. A chunk
    // of maximum size fits as a number, but not once its start offset is added; the second chunk
    // of size maximum - 1 fails likewise because of the bytes before it.
    error_case const list[] = {
        {"first line only LF", "\nHTTP/1.1 200 OK\r\n\r\n"},
        {"content-range with *", "HTTP/1.1 416 R\r\nContent-Range: bytes */100\r\n\r\n"},
        {"reversed content-range", "HTTP/1.1 206 R\r\nContent-Range: bytes 20-19/100\r\n\r\n"},
        {"content-range without end", "HTTP/1.1 206 R\r\nContent-Range: bytes 20-/100\r\n\r\n"},
        {"content-range length overflows",
         "HTTP/1.1 206 R\r\nContent-Range: bytes -9223372036854775807-9223372036854775807/1\r\n\r\n"},
        {"content-range of the whole 64-bit range",
         "HTTP/1.1 206 R\r\nContent-Range: bytes 0-9223372036854775807/1\r\n\r\n"},
        {"negative chunk size", chunked_head + "-5\r\nhello\r\n0\r\n\r\n"},
        {"chunk size past 64 bits", chunked_head + "fffffffffffffffff\r\nhello\r\n0\r\n\r\n"},
        {"chunk size at the 64-bit maximum", chunked_head + "7fffffffffffffff\r\nhello"},
        {"second chunk moves past 64 bits", chunked_head + "1\r\na\r\n7ffffffffffffffe\r\nhello"},
    };
    for (auto const& c : list) {
        SCOPED_TRACE(c.what);
        for (auto const& cuts : {whole(c.message), bytewise(c.message), random_cuts(c.message, 3)}) {
            // The feed goes on after the error, so the later calls must neither clear the flag nor
            // let the message finish.
            snapshot const s = feed(c.message, cuts, {"content-range"});
            EXPECT_TRUE(s.error);
            EXPECT_FALSE(s.finished);
        }
    }
    // A bad content-range: the call returns what the first line brought, and the
    // offending field is already stored.
    std::string const bad = "HTTP/1.1 206 R\r\nA: 1\r\nContent-Range: bytes 9-1/9\r\n\r\n";
    snapshot const s = feed(bad, whole(bad), {"a", "content-range"});
    EXPECT_TRUE(s.error);
    EXPECT_EQ(s.payload, 0);
    // 16 is the length of the status line alone. "A: 1" was read and stored, yet its bytes are not
    // counted.
    EXPECT_EQ(s.protocol, 16);
    EXPECT_EQ(s.status, 206);
    EXPECT_EQ(s.fields, (std::vector<std::string>{"1", "bytes 9-1/9"}));
}

TEST(HttpParser, SameLengthCallsChangeNothingEvenInTheErrorState) {
    http_parser parser(0);
    bool error = false;
    std::string const m = ok_5;
    // The status line and the start of the next line: both counted at once.
    EXPECT_EQ(parser.incoming(const_interval(m.data(), m.data() + 20), error), std::make_pair(0, 20));
    // The first call counted 17 bytes of status line and the 3 bytes "Con" of an unfinished line.
    // A buffer of the same length brings nothing new, so counting again would spoil the caller's
    // sums.
    EXPECT_EQ(parser.incoming(const_interval(m.data(), m.data() + 20), error), std::make_pair(0, 0));
    EXPECT_FALSE(error);

    http_parser broken(0);
    std::string const lf = "\nmore";
    broken.incoming(const_interval(lf.data(), lf.data() + 2), error);
    EXPECT_TRUE(error);
    // A fresh flag is needed because `error` is already true and couldn't show whether the next
    // call sets it.
    bool again = false;
    EXPECT_EQ(broken.incoming(const_interval(lf.data(), lf.data() + 2), again), std::make_pair(0, 0));
    EXPECT_FALSE(again);
    // One more byte is enough for the broken parser to report its error again, still with nothing
    // consumed.
    EXPECT_EQ(broken.incoming(const_interval(lf.data(), lf.data() + 3), again), std::make_pair(0, 0));
    EXPECT_TRUE(again);
}

TEST(HttpParser, ShorterBufferIsRefused) {
    http_parser parser(0);
    bool error = false;
    parser.incoming(const_interval(ok_5.data(), ok_5.data() + ok_5.size()), error);
    ASSERT_FALSE(error);
    // Same address, but 10 bytes where 43 were seen before. The body lies at offsets 38 to 43,
    // beyond the end of such a buffer.
    parser.incoming(const_interval(ok_5.data(), ok_5.data() + 10), error);
    EXPECT_TRUE(error);
    // Offsets still describe the buffer they came from.
    const_interval const body = parser.get_body();
    // This may be read because ok_5 itself still holds all 43 bytes.
    EXPECT_EQ(std::string(body.start, body.end), "hello");
}

TEST(HttpParser, LeaveChunksUndecodedFlag) {
    std::string const m = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 8\r\n\r\n" + chunked_body;
    for (auto const& cuts : {whole(m), bytewise(m)}) {
        // With this flag the body is limited by Content-Length even though the message is chunked:
        // the 8 bytes are "5\r\nhello", framing included and counted as payload.
        snapshot const s = feed(m, cuts, {}, http_parser::dont_parse_chunks);
        EXPECT_TRUE(s.chunked);
        EXPECT_TRUE(s.chunks.empty());
        // Receiving the full length doesn't finish a chunked message whose chunks are left alone;
        // here the caller has to find the end.
        EXPECT_FALSE(s.finished);
        EXPECT_EQ(s.payload, 8);
        EXPECT_EQ(s.body, chunked_body.substr(0, 8));
    }
}

TEST(HttpParser, ResetReadsTheNextMessage) {
    http_parser parser(0);
    bool error = false;
    std::string const first = chunked_head + chunked_body;
    parser.incoming(const_interval(first.data(), first.data() + first.size()), error);
    ASSERT_TRUE(parser.finished());

    // Needed before a new message: the second is 55 bytes against 91 for the first, so without a
    // reset it would be refused as a shorter buffer.
    parser.reset();
    // -1 means that no first line has been read yet, unlike the 0 of a request line.
    EXPECT_EQ(parser.status_code(), -1);
    EXPECT_FALSE(parser.finished());
    EXPECT_FALSE(parser.header_finished());
    EXPECT_FALSE(parser.chunked_encoding());
    EXPECT_TRUE(parser.chunks().empty());
    // Fields from the trailer are dropped along with those of the header.
    EXPECT_EQ(parser.header("x-trailer"), "");
    EXPECT_EQ(parser.protocol(), "HTTP/1.1");  // kept until the next first line

    std::string const second = "HTTP/1.0 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n";
    auto const counts = parser.incoming(const_interval(second.data(), second.data() + second.size()), error);
    // A length of 0 finishes the message with its header, so all 55 bytes are protocol bytes.
    EXPECT_EQ(counts, std::make_pair(0, static_cast<int>(second.size())));
    EXPECT_FALSE(error);
    EXPECT_EQ(parser.status_code(), 302);
    EXPECT_EQ(parser.header("location"), "/x");
    EXPECT_TRUE(parser.finished());
    EXPECT_TRUE(parser.connection_close());
}

TEST(HttpParser, ParseChunkHeaderDirectly) {
    http_parser parser(0);
    std::int64_t size = -1;
    int header = -1;
    // The leading line end is the one that closes the data of the preceding chunk. It belongs to
    // the next chunk's header, which is why the header size includes it.
    std::string const next = "\r\n1a;ext\r\npayload";
    EXPECT_TRUE(parser.parse_chunk_header(const_interval(next.data(), next.data() + next.size()), size, header));
    EXPECT_EQ(size, 26);
    // 2 for the leading line end, 6 for "1a;ext" and 2 for its own line end. The size is
    // hexadecimal: 1a is 26.
    EXPECT_EQ(header, 10);
    // False asks for more bytes. The last two inputs have a complete zero size line, but the
    // header of the last chunk reaches to the blank line after the trailer, which is missing in
    // both.
    for (std::string const incomplete : {"", "\r", "\r\n", "\r\n1a", "0\r\nX: 1\r\n", "0\r\nX: 1"}) {
        EXPECT_FALSE(parser.parse_chunk_header(
            const_interval(incomplete.data(), incomplete.data() + incomplete.size()), size, header))
            << incomplete;
    }
    // Storing early would matter because the same trailer is parsed again when more bytes arrive,
    // and its fields would then be added twice.
    EXPECT_EQ(parser.header("x"), "");  // an incomplete trailer stores nothing
}

}  // namespace
