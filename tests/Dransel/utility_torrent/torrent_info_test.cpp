// Tests of the torrent metainfo: torrents made by mktorrent and transmission-create
// loaded and compared with transmission-show (hash, name, pieces, privacy, comment,
// trackers by tier, web seeds, file order) and with the source files (sizes, SHA-1 of
// every piece); the refusal codes and the file-size limit; the key rules of the parser
// (trackers, web seeds, nodes, dates, clashing names); copies, unload and load, swap,
// remap; web-seed URL encoding; merkle trees and the extra accessors.
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility_torrent/merkle.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"
#include "libvelmora/utility_torrent/web_seed.hpp"
#include "support/TempDir.hpp"
#include "torrent_test_inputs.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace libvelmora::utility;
using namespace torrent_test;
namespace errs = libvelmora::utility::errors;
namespace fs = std::filesystem;

// Returns the raw 20-byte digest, not hex text, so the result compares directly with
// sha1_hash::to_string() and can seed a sha1_hash through c_str(). The length is cast to int for
// the hasher, so inputs have to stay below 2 GiB.
std::string sha1_of(std::string const& s) {
    return hasher(s.data(), int(s.size())).final().to_string();
}

// Gets hex text from the stream operator, unlike to_string(), which gives the raw bytes. Compare
// it with other hex strings and never with the result of sha1_of.
std::string lower_hex(sha1_hash const& h) {
    std::ostringstream os;
    os << h;
    return os.str();
}

// A single-file info dictionary of `length` bytes in pieces of 16 with real-looking
// hashes.
std::string single_info(std::string const& name, std::int64_t length, int piece_length = 16) {
    // Rounds up to whole pieces: 100 bytes in pieces of 16 give (100 + 15) / 16 = 7 pieces and 140
    // bytes of hashes. A length of -1 gives 14 / 16 = 0 pieces, so the negative-length case still
    // builds a well-formed dictionary with an empty pieces string.
    std::int64_t const pieces = (length + piece_length - 1) / piece_length;
    return bd({{"length", bi(length)},
               {"name", bs(name)},
               {"piece length", bi(piece_length)},
               {"pieces", bs(std::string(std::size_t(pieces * 20), 'h'))}});
}

struct parsed {
    // Many callers pass a temporary string that is gone once the constructor returns, so later
    // checks on ti rely on it holding its own copy of whatever it needs.
    explicit parsed(std::string const& text)
        : ti(text.data(), int(text.size()), ec) {}
    // Has to stay declared before ti. Members are initialised in declaration order and the
    // constructor of ti writes its result into ec, so with the order reversed ec would be written
    // before it exists.
    boost::system::error_code ec;
    torrent_info ti;
};

// ---- transmission-show as the oracle ------------------------------------------------

struct shown {
    std::string name, hash, comment;
    // The -1 defaults mark lines that were not found in the output. No real count or size equals
    // -1, so a missing line makes the later comparison fail instead of passing by chance.
    std::int64_t piece_count = -1, piece_size = -1;
    bool priv = false;
    // Indexed from zero, while the tool prints tiers counted from one: the trackers under "Tier
    // #1" end up in tiers[0].
    std::vector<std::vector<std::string>> tiers;
    std::vector<std::string> web_seeds, files;
};

