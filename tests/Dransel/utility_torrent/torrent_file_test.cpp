// Tests of reading file entries into a file list: the path-element sanitiser (through
// real "files" lists, so the lent names show too), the entry keys and their errors,
// the single-file form, buffers rebased by the info offset; the UTF-8 repair against
// Python's strict decoder; the case-blind path hash and equality.
#include "libvelmora/utility_torrent/torrent_file.hpp"

#include "libvelmora/utility/error_code.hpp"
#include "support/TempDir.hpp"
#include "torrent_test_inputs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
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

// ---- Bencode inputs (strings, integers, lists, dictionaries: torrent_test_inputs.hpp) ---

std::string bl_strings(std::vector<std::string> const& items) {
    // Bencoding puts the length before each string, so the elements may hold any byte: {"a", "b"}
    // becomes l1:a1:be.
    std::string out = "l";
    for (auto const& i : items) out += bs(i);
    return out + "e";
}

// A decoded input; the buffer stays put for as long as the lists lend from it.
struct decoded {
    explicit decoded(std::string text) : buf(std::move(text)) {
        boost::system::error_code ec;
        // bdecode returns 0 on success. EXPECT is used because the fatal ASSERT macros cannot be
        // used in a constructor.
        EXPECT_EQ(bdecode(buf.data(), buf.data() + buf.size(), node, ec), 0) << ec.message();
    }
    // A copied node would still refer to the buffer of the object it was copied from.
    decoded(decoded const&) = delete;
    decoded& operator=(decoded const&) = delete;
    // Declared before node, so it is destroyed after it, and const, so the bytes cannot move while
    // names are lent from them.
    std::string const buf;
    bdecode_node node;
};

boost::system::error_code code(errs::error_code_enum e) { return errs::make_error_code(e); }

// ---- Sanitiser ---------------------------------------------------------------------

struct sanitize_case {
    char const* what;
    std::vector<std::string> elements;
    std::string path;   // expected path under the root 'T'
    // True when the cleaned last element equals the input bytes as a whole, so the entry can point
    // at them; otherwise it holds its own copy.
    bool lent;          // the file list still borrows the last element
};

