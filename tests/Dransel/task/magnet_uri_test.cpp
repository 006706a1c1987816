// Magnet link parsing and its URL helpers, with Python's base32 decoder and
// transmission-show as independent oracles.
#include "libvelmora/task/magnet_uri.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/error_code.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace task = libvelmora::task;
namespace utility = libvelmora::utility;
namespace errors = libvelmora::utility::errors;

namespace {

// Checks the magnet link parser and its helpers from the outside in: whole links first, then
// argument lookup, unescaping and base32 decoding on their own. Most tests are tables of inputs
// and expected results run through one loop. The constants give one info-hash in three spellings
// that must parse to the same 20 bytes. The last two tests compare against outside programs and
// are skipped when those are not installed.
constexpr char kHexUpper[] = "C12FE1C06BBA254A9DC9F519B335AA7C1367A88A";
constexpr char kHexLower[] = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
constexpr char kBase32[] = "YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK";   // same 20 bytes

// The result is compared with kHexUpper, so it relies on id2string giving upper-case digits. The
// transmission-show test uses to_hex instead, to match that program's output.
std::string hex_of(utility::sha1_hash const& h) { return utility::id2string(h.to_string()); }

struct parsed {
    task::add_torrent_params params;
    boost::system::error_code ec;
};

// Returns the parameters together with the error, even after a failure, because some tests check
// which fields are filled or left empty when the hash is refused.
parsed parse(std::string const& uri) {
    parsed p;
    p.ec = errors::make_error_code(errors::timed_out);   // must be cleared by the parser
    task::parse_magnet_uri(uri, p.params, p.ec);
    return p;
}

}  // namespace

TEST(magnet_uri, InfoHashForms) {
    std::string const lower32 = [] {
        std::string s = kBase32;
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char can hold.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }();
    std::string one_for_i = kBase32;
    one_for_i[9] = '1';   // "1" reads as "I"
    // Guards the test data: if the constant changed, position 9 might no longer hold an "I" and
    // the substitution would prove nothing.
    ASSERT_EQ(kBase32[9], 'I');

    const struct {
        std::string xt;
        // 22 is expected when the prefix is not exactly "urn:btih:", and 39 when the prefix fits
        // but the hash after it is bad. A good hash has 40 hex digits or 32 base32 characters,
        // since 40 x 4 and 32 x 5 both make 160 bits, or 20 bytes.
        int error;   // 0: parses to kHexUpper
    } cases[] = {
        {std::string("urn:btih:") + kHexUpper, 0},
        {std::string("urn:btih:") + kHexLower, 0},
        {std::string("urn:btih:") + kBase32, 0},
        {"urn:btih:" + lower32, 0},
        {"urn:btih:" + one_for_i, 0},
        // base32 with characters outside the alphabet
        {std::string("urn:btih:") + "0EX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK", 39},
        {std::string("urn:btih:") + "YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKE8", 39},
        {std::string("urn:btih:") + "YEX6DQDLXISUVHOJ6UM9GNNKPQJWPKEK", 39},
        {std::string("urn:btih:") + "YEX6DQDL-ISUVHOJ6UM3GNNKPQJWPKEK", 39},
        // 32 characters that give fewer than 20 bytes
        {std::string("urn:btih:") + "YEX6DQDLXISUVHOJ6UM3GNNKPQJWPK==", 39},
        // hex with a bad digit, and wrong lengths
        {std::string("urn:btih:") + "G12FE1C06BBA254A9DC9F519B335AA7C1367A88A", 39},
        {std::string("urn:btih:") + "C12FE1C06BBA254A9DC9F519B335AA7C1367A88", 39},
        {std::string("urn:btih:") + kHexUpper + "0", 39},
        {"urn:btih:", 39},
        // foreign or wrongly cased prefix
        {std::string("urn:sha1:") + kHexUpper, 22},
        {std::string("URN:BTIH:") + kHexUpper, 22},
        {"urn:bti", 22},
        {"", 22},
    };
    for (auto const& c : cases) {
        // The added name shows whether parsing went through to the end: it must be "x" after
        // success and empty after an error.
        parsed const p = parse("magnet:?xt=" + c.xt + "&dn=x");
        if (c.error == 0) {
            EXPECT_FALSE(p.ec) << c.xt << ": " << p.ec.message();
            EXPECT_EQ(hex_of(p.params.info_hash), kHexUpper) << c.xt;
            EXPECT_EQ(p.params.display_name, "x");
        } else {
            EXPECT_EQ(p.ec, errors::make_error_code(static_cast<errors::error_code_enum>(c.error))) << c.xt;
            // Compares addresses, because the same number in another category would mean another
            // error.
            EXPECT_EQ(&p.ec.category(), &utility::get_libvelmora_category());
            EXPECT_TRUE(p.params.info_hash.is_all_zeros()) << c.xt;
            EXPECT_EQ(p.params.display_name, "") << "the name is stored only on success";
        }
    }
    EXPECT_EQ(errors::make_error_code(errors::missing_info_hash_in_uri).message(), "missing info-hash from URI");
    EXPECT_EQ(errors::make_error_code(errors::invalid_info_hash).message(), "invalid info-hash");
}