// Strips both ends. The casts to unsigned char matter because isspace is undefined for negative
// values, and the bytes of non-ASCII names are negative where char is signed.
std::string trim_ws(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    // For an empty or all-blank string i equals the size, and substr at exactly the size is
    // allowed and gives an empty string.
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// Runs the tool and turns its text into a shown, one line at a time, with the current section
// deciding how a line is read. The path is put in single quotes for the shell, so it must not
// contain a single quote itself. A failing command is recorded but parsing goes on, which is why
// check() asserts afterwards that the key facts were found.
shown transmission_show(std::string const& torrent) {
    int rc = -1;
    std::string const out = support::runCommand("transmission-show -u '" + torrent + "' 2>/dev/null", &rc);
    EXPECT_EQ(rc, 0) << out;
    shown s;
    std::istringstream in(out);
    std::string line, section;
    while (std::getline(in, line)) {
        std::string const t = trim_ws(line);
        // A heading only switches the section. Lines before the first heading match no branch
        // below, since section is still empty, and are dropped.
        if (t == "GENERAL" || t == "TRACKERS" || t == "WEBSEEDS" || t == "FILES") {
            section = t;
            continue;
        }
        if (t.empty()) continue;
        // Returns the text after "key: " when the trimmed line starts with it. Calling rfind with
        // position 0 tests the start of the line alone, so a key appearing later in a value does
        // not match. A line with an empty value has lost its trailing space to trimming, so it
        // gives nullopt and the field keeps its default.
        auto value = [&](char const* key) -> std::optional<std::string> {
            std::string const k = std::string(key) + ": ";
            if (t.rfind(k, 0) == 0) return t.substr(k.size());
            return std::nullopt;
        };
        if (section == "GENERAL") {
            if (auto v = value("Name")) s.name = *v;
            if (auto v = value("Hash")) s.hash = *v;
            if (auto v = value("Comment")) s.comment = *v;
            if (auto v = value("Piece Count")) s.piece_count = std::stoll(*v);
            if (auto v = value("Privacy")) s.priv = *v == "Private torrent";
            if (auto v = value("Piece Size")) {
                // stod reads the leading number and stops at the unit, which then scales it: "32
                // KiB" gives 32 * 1024 = 32768 and "4 MiB" gives 4194304. With neither unit
                // present the number is taken as bytes.
                double n = std::stod(*v);
                if (v->find("MiB") != std::string::npos) n *= 1024 * 1024;
                else if (v->find("KiB") != std::string::npos) n *= 1024;
                s.piece_size = std::int64_t(n);
            }
        } else if (section == "TRACKERS") {
            if (t.rfind("Tier #", 0) == 0) {
                // "Tier #" is six characters long, so substr(6) starts at the number. For "Tier
                // #2" the list grows to two entries, and the trackers that follow go to the last
                // one.
                std::size_t const tier = std::stoul(t.substr(6));
                if (s.tiers.size() < tier) s.tiers.resize(tier);
            } else {
                // Relies on a tier line coming before the first tracker, because back() on an
                // empty list is undefined.
                s.tiers.back().push_back(t);
            }
        } else if (section == "WEBSEEDS") {
            s.web_seeds.push_back(t);
        } else if (section == "FILES") {
            // A file line ends with its size in parentheses. Searching from the right cuts off
            // that last group alone, so a name such as "a (1).txt" keeps its own parentheses.
            std::size_t const paren = t.rfind(" (");
            s.files.push_back(t.substr(0, paren));
        }
    }
    return s;
}

// Binary mode keeps the bytes exact, which the size and hash comparisons need. A file that cannot
// be opened reads as an empty string.
std::string read_all(fs::path const& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The output of mt19937 is fixed by the standard for a given seed, so the same size and seed give
// the same bytes on every run and a failing piece can be reproduced. A size of 0 still creates the
// file, just empty.
void write_random(fs::path const& p, std::size_t size, unsigned seed) {
    fs::create_directories(p.parent_path());
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = char(rng());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before another program reads it.
    std::ofstream(p, std::ios::binary) << data;
}

// Content shared by the oracle cases: nested folders, non-ASCII names, an empty file,
// odd sizes so pieces straddle files; and one single file.
class torrent_info_oracle : public ::testing::Test {
protected:
    // Runs once for the suite, as the cases only read these files. The content folder holds 12345
    // + 70001 + 999 + 0 + 300007 = 383352 bytes and single.bin 1000003, neither a multiple of a
    // piece size used below, so the last piece is always a short one.
    static void SetUpTestSuite() {
        dir = new support::TempDir();
        fs::path const root = fs::path(dir->path()) / "content";
        // The escapes in these names are UTF-8: this one has two-byte characters, the next
        // three-byte ones and the .dat file a four-byte one, so paths of each width go through the
        // creators, the oracle and the parser.
        write_random(root / "a" / "\xc3\xa9t\xc3\xa9.txt", 12345, 1);
        write_random(root / "a" / "b" / "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.bin", 70001, 2);
        write_random(root / "\xf0\x9f\x98\x80.dat", 999, 3);
        // An empty file takes no room, so the file after it in the torrent starts at the same
        // offset. The offset check in check() covers that case.
        write_random(root / "zero.bin", 0, 4);
        write_random(root / "z" / "big.bin", 300007, 5);
        write_random(fs::path(dir->path()) / "single.bin", 1000003, 6);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // Static because gtest builds a new fixture object for each test while the folder has to last
    // for the whole suite. A pointer lets creation and removal happen in the suite set-up and
    // tear-down instead of at program start and exit.
    static support::TempDir* dir;

    // Makes a torrent with `command` (run in the temp folder, writing out.torrent) and
    // checks every fact transmission-show and the source files give.
    void check(std::string const& command, std::string const& out) {
        // Names the command in failure messages, which tells the rounds apart when a test calls
        // check() in a loop. An ASSERT below returns from check() alone, so the caller still goes
        // on to its next command.
        SCOPED_TRACE(command);
        int rc = -1;
        // The old output is removed first because loops reuse one file name. Without that, a
        // creator that wrote nothing could leave the previous torrent to be checked in its place.
        std::string const log =
            support::runCommand("cd '" + dir->path() + "' && rm -f " + out + " && " + command + " 2>&1", &rc);
        ASSERT_EQ(rc, 0) << log;
        std::string const path = dir->file(out);
        shown const want = transmission_show(path);
        // This and the next two checks make sure the oracle output was really understood.
        // Otherwise an unexpected format would leave empty fields to compare against. They also
        // mean that every command given to check() has to name at least one tracker.
        ASSERT_EQ(want.hash.size(), 40u);
        ASSERT_FALSE(want.files.empty());
        ASSERT_FALSE(want.tiers.empty());

        boost::system::error_code ec;
        torrent_info const ti(path, ec, 0);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(ti.is_valid());
        // The wide-path constructor reads the same file.
        torrent_info const wide(fs::path(path).wstring(), 0);
        EXPECT_EQ(wide.info_hash(), ti.info_hash());

        // Folds the case of the oracle's hash, so that the comparison with lower_hex depends on
        // the value and not on how the tool prints letters.
        std::string want_hash = want.hash;
        std::transform(want_hash.begin(), want_hash.end(), want_hash.begin(), ::tolower);
        EXPECT_EQ(lower_hex(ti.info_hash()), want_hash);
        EXPECT_EQ(ti.name(), want.name);
        EXPECT_EQ(ti.num_pieces(), want.piece_count);
        EXPECT_EQ(ti.piece_length(), want.piece_size);
        EXPECT_EQ(ti.priv(), want.priv);
        EXPECT_EQ(ti.comment(), want.comment);
        ASSERT_NE(ti.get_sha(), nullptr);

        std::vector<std::vector<std::string>> tiers;
        // Rebuilds the nested tier lists from the flat tracker list. Tiers count from zero here,
        // so an entry with tier 1 needs a list of size 2. A skipped tier number would leave an
        // empty list behind and fail the comparison.
        for (announce_entry const& a : ti.trackers()) {
            if (tiers.size() <= a.tier) tiers.resize(a.tier + 1u);
            tiers[a.tier].push_back(a.url);
            EXPECT_EQ(a.origin, announce_entry::source_torrent);
        }
        EXPECT_EQ(tiers, want.tiers);

        std::vector<std::string> seeds;
        for (web_seed_entry const& w : ti.web_seeds()) seeds.push_back(w.url);
        EXPECT_EQ(seeds, want.web_seeds);

        // Files in torrent order; sizes from the disk; every piece's SHA-1.
        file_storage const& files = ti.files();
        std::vector<std::string> paths;
        std::string content;
        // Paths start with the torrent's name, "content/..." or "single.bin", so they resolve
        // against the temp folder. Before a file is appended, the size of the joined content is
        // exactly the offset that file should have.
        for (int i = 0; i < files.num_files(); ++i) {
            std::string const p = files.file_path(i);
            paths.push_back(p);
            fs::path const on_disk = fs::path(dir->path()) / p;
            EXPECT_EQ(std::uint64_t(files.file_size(i)), fs::file_size(on_disk)) << p;
            EXPECT_EQ(files.file_offset(i), std::int64_t(content.size()));
            content += read_all(on_disk);
        }
        EXPECT_EQ(paths, want.files);
        EXPECT_EQ(ti.total_size(), std::int64_t(content.size()));
        for (int p = 0; p < ti.num_pieces(); ++p) {
            // Both factors are widened before multiplying so the offset cannot overflow int.
            // Pieces ignore file borders, which is why they are cut from the joined content.
            // substr stops at the end, so with 32768-byte pieces the twelfth starts at 360448 and
            // covers the last 22904 bytes.
            std::size_t const start = std::size_t(p) * std::size_t(ti.piece_length());
            std::string const piece = content.substr(start, std::size_t(ti.piece_length()));
            ASSERT_EQ(ti.hash_for_piece(p).to_string(), sha1_of(piece)) << "piece " << p;
        }
    }
};
support::TempDir* torrent_info_oracle::dir = nullptr;

TEST_F(torrent_info_oracle, mktorrent_multi_file_tiers_web_seed_private) {
    // The -l option is a power of two, so 15 means 32768-byte pieces and 12 of them. Addresses
    // joined by a comma share a tier and a second -a opens the next one, which gives two tiers
    // holding two and one trackers.
    check("mktorrent -l 15 -a http://a.example/ann,http://b.example/ann -a udp://c.example:80/ann "
          "-w http://ws.example/x -p -c 'hi th\xc3\xa9re' -o m1.torrent content >/dev/null",
          "m1.torrent");
}

TEST_F(torrent_info_oracle, mktorrent_piece_sizes) {
    // Pieces of 64 KiB, 256 KiB, 1 MiB and 4 MiB give 6, 2, 1 and 1 pieces of the 383352 bytes.
    // The list covers both unit branches of the oracle parser as well as a torrent smaller than
    // one piece.
    for (int l : {16, 18, 20, 22}) {
        check("mktorrent -l " + std::to_string(l) + " -a http://t.example/ann -o m2.torrent content >/dev/null",
              "m2.torrent");
    }
}

TEST_F(torrent_info_oracle, mktorrent_single_file) {
    // With one file the path is the torrent name itself, with no folder in front. Pieces of 2^17 =
    // 131072 bytes split the 1000003 bytes into 8.
    check("mktorrent -l 17 -a http://t.example/ann -a http://u.example/ann -w http://ws.example/single.bin "
          "-c comment -o m3.torrent single.bin >/dev/null",
          "m3.torrent");
}

TEST_F(torrent_info_oracle, transmission_create_multi_file) {
    // Here -s is in KiB and not an exponent: 16 gives 24 pieces of the folder and the 64 of the
    // second torrent gives 6. The second one also has no comment and is not private, so the
    // defaults are compared too.
    check("transmission-create -o t1.torrent -s 16 -t http://a.example/ann -t udp://b.example:6969/ann "
          "-p -c 'c\xe6\x97\xa5' content >/dev/null",
          "t1.torrent");
    check("transmission-create -o t2.torrent -s 64 -t http://a.example/ann content >/dev/null",
          "t2.torrent");
}

TEST_F(torrent_info_oracle, transmission_create_single_file) {
    // 32 KiB gives 31 pieces. 4096 KiB is larger than the whole file and leaves a single short
    // piece.
    for (int s : {32, 4096}) {
        check("transmission-create -o t3.torrent -s " + std::to_string(s) +
                  " -t http://a.example/ann -c x single.bin >/dev/null",
              "t3.torrent");
    }
}

// ---- Refusals --------------------------------------------------------------------

struct refusal {
    char const* what;
    std::string text;
    int code;
};

TEST(torrent_info_errors, refusal_codes) {
    std::string const pieces2 = std::string(40, 'h');
    // Some sums behind the cases: 20 bytes in pieces of 16 need two hashes, 40 bytes, so 39 is
    // refused. 2^31 bytes in one-byte pieces is one piece more than an int can count. Three files
    // of 2^47 + 1 bytes fit 48 bits one by one, but the third would start at 2^48 + 2, past the
    // field. Lengths above 2^63 - 1 are spelled out as text because no std::int64_t can hold them.
    std::vector<refusal> const cases = {
        {"top level is a list", bl({bs("x")}), errs::torrent_is_no_dict},
        {"no info", bd({{"announce", bs("http://t/")}}), errs::torrent_missing_info},
        {"info is a string", bd({{"info", bs("x")}}), errs::torrent_missing_info},
        {"piece length 0",
         bd({{"info", bd({{"length", bi(1)}, {"name", bs("n")}, {"piece length", bi(0)}, {"pieces", bs(std::string(20, 'h'))}})}}),
         errs::torrent_missing_piece_length},
        {"piece length -5",
         bd({{"info", bd({{"length", bi(1)}, {"name", bs("n")}, {"piece length", bi(-5)}, {"pieces", bs(std::string(20, 'h'))}})}}),
         errs::torrent_missing_piece_length},
        {"no name",
         bd({{"info", bd({{"length", bi(1)}, {"piece length", bi(16)}, {"pieces", bs(std::string(20, 'h'))}})}}),
         errs::torrent_missing_name},
        {"single file named ..", bd({{"info", single_info("..", 20)}}), errs::torrent_missing_name},
        {"negative length", bd({{"info", single_info("n", -1)}}), errs::torrent_invalid_length},
        {"files element not a dictionary",
         bd({{"info", bd({{"files", bl({bi(3)})}, {"name", bs("n")}, {"piece length", bi(16)}, {"pieces", bs("")}})}}),
         errs::torrent_file_parse_failed},
        {"no pieces", bd({{"info", bd({{"length", bi(20)}, {"name", bs("n")}, {"piece length", bi(16)}})}}),
         errs::torrent_missing_pieces},
        {"39 bytes of pieces for two pieces",
         bd({{"info", bd({{"length", bi(20)}, {"name", bs("n")}, {"piece length", bi(16)}, {"pieces", bs(std::string(39, 'h'))}})}}),
         errs::torrent_invalid_hashes},
        {"root hash of 19 bytes",
         bd({{"info", bd({{"length", bi(20)}, {"name", bs("n")}, {"piece length", bi(16)}, {"root hash", bs(std::string(19, 'r'))}})}}),
         errs::torrent_invalid_hashes},
        {"more than 2^31 - 1 pieces",
         bd({{"info", bd({{"length", bi(std::int64_t(1) << 31)}, {"name", bs("n")}, {"piece length", bi(1)}, {"pieces", bs("")}})}}),
         errs::too_many_pieces_in_torrent},
        // Sizes the decoder cannot hold, or that the file list's 48-bit size and offset
        // fields would wrap, and a file list with no file.
        {"length beyond 2^63 - 1",
         bd({{"info", bd({{"length", "i9223372036854775808e"}, {"name", bs("n")}, {"piece length", bi(16)}, {"pieces", bs("")}})}}),
         errs::torrent_invalid_length},
        {"file length beyond 2^63 - 1 in a list",
         bd({{"info", bd({{"files", bl({bd({{"length", "i99999999999999999999e"}, {"path", bl({bs("a")})}})})},
                          {"name", bs("n")}, {"piece length", bi(16)}, {"pieces", bs("")}})}}),
         errs::torrent_invalid_length},
        {"one file of 2^48 bytes",
         bd({{"info", bd({{"length", bi(std::int64_t(1) << 48)}, {"name", bs("n")}, {"piece length", bi(1 << 30)}, {"pieces", bs("")}})}}),
         errs::torrent_invalid_length},
        {"three files of 2^47 + 1 bytes",
         bd({{"info", bd({{"files", bl({bd({{"length", bi((std::int64_t(1) << 47) + 1)}, {"path", bl({bs("a")})}}),
                                        bd({{"length", bi((std::int64_t(1) << 47) + 1)}, {"path", bl({bs("b")})}}),
                                        bd({{"length", bi((std::int64_t(1) << 47) + 1)}, {"path", bl({bs("c")})}})})},
                          {"name", bs("n")}, {"piece length", bi(1 << 30)}, {"pieces", bs("")}})}}),
         errs::torrent_invalid_length},
        {"empty file list",
         bd({{"info", bd({{"files", bl({})}, {"name", bs("n")}, {"piece length", bi(16)}, {"pieces", bs("")}})}}),
         errs::no_files_in_torrent},
        {"merkle torrent of 2^24 + 1 pieces",
         bd({{"info", bd({{"length", bi((std::int64_t(1) << 24) + 1)}, {"name", bs("n")}, {"piece length", bi(1)}, {"root hash", bs(std::string(20, 'r'))}})}}),
         errs::too_many_pieces_in_torrent},
    };
    for (refusal const& c : cases) {
        SCOPED_TRACE(c.what);
        parsed p(c.text);
        // Comparing whole error_code objects checks the category along with the number, so an
        // equal value from another category does not pass.
        EXPECT_EQ(p.ec, boost::system::error_code(errs::error_code_enum(c.code))) << p.ec.message();
        EXPECT_FALSE(p.ti.is_valid());
    }

    // Forty bytes for two pieces are right.
    parsed ok(bd({{"info", bd({{"length", bi(20)}, {"name", bs("n")}, {"piece length", bi(16)}, {"pieces", bs(pieces2)}})}}));
    EXPECT_FALSE(ok.ec) << ok.ec.message();
    EXPECT_TRUE(ok.ti.is_valid());
    EXPECT_EQ(ok.ti.num_pieces(), 2);

    // Code 5 belongs to the info step called on its own.
    bdecode_node node;
    boost::system::error_code ec;
    std::string const text = bs("x");
    ASSERT_EQ(bdecode(text.data(), text.data() + text.size(), node, ec), 0);
    torrent_info ti(sha1_hash(), 0);
    // The table above shows that a string under "info" in a whole torrent is refused earlier, with
    // torrent_missing_info. That is why this code has to be provoked by calling the step directly.
    EXPECT_FALSE(ti.parse_info_section(node, ec, 0));
    EXPECT_EQ(ec, boost::system::error_code(errs::torrent_info_no_dict));
    // A decode failure keeps the decoder's code.
    parsed bad("d4:info");
    // The text opens a dictionary and gives a full key but no value. Checking the category alone
    // leaves the choice of the exact code to the decoder.
    EXPECT_EQ(bad.ec.category(), get_bdecode_category());
}

// The info hash has to be set before the pieces are checked, so that a torrent refused for its
// hashes can still be identified.
TEST(torrent_info_errors, refused_torrent_keeps_its_info_hash) {
    std::string const info =
        bd({{"length", bi(20)}, {"name", bs("n")}, {"piece length", bi(16)}, {"pieces", bs(std::string(39, 'h'))}});
    parsed p(bd({{"info", info}}));
    EXPECT_EQ(p.ec, boost::system::error_code(errs::torrent_invalid_hashes));
    // The info hash is the SHA-1 of the encoded info dictionary exactly as it stands in the
    // torrent. The string is embedded unchanged, so hashing it directly gives the expected value.
    EXPECT_EQ(p.ti.info_hash().to_string(), sha1_of(info));
}

TEST(torrent_info_errors, file_size_limit_and_empty_file) {
    support::TempDir dir;
    // A valid torrent padded with a comment to exactly the limit, then one byte more.
    std::string const info = single_info("f.bin", 100);
    // Builds a torrent of exactly total bytes. "comment" sorts before "info", so the keys stay in
    // order.
    auto padded = [&](std::size_t total) {
        std::string const head = "d7:comment";
        std::string const tail = "4:info" + info + "e";
        // The body is the length prefix, a colon and n characters, and the prefix grows with n, so
        // n is found by counting down. For 8000000 bytes the body is 7999784 and n settles at
        // 7999776, as 7 + 1 + 7999776 matches. A few sizes have no solution, for example 12, since
        // n = 9 gives 11 and n = 10 gives 13. Totals have to avoid these.
        std::size_t body = total - head.size() - tail.size();
        // body = digits(n) + 1 + n
        std::size_t n = body - 1;
        while (std::to_string(n).size() + 1 + n != body) --n;
        return head + std::to_string(n) + ":" + std::string(n, 'c') + tail;
    };
    std::string const exact = padded(8000000), over = padded(8000001);
    // Checks the helper itself, because a padding error of one byte would make the limit test
    // meaningless.
    ASSERT_EQ(exact.size(), 8000000u);
    ASSERT_EQ(over.size(), 8000001u);
    support::writeFile(dir.file("exact.torrent"), exact);
    support::writeFile(dir.file("over.torrent"), over);
    support::writeFile(dir.file("empty.torrent"), "");

    boost::system::error_code ec;
    torrent_info const a(dir.file("exact.torrent"), ec, 0);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(a.is_valid());
    EXPECT_EQ(a.info_hash().to_string(), sha1_of(info));

    torrent_info const b(dir.file("over.torrent"), ec, 0);
    EXPECT_EQ(ec, boost::system::error_code(errs::metadata_too_large));
    EXPECT_EQ(ec.message(), "metadata too large");
    EXPECT_FALSE(b.is_valid());

    torrent_info const c(dir.file("empty.torrent"), ec, 0);
    // ec still held the error of the oversized file, so this also shows that the constructor
    // clears it. An empty file gives no error and yet no usable torrent, so callers have to test
    // is_valid() as well as the code.
    EXPECT_FALSE(ec);
    EXPECT_FALSE(c.is_valid());

    torrent_info const d(dir.file("missing.torrent"), ec, 0);
    EXPECT_EQ(ec, boost::system::error_code(ENOENT, boost::system::system_category()));
    EXPECT_FALSE(d.is_valid());

    // The wide-path constructor without an error code reports nothing and throws nothing.
    torrent_info const e(fs::path(dir.file("over.torrent")).wstring());
    EXPECT_FALSE(e.is_valid());
    // Uses one character beyond ASCII and one beyond the 16-bit range. Getting ENOENT below means
    // the path was converted and looked up, not rejected on the way.
    std::wstring const wide_missing = L"/nonexistent/\u00e9\U0001F600.torrent";
    torrent_info const f(wide_missing, ec, 0);
    EXPECT_EQ(ec, boost::system::error_code(ENOENT, boost::system::system_category()));
}

// ---- Parser rules ----------------------------------------------------------------

TEST(torrent_info_parse, announce_list_tiers_blanks_and_fallback) {
    std::string const info = single_info("f", 10);
    // The plain "announce" address must not appear, since the list yields usable trackers. Within
    // a tier, the blank string and the integer are skipped and leading spaces are removed.
    parsed p(bd({{"announce", bs("http://never/")},
                 {"announce-list", bl({bl({bs("http://A/"), bs("  http://B/")}), bs("not a tier"),
                                       bl({bs(""), bi(5), bs("http://C/")})})},
                 {"info", info}}));
    ASSERT_TRUE(p.ti.is_valid()) << p.ec.message();
    auto const& t = p.ti.trackers();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].url, "http://A/");
    EXPECT_EQ(t[0].tier, 0);
    EXPECT_EQ(t[1].url, "http://B/");
    EXPECT_EQ(t[1].tier, 0);
    EXPECT_EQ(t[2].url, "http://C/");
    // The tier number is the position in the outer list. The string in second place is not a tier
    // and is skipped, but it still uses up number 1.
    EXPECT_EQ(t[2].tier, 2);
    for (auto const& a : t) {
        EXPECT_EQ(a.fail_limit, 0);
        EXPECT_EQ(a.origin, announce_entry::source_torrent);
    }

    // A list with nothing but blank entries counts as absent, so "announce" is used instead.
    // Leading whitespace is stripped here too, while the trailing space stays.
    parsed q(bd({{"announce", bs(" \thttp://only/ ")}, {"announce-list", bl({bl({bs(""), bs("   ")})})}, {"info", info}}));
    ASSERT_EQ(q.ti.trackers().size(), 1u);
    EXPECT_EQ(q.ti.trackers()[0].url, "http://only/ ");
    EXPECT_EQ(q.ti.trackers()[0].tier, 0);
}

TEST(torrent_info_parse, web_seeds_nodes_dates_and_texts) {
    std::string const multi_info = bd({{"files", bl({bd({{"length", bi(5)}, {"path", bl({bs("a")})}})})},
                                       {"name", bs("T")},
                                       {"piece length", bi(16)},
                                       {"pieces", bs(std::string(20, 'h'))}});
    parsed p(bd({{"comment", bs("plain")},
                 {"comment.utf-8", bs("a\x80z")},
                 {"created by", bs("maker")},
                 {"creation date", bi(1700000000)},
                 {"httpseeds", bl({bs("http://s/x"), bs("http://s/x"), bs("http://dup/")})},
                 {"info", multi_info},
                 {"nodes", bl({bl({bs("router.example"), bi(6881)}), bl({bs("alone")}), bl({bi(1), bi(2)}),
                               bl({bs("a"), bs("b")}), bl({bs("h2"), bi(7), bs("extra")})})},
                 {"url-list", bl({bs("http://dup/"), bs("http://dup/"), bs("http://w/a b"), bs("")})}}));
    ASSERT_TRUE(p.ti.is_valid()) << p.ec.message();

    std::vector<std::pair<std::string, int>> seeds;
    for (auto const& w : p.ti.web_seeds()) seeds.emplace_back(w.url, w.type);
    // url-list entries come first, although "httpseeds" sorts earlier in the torrent. Repeats are
    // dropped within one type, while the same URL is kept once for each type. The files sit in a
    // folder, so url-list addresses are encoded and end in a slash; httpseeds addresses stay as
    // written. The empty entry is dropped.
    std::vector<std::pair<std::string, int>> const want_seeds = {
        {"http://dup/", web_seed_entry::url_seed},
        {"http://w/a%20b/", web_seed_entry::url_seed},
        {"http://s/x", web_seed_entry::http_seed},
        {"http://dup/", web_seed_entry::http_seed},
    };
    EXPECT_EQ(seeds, want_seeds);

    // A node needs a string host followed by an integer port. Lists that are too short or have
    // other types are skipped without refusing the torrent, and elements after the port are
    // ignored.
    std::vector<std::pair<std::string, int>> const want_nodes = {{"router.example", 6881}, {"h2", 7}};
    EXPECT_EQ(p.ti.nodes(), want_nodes);
    ASSERT_TRUE(p.ti.creation_date());
    EXPECT_EQ(*p.ti.creation_date(), 1700000000);
    // The UTF-8 variant of the comment wins over the plain one. Its lone 0x80 byte is not valid
    // UTF-8 and is replaced by an underscore.
    EXPECT_EQ(p.ti.comment(), "a_z");
    EXPECT_EQ(p.ti.creator(), "maker");

    // A single file keeps its url-list URL as encoded; dates -1, 0 and text give none.
    for (std::string const& date : {bi(-1), bi(0), bs("yesterday")}) {
        // url-list is given as a bare string here, which is accepted like a list of one.
        parsed q(bd({{"creation date", date}, {"info", single_info("f", 10)}, {"url-list", bs("http://w/f")}}));
        ASSERT_TRUE(q.ti.is_valid());
        EXPECT_FALSE(q.ti.creation_date());
        ASSERT_EQ(q.ti.web_seeds().size(), 1u);
        EXPECT_EQ(q.ti.web_seeds()[0].url, "http://w/f");
    }
}

TEST(torrent_info_parse, empty_name_becomes_info_hash) {
    std::string const info = bd({{"files", bl({bd({{"length", bi(5)}, {"path", bl({bs("a")})}})})},
                                 {"name", bs("..")},
                                 {"piece length", bi(16)},
                                 {"pieces", bs(std::string(20, 'h'))}});
    // Nothing usable is left of the name "..", so a torrent with a file list takes the hex info
    // hash as its root folder. A single-file torrent with the same name is refused with
    // torrent_missing_name, as the refusal table shows.
    parsed p(bd({{"info", info}}));
    ASSERT_TRUE(p.ti.is_valid()) << p.ec.message();
    std::string const hex = lower_hex(p.ti.info_hash());
    EXPECT_EQ(p.ti.name(), hex);
    EXPECT_EQ(p.ti.files().file_path(0), hex + "/a");
}

// Builds an info dictionary named "t" from lists of path elements. Each file is 3 bytes long, so
// up to five files fit in one piece of 16 and the sixth needs a second: (18 + 15) / 16 = 2.
std::string files_info(std::vector<std::vector<std::string>> const& paths) {
    std::string list = "l";
    for (auto const& path : paths) {
        std::string p = "l";
        for (auto const& e : path) p += bs(e);
        p += "e";
        list += bd({{"length", bi(3)}, {"path", p}});
    }
    list += "e";
    std::size_t const pieces = (paths.size() * 3 + 15) / 16;
    return bd({{"files", list}, {"name", bs("t")}, {"piece length", bi(16)}, {"pieces", bs(std::string(pieces * 20, 'h'))}});
}

TEST(torrent_info_parse, duplicate_names_get_numbers) {
    struct dup_case {
        std::vector<std::vector<std::string>> in;
        std::vector<std::string> out;
    };
    // Paths are compared without regard to case, and the number goes before the extension. In the
    // first case X.TXT becomes X.1.TXT, which then clashes with the later x.1.txt and pushes it to
    // x.1.1.txt. In the third case a file has the name of a folder: the file is renamed even
    // though it comes first, and the folder keeps its name.
    std::vector<dup_case> const cases = {
        {{{"a", "x.txt"}, {"a", "X.TXT"}, {"a", "x.1.txt"}}, {"t/a/x.txt", "t/a/X.1.TXT", "t/a/x.1.1.txt"}},
        {{{"Dir", "a"}, {"dir", "A"}}, {"t/Dir/a", "t/dir/A.1"}},
        {{{"sub"}, {"SUB", "f"}}, {"t/sub.1", "t/SUB/f"}},
        {{{"x"}, {"x"}, {"x"}, {"X"}}, {"t/x", "t/x.1", "t/x.2", "t/X.3"}},
        {{{"a"}, {"b"}}, {"t/a", "t/b"}},
    };
    for (auto const& c : cases) {
        parsed p(bd({{"info", files_info(c.in)}}));
        ASSERT_TRUE(p.ti.is_valid()) << p.ec.message();
        std::vector<std::string> got;
        for (int i = 0; i < p.ti.files().num_files(); ++i) got.push_back(p.ti.files().file_path(i));
        EXPECT_EQ(got, c.out);
        // The as-parsed layout is kept exactly when something was renamed.
        bool const renamed = got != std::vector<std::string>{"t/a", "t/b"};
        // The last case is the one without a clash, so its output is the one that must come with
        // no original layout.
        ASSERT_EQ(p.ti.orig_files() != nullptr, renamed);
        if (!renamed) continue;
        // Looks at file 1, which every case has. Renaming keeps the file order, so the same index
        // finds the unrenamed path in the original layout.
        std::string orig = "t";
        for (std::string const& e : c.in[1]) orig += "/" + e;
        EXPECT_EQ(p.ti.orig_files()->file_path(1), orig);
    }
}

// ---- Copies, unload, swap, remap ------------------------------------------------------

std::string rich_torrent() {
    // Used on both levels of the torrent below, so tests can tell which entries come from inside
    // the info dictionary and whether duplicates survive.
    std::string const sim_a(20, 'A'), sim_b(20, 'B');
    // The 10 + 0 + 9 = 19 bytes need two pieces, whose hashes are filled with p and q to be told
    // apart. d/one and D/ONE clash by case, so loading renames one and keeps an original layout.
    // The integer in "collections" and the five-byte "short" entry are wrong on purpose and have
    // to be skipped.
    std::string const info = bd({{"collections", bl({bs("coll-in"), bi(1)})},
                                 {"files", bl({bd({{"length", bi(10)}, {"path", bl({bs("d"), bs("one")})}}),
                                               bd({{"length", bi(0)}, {"path", bl({bs("two")})}}),
                                               bd({{"length", bi(9)}, {"path", bl({bs("D"), bs("ONE")})}})})},
                                 {"name", bs("root")},
                                 {"piece length", bi(16)},
                                 {"pieces", bs(std::string(20, 'p') + std::string(20, 'q'))},
                                 {"similar", bl({bs(sim_a), bs("short")})},
                                 {"ssl-cert", bs("CERT")}});
    return bd({{"announce", bs("http://t/")},
               {"collections", bl({bs("coll-top")})},
               {"info", info},
               {"similar", bl({bs(sim_b), bs(sim_a)})}});
}

std::vector<std::string> all_paths(file_storage const& f) {
    std::vector<std::string> out;
    for (int i = 0; i < f.num_files(); ++i) out.push_back(f.file_path(i));
    return out;
}

TEST(torrent_info_copy, copy_outlives_source) {
    // Held by pointer so that the source can be destroyed in the middle of the test.
    auto src = std::make_unique<parsed>(rich_torrent());
    ASSERT_TRUE(src->ti.is_valid()) << src->ec.message();
    std::vector<std::string> const paths = all_paths(src->ti.files());
    EXPECT_EQ(paths, (std::vector<std::string>{"root/d/one", "root/two", "root/D/ONE.1"}));
    // One valid entry inside info and two at the top level make three, as "short" is not a 20-byte
    // hash.
    EXPECT_EQ(src->ti.similar_torrents().size(), 3u);
    EXPECT_EQ(src->ti.info("name").string_value(), "root");

    torrent_info const copy(src->ti);
    // From here the source and its buffer are gone. A copy whose names, hashes or decoded nodes
    // still pointed into the old buffer would read freed memory in the checks below.
    src.reset();

    EXPECT_TRUE(copy.is_valid());
    EXPECT_EQ(all_paths(copy.files()), paths);
    ASSERT_NE(copy.orig_files(), nullptr);
    EXPECT_EQ(all_paths(*copy.orig_files()), (std::vector<std::string>{"root/d/one", "root/two", "root/D/ONE"}));
    EXPECT_EQ(std::string(copy.get_sha(), 40), std::string(20, 'p') + std::string(20, 'q'));
    EXPECT_EQ(copy.hash_for_piece(1).to_string(), std::string(20, 'q'));
    // Info-level entries follow the bytes; the top-level lists are not copied.
    std::vector<sha1_hash> const sim = copy.similar_torrents();
    ASSERT_EQ(sim.size(), 1u);
    EXPECT_EQ(sim[0].to_string(), std::string(20, 'A'));
    EXPECT_EQ(copy.collections(), std::vector<std::string>{"coll-in"});
    EXPECT_EQ(copy.info("name").string_value(), "root");
    EXPECT_EQ(copy.ssl_cert(), "CERT");
    EXPECT_NE(copy.metadata().get(), nullptr);
}

TEST(torrent_info_copy, unload_then_load_gives_the_same_files) {
    // The first torrent has a renamed file and so an original layout, the second has neither.
    // Together they take both paths through unload and load.
    for (std::string const& text : {rich_torrent(), bd({{"info", files_info({{"a"}, {"b", "c"}})}})}) {
        parsed p(text);
        ASSERT_TRUE(p.ti.is_valid());
        std::vector<std::string> const before = all_paths(p.ti.files());
        std::int64_t const total = p.ti.total_size();
        // Takes a share in the info bytes before they are unloaded. The check further down reads
        // the leading "d" of the dictionary through it, so unload may drop its own reference but
        // must not free or clear the buffer.
        std::shared_ptr<char[]> const bytes = p.ti.metadata();
        int const size = p.ti.metadata_size();

        // Unloading gives up the hashes, the info bytes and the web seeds, while the torrent stays
        // valid and keeps its total size.
        p.ti.unload();
        EXPECT_TRUE(p.ti.is_valid());
        EXPECT_EQ(p.ti.get_sha(), nullptr);
        EXPECT_EQ(p.ti.metadata_size(), 0);
        EXPECT_TRUE(p.ti.web_seeds().empty());
        EXPECT_EQ(p.ti.total_size(), total);
        // A changed list stays readable; an unchanged one is released.
        if (p.ti.orig_files() == nullptr && p.ti.files().num_files() > 0) {
            EXPECT_EQ(all_paths(p.ti.files()), before);
        }
        // The names are read and thrown away: what matters is that every file can still be asked
        // for its name after unload.
        for (int i = 0; i < p.ti.files().num_files(); ++i) (void)p.ti.files().file_name(i);
        EXPECT_EQ(std::string(bytes.get(), std::size_t(size)).substr(0, 1), "d");   // handle outlives

        boost::system::error_code ec;
        p.ti.load(text.data(), int(text.size()), ec);
        EXPECT_FALSE(ec) << ec.message();
        // Loading the same bytes has to redo the renaming too, so root/D/ONE.1 comes back under
        // the same name and index.
        EXPECT_EQ(all_paths(p.ti.files()), before);
        EXPECT_NE(p.ti.get_sha(), nullptr);
        EXPECT_EQ(p.ti.metadata_size(), size);
    }
}

TEST(torrent_info_copy, swap_and_remap) {
    parsed a(rich_torrent());
    parsed b(bd({{"info", single_info("single", 20)}}));
    ASSERT_TRUE(a.ti.is_valid() && b.ti.is_valid());
    sha1_hash const ha = a.ti.info_hash(), hb = b.ti.info_hash();
    // One side has a folder, renamed files and a certificate, the other a single file, so any
    // field left behind by the swap shows up as a mismatch.
    a.ti.swap(b.ti);
    EXPECT_EQ(a.ti.info_hash(), hb);
    EXPECT_EQ(b.ti.info_hash(), ha);
    EXPECT_EQ(a.ti.name(), "single");
    EXPECT_EQ(b.ti.ssl_cert(), "CERT");
    // The info-level similar entry went with the bytes, the top-level ones stayed.
    EXPECT_EQ(b.ti.similar_torrents().size(), 1u);
    EXPECT_EQ(a.ti.similar_torrents().size(), 2u);

    // remap_files: same total size only; pieces stay.
    file_storage other;
    other.add_file("x/left", 7);
    other.add_file("x/right", 13);
    // Differs from the torrent's 16 on purpose. The hashes cover 16-byte pieces, so the piece
    // length and the count of 2 must survive the new file list.
    other.set_piece_length(4);
    // Accepted because 7 + 13 equals the 20 bytes of the torrent. The first layout is then kept as
    // the original one.
    a.ti.remap_files(other);
    EXPECT_EQ(all_paths(a.ti.files()), (std::vector<std::string>{"x/left", "x/right"}));
    EXPECT_EQ(a.ti.piece_length(), 16);
    EXPECT_EQ(a.ti.num_pieces(), 2);
    ASSERT_NE(a.ti.orig_files(), nullptr);
    EXPECT_EQ(a.ti.orig_files()->file_path(0), "single");
    file_storage wrong;
    wrong.add_file("y", 21);
    // 21 bytes do not match 20, so the call changes nothing. It reports no error either, and a
    // caller has to look at files() to find out.
    a.ti.remap_files(wrong);
    EXPECT_EQ(a.ti.files().file_path(0), "x/left");
    // A remapped list cannot be rebuilt from the torrent's bytes, so unload has to leave it in
    // place.
    a.ti.unload();
    EXPECT_EQ(all_paths(a.ti.files()), (std::vector<std::string>{"x/left", "x/right"}));
}

TEST(torrent_info_copy, info_hash_constructor) {
    // Freezes the wall time, since a torrent made from a hash alone takes the current time as its
    // creation date. With the real clock the second could change between the constructor and the
    // comparison.
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    sha1_hash const h(std::string(20, 'z').c_str());
    torrent_info const ti(h, 0);
    EXPECT_FALSE(ti.is_valid());
    EXPECT_EQ(ti.info_hash(), h);
    ASSERT_TRUE(ti.creation_date());
    EXPECT_EQ(*ti.creation_date(),
              std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count());
    // Nothing to decode: empty results, every time.
    EXPECT_FALSE(ti.info("name"));
    EXPECT_FALSE(ti.info("name"));
    EXPECT_EQ(ti.ssl_cert(), "");
    EXPECT_EQ(ti.get_sha(), nullptr);
    // Copying has to work without any info bytes to follow.
    torrent_info const copy(ti);
    EXPECT_EQ(copy.info_hash(), h);
}

// ---- Web seeds and URL encoding -------------------------------------------------------

TEST(torrent_info_web_seed, maybe_url_encode_table) {
    // Spaces triple in size when escaped, so the full result would be 9 + 3300 = 3309 characters.
    // The expected 1019 shows that long paths are cut.
    std::string const long_path = "http://h/" + std::string(1100, ' ');
    // A URL is rebuilt when its path needs encoding and returned untouched otherwise. Rebuilding
    // drops leading spaces, turns an empty port into 0 and escapes "?", "=" and an existing "%",
    // so "%20" becomes "%2520". A URL that does not parse comes back unchanged, for instance with
    // a port above 2147483647. The last case gives its length of 12 explicitly because a plain
    // literal would end at the zero byte.
    std::vector<std::pair<std::string, std::string>> const cases = {
        {"http://h/a b", "http://h/a%20b"},
        {"http://h/a/b", "http://h/a/b"},
        {"http://h/a?x=1&y=2", "http://h/a?x=1&y=2"},
        {"http://h/a b?x=1", "http://h/a%20b%3fx%3d1"},
        {"http://h/a%20b c", "http://h/a%2520b%20c"},
        {"http://h/\xc3\xa9", "http://h/%c3%a9"},
        {"http://u:p@h:8080/a b", "http://u:p@h:8080/a%20b"},
        {"http://u@h/a b", "http://u@h/a%20b"},
        {"http://h:/a b", "http://h:0/a%20b"},
        {"http://h:8x/a b", "http://h:8x/a b"},
        {"http:/h/a b", "http:/h/a b"},
        {"h/a b", "h/a b"},
        {"  http://h/a b", "http://h/a%20b"},
        {"  http://h/a", "  http://h/a"},
        {"http://[::1]:80/a b", "http://[::1]:80/a%20b"},
        {"http://[::1/a b", "http://[::1/a b"},
        {"http://h:4294967296/a b", "http://h:4294967296/a b"},
        {"http://h:2147483648/a b", "http://h:2147483648/a b"},
        {"http://h:2147483647/a b", "http://h:2147483647/a%20b"},
        {std::string("http://h/a\0b", 12), "http://h/a%00b"},
    };
    for (auto const& [in, want] : cases) EXPECT_EQ(maybe_url_encode(in), want) << in;

    std::string const cut = maybe_url_encode(long_path);
    EXPECT_EQ(cut.size(), 1019u);
    EXPECT_EQ(cut.substr(0, 12), "http://h/%20");
}

TEST(torrent_info_web_seed, url_components_and_escaping) {
    using namespace web_seed_detail;
    boost::system::error_code ec;
    bool bracketed = false;
    // The leading space is skipped and the query stays part of the path. The host comes back
    // without its brackets, so the separate flag is what tells a caller to put them back when
    // joining the parts again.
    auto const [proto, auth, host, port, path] =
        web_seed_detail::parse_url_components(" ftp://u:p@[fe80::1]:21/x?y", ec, &bracketed);
    EXPECT_FALSE(ec);
    EXPECT_EQ(proto, "ftp");
    EXPECT_EQ(auth, "u:p");
    EXPECT_EQ(host, "fe80::1");
    EXPECT_TRUE(bracketed);
    EXPECT_EQ(port, 21);
    EXPECT_EQ(path, "/x?y");

    // A missing "://" counts as an unsupported protocol, whatever comes before it. The two port
    // cases are one with a letter among the digits and one too large for an int.
    std::vector<std::pair<std::string, int>> const errors = {
        {"nocolon", errs::unsupported_url_protocol},
        {"http:/x", errs::unsupported_url_protocol},
        {"http:", errs::unsupported_url_protocol},
        {"http://[::1", errs::expected_close_bracket_in_address},
        {"http://h:1a/", errs::invalid_port},
        {"http://h:99999999999/", errs::invalid_port},
    };
    for (auto const& [url, code] : errors) {
        boost::system::error_code e;
        web_seed_detail::parse_url_components(url, e);
        EXPECT_EQ(e, boost::system::error_code(errs::error_code_enum(code))) << url;
    }

    EXPECT_FALSE(need_encoding("/a-b_c.d~e!*()", 14));
    EXPECT_TRUE(need_encoding("a b", 3));
    // escape_path escapes the reserved characters and keeps the slash, so folder separators
    // survive. escape_string_impl with a last argument of 0 leaves "%" and "+" alone but still
    // encodes the high byte.
    EXPECT_EQ(escape_path("%+;?:@=&,$/x", 12), "%25%2b%3b%3f%3a%40%3d%26%2c%24/x");
    EXPECT_EQ(escape_string_impl("%+x", 3, 0), "%+x");
    EXPECT_EQ(escape_string_impl("\xff", 1, 0), "%ff");
    // The smallest 64-bit value has no positive counterpart, so simply negating it would overflow.
    // It is written as a subtraction because 9223372036854775808 does not fit a long long literal.
    EXPECT_EQ(web_seed_detail::to_string(-9223372036854775807LL - 1), "-9223372036854775808");

    web_seed_entry moved_from("http://s/", web_seed_entry::http_seed, "auth", {{"X-A", "1"}});
    web_seed_entry const moved(std::move(moved_from));
    EXPECT_EQ(moved.url, "http://s/");
    EXPECT_EQ(moved.auth, "auth");
    EXPECT_EQ(moved.extra_headers.size(), 1u);
    EXPECT_EQ(moved.type, web_seed_entry::http_seed);
    // The standard leaves a moved-from string valid but unspecified, so the move constructor has
    // to guarantee empty fields itself. Short strings are where a mere copy could slip through.
    EXPECT_TRUE(moved_from.url.empty() && moved_from.auth.empty() && moved_from.extra_headers.empty());
}

// ---- Merkle trees and extras ----------------------------------------------------------

TEST(torrent_info_merkle, index_arithmetic) {
    // The leaf count is the next power of two, with 1 as the minimum even for no pieces: 5 gives
    // 8. 2^30 is the largest power of two an int holds, so the search must stop there without
    // doubling again.
    std::vector<std::pair<int, int>> const leafs = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1 << 30, 1 << 30}};
    for (auto const& [pieces, want] : leafs) EXPECT_EQ(merkle_num_leafs(pieces), want) << pieces;
    EXPECT_EQ(merkle_num_nodes(4), 7);
    EXPECT_EQ(merkle_num_nodes(1), 1);
    // The tree is stored as an array with the root at 0 and the children of i at 2i + 1 and 2i +
    // 2. The root counts as its own parent. Left children have odd indices, so a sibling is one
    // step up from an odd index and one step down from an even one.
    EXPECT_EQ(merkle_get_parent(0), 0);
    EXPECT_EQ(merkle_get_parent(1), 0);
    EXPECT_EQ(merkle_get_parent(2), 0);
    EXPECT_EQ(merkle_get_parent(3), 1);
    EXPECT_EQ(merkle_get_parent(4), 1);
    EXPECT_EQ(merkle_get_sibling(1), 2);
    EXPECT_EQ(merkle_get_sibling(2), 1);
    EXPECT_EQ(merkle_get_sibling(3), 4);
    EXPECT_EQ(merkle_get_sibling(6), 5);
}