TEST(file_storage_sanitize, TableOfPathListsUnderRootT) {
    std::string const a300(300, 'a');
    std::string const a240(240, 'a');
    // The length cases keep 240 bytes of the name plus a short extension. 300 letters and ".txt"
    // give 240 + 4 bytes; ".12345678" is 9 bytes with its dot and is kept, while ".123456789" is
    // 10 bytes and is dropped. In the case of "x.." followed by "..", the second element vanishes
    // and the path ends in the same two dots, yet the name is "x..", so comparing only the tail
    // would lend the wrong bytes.
    std::vector<sanitize_case> const cases = {
        {"plain elements", {"a", "b"}, "T/a/b", true},
        {"a slash inside an element is dropped", {"a/b"}, "T/ab", false},
        {"'..' leaves no trace", {"..", "x"}, "T/x", true},
        {"'.' adds nothing", {"."}, "T", false},
        {"'..' alone gives the root itself", {".."}, "T", false},
        {"separators and dots alone vanish", {"./."}, "T", false},
        {"a lone slash vanishes", {"/"}, "T", false},
        {"a backslash vanishes", {"\\"}, "T", false},
        {"an empty element becomes '_'", {""}, "T/_", false},
        {"three dots stay", {"..."}, "T/...", true},
        {"a control byte becomes '_'", {"a\x07" "b"}, "T/a_b", false},
        {"a NUL byte becomes '_'", {std::string("a\0b", 3)}, "T/a_b", false},
        {"two-byte UTF-8 passes", {"\xC3\xA9"}, "T/\xC3\xA9", true},
        {"a lone lead byte at the end", {"a\xC3"}, "T/a_", false},
        {"a missing continuation eats the next byte", {"\xC3\x41" "b"}, "T/_b", false},
        {"C0 80 is overlong", {"\xC0\x80"}, "T/_", false},
        {"every E0-led sequence is refused", {"\xE0\xA4\x85"}, "T/_", false},
        {"three-byte UTF-8 passes", {"\xE4\xB8\xAD"}, "T/\xE4\xB8\xAD", true},
        {"four-byte UTF-8 passes", {"\xF0\x9F\x98\x80"}, "T/\xF0\x9F\x98\x80", true},
        {"F0 80 .. .. is overlong", {"\xF0\x80\x80\x80" "x"}, "T/_x", false},
        {"a stray continuation byte", {"\x80" "a"}, "T/_a", false},
        {"F8 and up", {"\xF8\xFF"}, "T/__", false},
        {"long name keeps its extension", {a300 + ".txt"}, "T/" + a240 + ".txt", false},
        {"long name without a dot is cut at 240", {a300}, "T/" + a240, false},
        {"a dot 10 bytes before the end is too far", {a300 + ".123456789"}, "T/" + a240, false},
        {"a dot 9 bytes before the end is kept", {a300 + ".12345678"}, "T/" + a240 + ".12345678", false},
        {"a character is never split by the cut",
         {std::string(239, 'a') + "\xC3\xA9\xC3\xA9"}, "T/" + std::string(239, 'a') + "\xC3\xA9", false},
        {"a name of exactly 240 bytes is whole", {a240}, "T/" + a240, true},
        // The lent name must be the whole last element, not only a tail of the path.
        {"a dotted tail is not lent as '..'", {"x..", ".."}, "T/x..", false},
        {"a tail with a slash is not lent", {"xa", "/a"}, "T/xa/a", false},
        {"a trailing '.' element", {"a", "."}, "T/a", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Wraps the elements in a complete one-entry list, so the real extraction runs. The input
        // is declared before the file list and outlives it, as the lent names require.
        decoded const in(bl({bd({{"length", bi(1)}, {"path", bl_strings(c.elements)}})}));
        file_storage fs;
        boost::system::error_code ec;
        // Offset 0 means that lent names point into the decoded buffer itself.
        ASSERT_TRUE(extract_files(in.node, fs, "T", 0, ec)) << ec.message();
        ASSERT_EQ(fs.num_files(), 1);
        EXPECT_EQ(fs.file_path(0), c.path);
        // A borrowed name reports its length, 0 or more; an owned one reports -1.
        EXPECT_EQ(fs.file_name_len(0) >= 0, c.lent);
        if (c.lent) {
            // Borrowed straight from the input buffer.
            EXPECT_GE(fs.file_name_ptr(0), in.buf.data());
            EXPECT_LT(fs.file_name_ptr(0), in.buf.data() + in.buf.size());
        }
        // The name is the last element of the path, whichever way it is held.
        std::string const p = fs.file_path(0);
        // When all elements vanish, the path is just "T" without a slash, and the whole of it is
        // the name.
        EXPECT_EQ(fs.file_name(0), p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1));
    }
}

TEST(file_storage_sanitize, AppendsDirectlyToAPath) {
    struct row {
        std::string path;
        std::string element;
        std::string want;
    };
    // No separator goes in front of the first element. An element that vanishes leaves the path as
    // it was, without a trailing slash, while an empty one becomes "_".
    std::vector<row> const rows = {
        {"", "a", "a"},
        {"", "..", ""},
        {"", "", "_"},
        {"x", ".", "x"},
        {"x", "..", "x"},
        {"x/y", "z", "x/y/z"},
    };
    for (auto const& r : rows) {
        // The function appends in place, so each row works on a copy of its starting path.
        std::string p = r.path;
        sanitize_append_path_element(p, r.element.data(), int(r.element.size()));
        EXPECT_EQ(p, r.want) << r.path << " + " << r.element;
    }
    // Bytes below 0x20 are refused and 0x20 itself is the first one allowed.
    EXPECT_FALSE(valid_path_character('\0'));
    EXPECT_FALSE(valid_path_character('\x1f'));
    EXPECT_TRUE(valid_path_character(' '));
    EXPECT_TRUE(valid_path_character('\x7f'));
    // This byte is negative where char is signed and must not be taken for a control byte. Whether
    // it belongs to a proper UTF-8 sequence is decided outside this function.
    EXPECT_TRUE(valid_path_character('\x80'));
}