TEST(magnet_uri, MissingExactTopic) {
    // None of these has an argument named exactly "xt". The last one carries a good hash, but
    // without the "?" its "xt" does not count as an argument.
    for (std::string const& uri : std::vector<std::string>{"magnet:?dn=a&tr=http://t", "magnet:", "", "magnet:?xdt=urn:btih:x",
                                  std::string("magnet:xt=urn:btih:") + kHexUpper}) {
        parsed const p = parse(uri);
        EXPECT_EQ(p.ec, errors::make_error_code(errors::missing_info_hash_in_uri)) << uri;
    }
    // Only the first "xt" counts.
    parsed const p = parse(std::string("magnet:?xt=urn:sha1:abc&xt=urn:btih:") + kHexUpper);
    // The second "xt" is valid, yet the foreign first one decides the result.
    EXPECT_EQ(p.ec, errors::make_error_code(errors::missing_info_hash_in_uri));
}

TEST(magnet_uri, ArgumentsAndEscapes) {
    std::string const xt = std::string("xt=urn:btih:") + kHexUpper;
    // Each query holds a valid hash, so the loop expects no error even where an escape is broken:
    // the damaged value is cut at that point and the link still parses. Tracker values are
    // unescaped twice, names and seeds are not expected to be. An empty "tr" is kept as an empty
    // tracker, and "#" does not end a value.
    const struct {
        std::string query;
        std::string name;
        std::vector<std::string> trackers;
        std::vector<std::string> seeds;
        // Host and port, split at the last colon, so "[::1]:6881" and "a:b:7" keep the colons in
        // the host. The port is read up to the first character that is not a digit, so "12x" gives
        // 12. Entries without a colon or with port 0 are dropped, and the host is not unescaped.
        std::vector<std::pair<std::string, int>> nodes;
    } cases[] = {
        {"dn=a+b%20c&" + xt, "a b c", {}, {}, {}},
        {"xdn=a&dn=b&" + xt, "b", {}, {}, {}},
        {"dn=ok%2&" + xt, "ok", {}, {}, {}},          // bad escape: the part before it stays
        {"dn=%zz&" + xt, "", {}, {}, {}},
        {xt + "&tr=http%3A%2F%2Fa%2Fann&tr=udp://b:80", "",
         {"http://a/ann", "udp://b:80"}, {}, {}},
        {xt + "&tr=abc%", "", {"abc"}, {}, {}},
        {xt + "&tr=%25%", "", {""}, {}, {}},          // "%" after one pass, nothing after two
        {xt + "&tr=&tr=x", "", {"", "x"}, {}, {}},
        {"tr=first&" + xt + "&xtr=no&tr=second#frag", "", {"first", "second#frag"}, {}, {}},
        {xt + "&ws=http%3A%2F%2Fs%2Fa+b&ws=%41", "", {}, {"http://s/a b", "A"}, {}},
        {xt + "&dht=host:6881&dht=nocolon&dht=[::1]:6881&dht=zero:0&dht=h%41:1", "", {}, {},
         {{"host", 6881}, {"[::1]", 6881}, {"h%41", 1}}},
        {xt + "&dht=&dht=h:1", "", {}, {}, {}},        // an empty value ends the list
        {xt + "&dht=a:b:7&dht=p:12x", "", {}, {}, {{"a:b", 7}, {"p", 12}}},
    };
    for (auto const& c : cases) {
        parsed const p = parse("magnet:?" + c.query);
        SCOPED_TRACE(c.query);
        EXPECT_FALSE(p.ec) << p.ec.message();
        EXPECT_EQ(p.params.display_name, c.name);
        EXPECT_EQ(p.params.tracker_urls, c.trackers);
        EXPECT_EQ(p.params.web_seed_list, c.seeds);
        EXPECT_EQ(p.params.dht_node_list, c.nodes);
    }
}