std::string merkle_torrent(std::int64_t length, std::string const& root) {
    return bd({{"info", bd({{"length", bi(length)}, {"name", bs("m")}, {"piece length", bi(16)}, {"root hash", bs(root)}})}});
}

TEST(torrent_info_merkle, proofs_against_the_root) {
    sha1_hash const a(std::string(20, 'a').c_str()), b(std::string(20, 'b').c_str());
    // A parent node is the SHA-1 of its two children's raw bytes, left one first. The 32 bytes
    // make two pieces, so this root is node 0 and the leaves are nodes 1 and 2.
    sha1_hash const root(sha1_of(a.to_string() + b.to_string()).c_str());
    parsed p(merkle_torrent(32, root.to_string()));
    ASSERT_TRUE(p.ti.is_valid()) << p.ec.message();
    EXPECT_TRUE(p.ti.is_merkle_torrent());
    EXPECT_EQ(p.ti.get_sha(), nullptr);

    sha1_hash const other(std::string(20, 'x').c_str());
    // The first list has a wrong sibling and the next two lack one of the pair, so none of them
    // can be hashed up to the root.
    EXPECT_FALSE(p.ti.add_merkle_nodes({{1, a}, {2, other}}, 0));
    EXPECT_FALSE(p.ti.add_merkle_nodes({{1, a}}, 0));
    EXPECT_FALSE(p.ti.add_merkle_nodes({{2, b}}, 0));
    // Refused nodes must not be stored, not even those that would have been right. An unknown
    // piece reads as an all-zero hash.
    EXPECT_TRUE(p.ti.hash_for_piece(0).is_all_zeros());
    EXPECT_TRUE(p.ti.add_merkle_nodes({{1, a}, {2, b}}, 0));
    EXPECT_EQ(p.ti.hash_for_piece(0), a);
    EXPECT_EQ(p.ti.hash_for_piece(1), b);
    std::map<int, sha1_hash> const want = {{0, root}, {1, a}, {2, b}};
    EXPECT_EQ(p.ti.build_merkle_list(0), want);

    // Three pieces: seven nodes, first leaf 3.
    parsed three(merkle_torrent(40, std::string(20, 'r')));
    ASSERT_TRUE(three.ti.is_valid());
    EXPECT_EQ(three.ti.num_pieces(), 3);
    // Four leaves put piece 2 at node 3 + 2 = 5. To prove it takes its sibling 6, then node 1 as
    // the sibling of their parent, and the root: four nodes in all, since the parent can be
    // computed.
    EXPECT_EQ(three.ti.build_merkle_list(2).size(), 4u);   // 5, 6, 2, 0... and node 0
    EXPECT_EQ(three.ti.build_merkle_list(2).count(5), 1u);
    // Leaves lie next to each other in the tree, 20 bytes apart, so neighbouring pieces can be
    // read as one block.
    EXPECT_EQ(three.ti.hash_for_piece_ptr(0), three.ti.hash_for_piece_ptr(1) - 20);

    // One piece: the root alone.
    sha1_hash const only(std::string(20, 'o').c_str());
    parsed one(merkle_torrent(10, only.to_string()));
    ASSERT_TRUE(one.ti.is_valid());
    // With a single leaf the tree has one node, which is both root and piece hash. The proof is
    // that node alone, and a different hash for it is refused.
    EXPECT_EQ(one.ti.build_merkle_list(0), (std::map<int, sha1_hash>{{0, only}}));
    EXPECT_TRUE(one.ti.add_merkle_nodes({{0, only}}, 0));
    EXPECT_FALSE(one.ti.add_merkle_nodes({{0, other}}, 0));

    // "pieces" wins over "root hash".
    parsed both(bd({{"info", bd({{"length", bi(10)}, {"name", bs("m")}, {"piece length", bi(16)},
                                 {"pieces", bs(std::string(20, 'p'))}, {"root hash", bs(std::string(20, 'r'))}})}}));
    ASSERT_TRUE(both.ti.is_valid());
    EXPECT_FALSE(both.ti.is_merkle_torrent());
}

TEST(torrent_info_merkle, extras) {
    parsed p(rich_torrent());
    ASSERT_TRUE(p.ti.is_valid());
    EXPECT_EQ(p.ti.info("name").string_value(), "root");
    // An unknown key gives an empty node and not an error.
    EXPECT_FALSE(p.ti.info("absent"));
    EXPECT_EQ(p.ti.ssl_cert(), "CERT");
    // Info-level entries first, duplicates kept.
    std::vector<sha1_hash> const sim = p.ti.similar_torrents();
    ASSERT_EQ(sim.size(), 3u);
    EXPECT_EQ(sim[0].to_string(), std::string(20, 'A'));
    EXPECT_EQ(sim[1].to_string(), std::string(20, 'B'));
    EXPECT_EQ(sim[2].to_string(), std::string(20, 'A'));
    EXPECT_EQ(p.ti.collections(), (std::vector<std::string>{"coll-in", "coll-top"}));

    parsed plain(bd({{"info", single_info("f", 10)}}));
    // A torrent without a certificate gives an empty string, just like one made from a hash alone.
    EXPECT_EQ(plain.ti.ssl_cert(), "");
    EXPECT_FALSE(plain.ti.is_merkle_torrent());
}

}  // namespace