// ---- File entries --------------------------------------------------------------------

struct extract_case {
    char const* what;
    std::string files;   // the bencoded "files" value
    bool ok;
    errs::error_code_enum code;   // when !ok
    // Checked on failure too: entries read before the bad one stay in the list, so a caller that
    // gets an error may hold a partly filled list.
    int entries;                  // appended entries afterwards
};

TEST(file_storage_extract, TableOfEntriesAndErrors) {
    std::string const good = bd({{"length", bi(3)}, {"path", bl_strings({"a"})}});
    // A path.utf-8 that is a list is chosen even when it is empty, and then the entry fails
    // although path would do. One of another type is passed over and path is used. Zero is a valid
    // length, while a negative or non-integer one is an error.
    std::vector<extract_case> const cases = {
        {"'files' is not a list", bd({{"a", bi(1)}}), false, errs::torrent_file_parse_failed, 0},
        {"an element that is an integer", bl({good, bi(5)}), false, errs::torrent_file_parse_failed, 1},
        {"an empty list", "le", true, errs::no_error, 0},
        {"length missing", bl({bd({{"path", bl_strings({"a"})}})}), false, errs::torrent_invalid_length, 0},
        {"length negative", bl({bd({{"length", bi(-1)}, {"path", bl_strings({"a"})}})}), false,
         errs::torrent_invalid_length, 0},
        {"length a string", bl({bd({{"length", bs("5")}, {"path", bl_strings({"a"})}})}), false,
         errs::torrent_invalid_length, 0},
        {"length 0", bl({bd({{"length", bi(0)}, {"path", bl_strings({"a"})}})}), true, errs::no_error, 1},
        {"path missing", bl({bd({{"length", bi(1)}})}), false, errs::torrent_missing_name, 0},
        {"path empty", bl({good, bd({{"length", bi(1)}, {"path", "le"}})}), false,
         errs::torrent_missing_name, 1},
        {"path a string", bl({bd({{"length", bi(1)}, {"path", bs("a")}})}), false,
         errs::torrent_missing_name, 0},
        {"a path element that is not a string",
         bl({good, bd({{"length", bi(1)}, {"path", bl({bs("a"), bi(2)})}})}), false,
         errs::torrent_missing_name, 1},
        {"an empty path.utf-8 wins over a usable path",
         bl({bd({{"length", bi(1)}, {"path", bl_strings({"a"})}, {"path.utf-8", "le"}})}), false,
         errs::torrent_missing_name, 0},
        {"a path.utf-8 string falls back to path",
         bl({bd({{"length", bi(1)}, {"path", bl_strings({"a"})}, {"path.utf-8", bs("b")}})}), true,
         errs::no_error, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        decoded const in(c.files);
        file_storage fs;
        boost::system::error_code ec;
        EXPECT_EQ(extract_files(in.node, fs, "T", 0, ec), c.ok);
        // The code is compared only after a failure; on success the return value and the entry
        // count decide.
        if (!c.ok) {
            EXPECT_EQ(ec, code(c.code)) << ec.message();
        }
        EXPECT_EQ(fs.num_files(), c.entries);
    }
}

TEST(file_storage_extract, PathUtf8IsPreferredAndKeysAreRead) {
    std::string const sha(20, '\x11');
    // The first entry carries both path forms and all the extras, the second only what is required
    // plus a digest of the wrong length, so its extras must read as none.
    decoded const in(bl({
        bd({{"length", bi(10)}, {"mtime", bi(1234)}, {"path", bl_strings({"old"})},
            {"path.utf-8", bl_strings({"d", "new.txt"})}, {"sha1", bs(sha)}}),
        bd({{"length", bi(5)}, {"path", bl_strings({"e"})}, {"sha1", bs(std::string(19, 'x'))}}),
    }));
    file_storage fs;
    boost::system::error_code ec;
    ASSERT_TRUE(extract_files(in.node, fs, "T", 0, ec));
    ASSERT_EQ(fs.num_files(), 2);
    // Built from path.utf-8 with the root in front; "old" from the plain path does not appear.
    EXPECT_EQ(fs.file_path(0), "T/d/new.txt");
    EXPECT_EQ(fs.file_size(0), 10);
    EXPECT_EQ(fs.mtime(0), 1234);
    EXPECT_EQ(fs.hash(0), sha1_hash(sha));
    EXPECT_EQ(fs.file_path(1), "T/e");
    // The second file starts where the first one's 10 bytes end.
    EXPECT_EQ(fs.file_offset(1), 10);
    EXPECT_TRUE(fs.hash(1).is_all_zeros());   // a 19-byte sha1 is ignored
    EXPECT_EQ(fs.mtime(1), 0);
    EXPECT_EQ(fs.name(), "T");
    EXPECT_EQ(fs.total_size(), 15);
}

TEST(file_storage_extract, AttributesAndSymlinkTargetsStayText) {
    decoded const in(bl({
        // A symlink: size 0, target kept as given, never sanitised.
        bd({{"attr", bs("lx")}, {"length", bi(100)}, {"path", bl_strings({"link"})},
            {"symlink path", bl_strings({"..", "..", "x"})}}),
        // The symlink flag without a target: size 0, no target.
        bd({{"attr", bs("l")}, {"length", bi(100)}, {"path", bl_strings({"l2"})}}),
        // A target without the flag is not taken.
        bd({{"attr", bs("hx?")}, {"length", bi(7)}, {"path", bl_strings({"exe"})},
            {"symlink path", bl_strings({"/etc/passwd"})}}),
        bd({{"attr", bs("p")}, {"length", bi(3)}, {"path", bl_strings({"pad"})}}),
        bd({{"length", bi(4)}, {"path", bl_strings({"x", "_____padding_file_3"})}}),
    }));
    file_storage fs;
    boost::system::error_code ec;
    ASSERT_TRUE(extract_files(in.node, fs, "T", 0, ec));
    ASSERT_EQ(fs.num_files(), 5);
    // The input says 100, but a symlink has no content in the torrent, so its length must not
    // shift the files behind it.
    EXPECT_EQ(fs.file_size(0), 0);
    // The target elements are joined with slashes and ".." survives, unlike in a file path, where
    // it is dropped.
    EXPECT_EQ(fs.symlink(0), "../../x");
    EXPECT_EQ(fs.file_path(0), "T/link");
    EXPECT_EQ(fs.file_size(1), 0);
    EXPECT_EQ(fs.symlink(1), "");
    EXPECT_EQ(fs.file_size(2), 7);
    // The flag and the target are both needed. Entry 1 has only the flag and entry 2 only the
    // target, and neither gets one.
    EXPECT_EQ(fs.symlink(2), "");
    EXPECT_FALSE(fs.pad_file_at(2));
    EXPECT_TRUE(fs.pad_file_at(3));
    // This entry has no "attr" key; the padding mark in its file name is enough.
    EXPECT_TRUE(fs.pad_file_at(4));
    // The symlinks count as nothing: 0 + 0 + 7 + 3 + 4.
    EXPECT_EQ(fs.total_size(), 14);
}

TEST(file_storage_extract, PaddingMarkInTheRootMarksEveryFile) {
    decoded const in(bl({bd({{"length", bi(1)}, {"path", bl_strings({"a"})}}),
                         bd({{"length", bi(1)}, {"path", bl_strings({"b"})}})}));
    file_storage fs;
    boost::system::error_code ec;
    // The mark is found in the whole path, root included. Neither entry has an attribute or a
    // telling name of its own.
    ASSERT_TRUE(extract_files(in.node, fs, "x_____padding_file_y", 0, ec));
    EXPECT_TRUE(fs.pad_file_at(0));
    EXPECT_TRUE(fs.pad_file_at(1));
}

TEST(file_storage_extract, LentNamesAndHashesAreRebasedByTheInfoOffset) {
    std::string const sha(20, 's');
    decoded const in(bl({bd({{"length", bi(2)}, {"path", bl_strings({"dir", "name"})}, {"sha1", bs(sha)}})}));
    // The keeping copy, with its bytes changed so reads from it show.
    std::string copy = in.buf;
    // Both positions are looked up before the bytes change. The replacements have the same length,
    // so the positions stay right and also match those in the input buffer.
    std::size_t const name_at = copy.find("name");
    std::size_t const sha_at = copy.find(sha);
    copy.replace(name_at, 4, "NAME");
    copy.replace(sha_at, 20, std::string(20, 'S'));

    file_storage fs;
    boost::system::error_code ec;
    // The argument is the distance from the decoded buffer to the copy. The entries are parsed
    // from the first, but the pointers stored for the name and the digest lead into the second, so
    // the copy has to live as long as the list.
    ASSERT_TRUE(extract_files(in.node, fs, "T", copy.data() - in.buf.data(), ec));
    EXPECT_EQ(fs.file_name_ptr(0), copy.data() + name_at);
    EXPECT_EQ(fs.file_name(0), "NAME");
    EXPECT_EQ(fs.hash(0), sha1_hash(std::string(20, 'S')));
    // "dir" is stored as a string of the list and keeps its old case; only the lent leaf is read
    // from the copy.
    EXPECT_EQ(fs.file_path(0), "T/dir/NAME");
}

struct single_case {
    char const* what;
    std::string info;   // the info dictionary
    bool ok;
    errs::error_code_enum code;
    std::string path;   // file_path when ok
    // As for the files list: a name that the sanitiser changed is copied, an unchanged one is
    // borrowed.
    bool lent;
};

TEST(file_storage_extract, TableOfSingleFileInfoDictionaries) {
    // A name.utf-8 string is chosen over name even when it is empty, and the entry then fails,
    // while a name.utf-8 list is ignored. A name is also refused when nothing is left of it: "./."
    // loses its dots and slash and counts as missing, whereas "a/b" becomes "ab".
    std::vector<single_case> const cases = {
        {"name", bd({{"length", bi(9)}, {"name", bs("movie.mkv")}}), true, errs::no_error, "movie.mkv", true},
        {"name.utf-8 wins", bd({{"length", bi(9)}, {"name", bs("a")}, {"name.utf-8", bs("b")}}), true,
         errs::no_error, "b", true},
        {"a name.utf-8 list falls back", bd({{"length", bi(9)}, {"name", bs("a")}, {"name.utf-8", "le"}}),
         true, errs::no_error, "a", true},
        {"an empty name.utf-8 fails", bd({{"length", bi(9)}, {"name", bs("a")}, {"name.utf-8", bs("")}}),
         false, errs::torrent_missing_name, "", false},
        {"no name", bd({{"length", bi(9)}}), false, errs::torrent_missing_name, "", false},
        {"a sanitised name is copied", bd({{"length", bi(9)}, {"name", bs("a/b")}}), true,
         errs::no_error, "ab", false},
        // Names that sanitise to nothing would make the task folder the file.
        {"name '..'", bd({{"length", bi(9)}, {"name", bs("..")}}), false, errs::torrent_missing_name, "", false},
        {"name '.'", bd({{"length", bi(9)}, {"name", bs(".")}}), false, errs::torrent_missing_name, "", false},
        {"name '/'", bd({{"length", bi(9)}, {"name", bs("/")}}), false, errs::torrent_missing_name, "", false},
        {"name './.'", bd({{"length", bi(9)}, {"name", bs("./.")}}), false, errs::torrent_missing_name, "", false},
        {"no length", bd({{"name", bs("a")}}), false, errs::torrent_invalid_length, "", false},
        {"not a dictionary", bl({bs("a")}), false, errs::torrent_file_parse_failed, "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        decoded const in(c.info);
        file_storage fs;
        boost::system::error_code ec;
        EXPECT_EQ(extract_single_file(in.node, fs, "", 0, true, ec), c.ok);
        if (!c.ok) {
            EXPECT_EQ(ec, code(c.code)) << ec.message();
            // Unlike a files list that fails midway, a refused single file leaves no entry behind.
            EXPECT_EQ(fs.num_files(), 0);
            continue;
        }
        ASSERT_EQ(fs.num_files(), 1);
        EXPECT_EQ(fs.file_path(0), c.path);
        EXPECT_EQ(fs.file_path(0, "/save"), "/save/" + c.path);
        EXPECT_EQ(fs.name(), c.path);
        // No directory string is used, and the root name is the file name itself, so file_path
        // gives it once rather than twice.
        EXPECT_EQ(fs.internal_at(0).path_index, -1);
        EXPECT_EQ(fs.file_name_len(0) >= 0, c.lent);
        EXPECT_EQ(fs.file_size(0), 9);
    }
}

// ---- UTF-8 repair -----------------------------------------------------------------------

TEST(file_storage_encoding, TableOfRepairs) {
    struct row {
        std::string in;
        std::string out;
        bool valid;
    };
    // A sequence cut off by the end of the text becomes a single "_" together with the bytes after
    // its lead. So F8 followed by "abc" gives "_", while F8 followed by "abcd" has enough bytes
    // after it, loses only the lead and gives "_abcd". U+FFFD is well-formed but counts as damage
    // and becomes one "_". A zero byte passes here, though the path sanitiser replaces it.
    std::vector<row> const rows = {
        {"", "", true},
        {"abc", "abc", true},
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
        {"a\x80" "b", "a_b", false},
        {"ab\xE4\xB8", "ab_", false},
        {"\xED\xA0\x80", "___", false},
        {"x\xEF\xBF\xBDy", "x_y", false},
        {"a\xFF" "b", "a_", false},
        {"\xF8" "abc", "_", false},
        {"\xF8" "abcd", "_abcd", false},
        {"\xC0\x80z", "__z", false},
        {"\xF4\x90\x80\x80", "____", false},
        {std::string("a\0b", 3), std::string("a\0b", 3), true},
    };
    for (auto const& r : rows) {
        // verify_encoding repairs its argument in place, so the input row is copied first.
        std::string s = r.in;
        EXPECT_EQ(verify_encoding(s), r.valid) << testing::PrintToString(r.in);
        EXPECT_EQ(s, r.out) << testing::PrintToString(r.in);
    }
}

// Random byte strings, biased towards UTF-8 structure, answered by Debian's python3:
// valid exactly when a strict decode succeeds and the text holds no U+FFFD.
TEST(file_storage_encoding, AgreesWithPythonStrictDecoder) {
    constexpr int count = 100000;
    // The fixed seed gives the same inputs on each run, so a reported mismatch can be reproduced.
    std::mt19937 rng(20240611);
    unsigned char const interesting[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                         0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4,
                                         0xf5, 0xf8, 0xfc, 0xff, 0xbd};
    std::vector<std::string> inputs;
    inputs.reserve(count);
    for (int n = 0; n < count; ++n) {
        std::string s;
        int const len = int(rng() % 10);
        for (int k = 0; k < len; ++k) {
            // Purely random bytes seldom form longer sequences, so continuation bytes, table bytes
            // and letters are mixed in with equal weight.
            switch (rng() % 4) {
            case 0: s += char(rng() % 256); break;
            case 1: s += char(interesting[rng() % sizeof(interesting)]); break;
            case 2: s += char(0x80 + rng() % 64); break;   // continuation byte
            default:
                // Added whole, because the strict decoder accepts this character while the repair
                // does not; the comparison needs it to occur.
                if (rng() % 8 == 0) s += "\xEF\xBF\xBD";   // U+FFFD
                else s += char('a' + rng() % 26);
            }
        }
        inputs.push_back(std::move(s));
    }

    support::TempDir dir;
    std::string const data = dir.path() + "/inputs.bin";
    {
        // The inner scope closes the file, so all its bytes are on disk before Python opens it.
        std::ofstream out(data, std::ios::binary);
        for (auto const& s : inputs) {
            // One byte is enough for the length: at most 9 steps add at most 3 bytes each, so 27
            // in all. The prefix is needed because the inputs may contain any byte, which leaves
            // none free as a separator.
            unsigned char const len = static_cast<unsigned char>(s.size());
            out.put(char(len));
            out.write(s.data(), std::streamsize(s.size()));
        }
    }
    std::string const script = dir.path() + "/oracle.py";
    {
        std::ofstream out(script);
        // Reads a length, then that many bytes, until the data ends, and prints one digit per
        // input without separators, so that answer i belongs to input i. The extra test for U+FFFD
        // matches the rule of verify_encoding, which a strict decode alone would not.
        out << "import sys\n"
               "data = open(sys.argv[1], 'rb').read()\n"
               "i = 0\n"
               "res = []\n"
               "while i < len(data):\n"
               "    n = data[i]; s = data[i + 1:i + 1 + n]; i += 1 + n\n"
               "    try:\n"
               "        ok = '\\ufffd' not in s.decode('utf-8', 'strict')\n"
               "    except UnicodeDecodeError:\n"
               "        ok = False\n"
               "    res.append('1' if ok else '0')\n"
               "sys.stdout.write(''.join(res))\n";
    }
    std::string const cmd = "/usr/bin/python3 " + script + " " + data;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string answers;
    char buf[4096];
    // Reads until the pipe is empty, since the 100000 digits do not fit the buffer at once.
    for (std::size_t got; (got = std::fread(buf, 1, sizeof(buf), p)) > 0;) answers.append(buf, got);
    // Closing the pipe also waits for the script and gives its exit status, so a Python error is
    // caught before the answers are used.
    ASSERT_EQ(::pclose(p), 0);
    // Guards the indexing below and shows that the script split the data at the same places.
    ASSERT_EQ(answers.size(), inputs.size());

    int valid = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::string s = inputs[i];
        bool const ok = verify_encoding(s);
        ASSERT_EQ(ok, answers[i] == '1') << testing::PrintToString(inputs[i]);
        if (ok) {
            ++valid;
            // Text judged valid must come back byte for byte.
            ASSERT_EQ(s, inputs[i]);
        } else {
            // The repaired text is well-formed and stays as it is.
            std::string again = s;
            // A second pass finds nothing to repair, so a stored name would not change again if it
            // were checked twice.
            ASSERT_TRUE(verify_encoding(again)) << testing::PrintToString(inputs[i]);
        }
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(valid, count / 10);
    EXPECT_LT(valid, count - count / 10);
}

// ---- Case-blind hash and equality --------------------------------------------------------

TEST(file_storage_sanitize, CaseBlindHashAndEquality) {
    string_hash_no_case const h;
    string_eq_no_case const eq;
    // Names that compare equal must also hash equal, or a hash table would miss them; both
    // functions therefore fold the same letters.
    EXPECT_TRUE(eq("Dir/File", "dir/FILE"));
    EXPECT_EQ(h("Dir/File"), h("dir/FILE"));
    // Only ASCII letters fold, so the two cases of this accented letter count as different names.
    EXPECT_FALSE(eq("\xC3\xA9", "\xC3\x89"));
    EXPECT_NE(h("\xC3\xA9"), h("\xC3\x89"));
    EXPECT_FALSE(eq("abc", "ab"));
    // The four-byte strings differ after the zero byte and still match. The hash has to stop at
    // the same place, which the next line checks.
    EXPECT_TRUE(eq(std::string("AB\0x", 4), std::string("ab\0y", 4)));   // up to the NUL
    EXPECT_EQ(h(std::string("AB\0x", 4)), h("ab"));
    EXPECT_EQ(h(""), 5381u);
    EXPECT_EQ(h("A"), 177604u);                                   // (5381 * 33) ^ 'a'
    // As a signed char the byte is -23. (5381 * 33) ^ -23 = 177573 ^ -23 = -177588, which is this
    // number as an unsigned 64-bit value; a byte taken as 233 would give a small one.
    EXPECT_EQ(h("\xE9"), std::size_t(18446744073709374028ull));   // byte sign-extended
    EXPECT_EQ(to_lower('Z'), 'z');
    EXPECT_EQ(to_lower('\xC9'), '\xC9');
    // '[' comes right after 'Z' in ASCII, so this catches a range that is one too long.
    EXPECT_EQ(to_lower('['), '[');
}

}  // namespace