TEST(magnet_uri, TrackersAreKeptWhenTheHashFails) {
    // "zz" has neither 32 nor 40 characters. Trackers and seeds are filled in all the same, so a
    // caller must go by the error and not by whether the parameters are empty.
    parsed const p = parse("magnet:?tr=a&tr=b&ws=w&xt=urn:btih:zz");
    EXPECT_EQ(p.ec, errors::make_error_code(errors::invalid_info_hash));
    EXPECT_EQ(p.params.tracker_urls, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(p.params.web_seed_list, (std::vector<std::string>{"w"}));
}

TEST(magnet_uri, UrlHasArgument) {
    const struct {
        std::string url, name, value;
        // Offset of the first character of the value. In "magnet:?dn=a&x=1" the "?" is at 7 and
        // "dn=" fills 8 to 10, so the value starts at 11. For an empty value at the end of the
        // link it equals the length, 15 in the third row.
        std::size_t pos;   // npos: not found, position untouched
    } cases[] = {
        {"magnet:?dn=a&x=1", "dn", "a", 11},
        {"magnet:?x=1&dn=a", "dn", "a", 15},
        {"magnet:?x=1&dn=", "dn", "", 15},
        {"magnet:?xdn=a", "dn", "", std::string::npos},
        {"magnet:dn=a", "dn", "", std::string::npos},
        {"magnet:?DN=a", "dn", "", std::string::npos},
        {"magnet:?a=1&dn=first&dn=second", "dn", "first", 15},
        {"?dn=a#b&c", "dn", "a#b", 4},
        {"", "dn", "", std::string::npos},
    };
    for (auto const& c : cases) {
        // A marker no row expects as a result, so an untouched position can be recognised. An
        // empty return value alone does not tell a missing argument from an empty one; the
        // position does.
        std::size_t pos = 12345;
        std::string const value = task::url_has_argument(c.url, c.name, &pos);
        EXPECT_EQ(value, c.value) << c.url;
        EXPECT_EQ(pos, c.pos == std::string::npos ? 12345u : c.pos) << c.url;
        // The position is optional: a null pointer must be accepted and give the same value.
        EXPECT_EQ(task::url_has_argument(c.url, c.name, nullptr), c.value);
    }
}

TEST(magnet_uri, UnescapeString) {
    const struct {
        // On an error `out` is what was decoded before the bad escape, not an empty string. In
        // "a%%41" the first "%" is followed by "%4", which is not hex, so only "a" remains and the
        // good escape behind it is never reached.
        std::string in, out;
        bool error;
    } cases[] = {
        {"a+b%20c", "a b c", false},
        {"%41%6a%6A", "Ajj", false},
        {"%00x", std::string("\0x", 2), false},
        {"%FF", "\xFF", false},
        {"", "", false},
        {"abc%", "abc", true},
        {"ab%4", "ab", true},
        {"ab%4g", "ab", true},
        {"a%%41", "a", true},
        {"%25%", "%", true},
    };
    for (auto const& c : cases) {
        boost::system::error_code ec;
        EXPECT_EQ(task::unescape_string(c.in, ec), c.out) << c.in;
        EXPECT_EQ(bool(ec), c.error) << c.in;
        if (c.error) {
            EXPECT_EQ(ec, errors::make_error_code(errors::invalid_escaped_string));
            EXPECT_EQ(ec.message(), "invalid escaped string");
        }
    }
}

TEST(magnet_uri, Base32Rules) {
    const struct {
        // Every 8 characters give 5 bytes, and a shorter last group gives fewer: "MZXW6" holds 25
        // bits, hence 3 whole bytes. Bad input and empty input both give an empty string, so a
        // caller that needs to tell them apart has to look at the length as well.
        std::string in, out;
    } cases[] = {
        {"MZXW6===", "foo"},
        {"MZXW6", "foo"},
        {"mzxw6", "foo"},
        {"", ""},
        {"MZXW6YQ=", "foob"},
        {"MZXW6YTB", "fooba"},
        {"MZXW6YTBOI======", "foobar"},
        {"========", std::string(1, '\0')},           // padding from position 1: one byte
        {"=AAAAAAA", std::string(5, '\0')},           // "=" first and alone: a full group
        {"MZXW6YT0", ""},                              // "0" is not in the alphabet
        {"MZXW6YTBMZXW6YT8", ""},                      // a bad character drops earlier groups too
        {"1", std::string(1, '\x40')},                 // "1" is "I" (8): 01000 000
    };
    for (auto const& c : cases) EXPECT_EQ(task::base32decode(c.in), c.out) << c.in;
}

// Random values encoded by Python's base64.b32encode: decoding the padded text and
// the text without its padding both give the original bytes.
TEST(magnet_uri, Base32MatchesPython) {
    int status = -1;
    // The fixed seed makes the 400 values the same on each run with a given Python. Lengths go
    // from 0 to 40 bytes, which covers each possible size of the last group. An empty value is
    // printed as "-", because the reading below splits on whitespace and an empty field would
    // shift the pairs.
    std::string const out = support::runCommand(
        "/usr/bin/python3 -c 'import base64,random\n"
        "r=random.Random(7)\n"
        "for n in range(400):\n"
        "  b=bytes(r.randrange(256) for _ in range(r.randrange(41)))\n"
        "  print(b.hex() or \"-\", base64.b32encode(b).decode() or \"-\")'",
        &status);
    if (status != 0) GTEST_SKIP() << "python3 not available";
    std::istringstream lines(out);
    std::string hex, text;
    int count = 0;
    while (lines >> hex >> text) {
        if (hex == "-") hex.clear();
        if (text == "-") text.clear();
        std::string const bytes = utility::string2id(hex);
        EXPECT_EQ(task::base32decode(text), bytes) << text;
        // When there is no "=", find returns npos and substr keeps the whole text, so the unpadded
        // case needs no branch.
        std::string unpadded = text.substr(0, text.find('='));
        EXPECT_EQ(task::base32decode(unpadded), bytes) << unpadded;
        std::string lower = text;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(task::base32decode(lower), bytes) << lower;
        ++count;
    }
    // Makes sure the loop did run: cut-off or empty output would otherwise pass without comparing
    // anything.
    EXPECT_EQ(count, 400);
}

// Torrents made by mktorrent; transmission-show gives the magnet link, the info-hash
// and the tracker list our parser must reproduce.
TEST(magnet_oracle, TransmissionShowMagnetLinks) {
    int status = -1;
    support::runCommand("command -v mktorrent && command -v transmission-show", &status);
    if (status != 0) GTEST_SKIP() << "mktorrent or transmission-show missing";

    support::TempDir dir;
    // The space and brackets in the file name, like the "&" and the non-ASCII letters in the first
    // torrent name, have to be escaped in the magnet link and so exercise decoding.
    support::writeFile(dir.file("payload [1].bin"), std::string(300000, 'x') + "tail");
    support::writeFile(dir.file("small"), "abc");
    const struct {
        std::string input, name;
        std::vector<std::string> trackers, seeds;
    } cases[] = {
        {"payload [1].bin", "name with spaces & \xC3\xBCn\xC3\xAF",
         {"http://127.0.0.1:6969/announce?x=1&y=2", "udp://127.0.0.1:6969"},
         {"http://127.0.0.1:8080/seed"}},
        {"small", "", {"http://127.0.0.1:1/a", "http://127.0.0.1:2/b", "http://127.0.0.1:3/c"},
         {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b%20c"}},
        {"small", "plain", {}, {}},
    };
    int n = 0;
    for (auto const& c : cases) {
        // The number keeps the outputs apart, as two rows use the same input file.
        std::string const torrent = dir.file("t" + std::to_string(n++) + ".torrent");
        // Runs inside the folder so that the input can be given by its bare name, which becomes
        // the torrent's name when "-n" is absent. Values are put in single quotes, so a table
        // entry must not contain one.
        std::string command = "cd '" + dir.path() + "' && mktorrent -o '" + torrent + "'";
        for (auto const& t : c.trackers) command += " -a '" + t + "'";
        if (!c.seeds.empty()) {
            command += " -w '";
            // The seeds go into one comma-separated option, so a seed URL in the table must not
            // contain a comma. Trackers get an option each.
            for (std::size_t i = 0; i < c.seeds.size(); ++i) command += (i ? "," : "") + c.seeds[i];
            command += "'";
        }
        if (!c.name.empty()) command += " -n '" + c.name + "'";
        command += " '" + c.input + "' >/dev/null 2>&1";
        support::runCommand(command, &status);
        ASSERT_EQ(status, 0) << command;

        // The output ends with a line break, which has to be stripped below or it would become
        // part of the link's last value.
        std::string magnet = support::runCommand("transmission-show -m '" + torrent + "'", &status);
        ASSERT_EQ(status, 0);
        while (!magnet.empty() && (magnet.back() == '\n' || magnet.back() == '\r')) magnet.pop_back();
        std::string const info = support::runCommand("transmission-show '" + torrent + "'", &status);
        ASSERT_EQ(status, 0);
        std::string const hash_key = "Hash: ";
        std::size_t const at = info.find(hash_key);
        ASSERT_NE(at, std::string::npos) << info;
        // Takes the 40 hex digits of a SHA-1 info-hash that follow the label.
        std::string const hash = info.substr(at + hash_key.size(), 40);
        // The URL lines of its TRACKERS and WEBSEEDS sections, in order.
        auto section = [&info](std::string const& title) {
            std::vector<std::string> urls;
            // The title has to fill a whole line, so the same word inside a name or URL does not
            // match. The offset below skips the title and both line breaks, 10 characters for
            // "TRACKERS".
            std::size_t const head = info.find("\n" + title + "\n");
            // A torrent without trackers or seeds may have no such section; the empty list then
            // matches the empty table entry.
            if (head == std::string::npos) return urls;
            std::istringstream lines(info.substr(head + title.size() + 2));
            for (std::string line; std::getline(lines, line);) {
                if (!line.empty() && line[0] != ' ') break;   // the next section's title
                std::size_t const start = line.find_first_not_of(' ');
                // Indented lines without "://" are passed over, so headings inside a section do
                // not end up among the URLs.
                if (start != std::string::npos && line.find("://") != std::string::npos)
                    urls.push_back(line.substr(start));
            }
            return urls;
        };

        SCOPED_TRACE(magnet);
        task::add_torrent_params params;
        boost::system::error_code ec;
        task::parse_magnet_uri(magnet, params, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(utility::to_hex(params.info_hash.to_string()), hash);
        EXPECT_EQ(params.tracker_urls, section("TRACKERS"));
        // Compared with the table as well as with the program's output, so a mistake in reading
        // the sections cannot hide one in the parser.
        EXPECT_EQ(params.tracker_urls, c.trackers);
        EXPECT_EQ(params.web_seed_list, section("WEBSEEDS"));
        EXPECT_EQ(params.web_seed_list, c.seeds);
        // Without a name of its own the torrent carries the input file's name, "small" in the
        // second row.
        EXPECT_EQ(params.display_name, c.name.empty() ? c.input : c.name);
    }
}
