// Tests of the file list: root names and shared directory strings, where files go on
// disk, name borrowing and ownership, the 48-bit and symlink limits, block mapping
// against a byte-by-byte model, copies and rebasing; and the rearranging with pad
// entries.
#include "libvelmora/utility_torrent/file_storage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace libvelmora::utility;

// Builds small file lists and checks what their accessors report: paths, names, offsets, sizes,
// block slices and the order left by optimize. The entries lie end to end in one byte range, so an
// entry's offset follows from the sizes before it, and the block mapping and padding tests rest on
// that. The helpers file_paths, slices and layout flatten a list or a mapping into plain vectors,
// so one comparison covers a whole result. Tests that map blocks or optimize set the piece length
// first. Lent buffers must stay alive and unmoved while a list reads names or hashes from them.
std::vector<std::string> file_paths(file_storage const& fs, std::string const& save = "") {
    std::vector<std::string> out;
    for (int i = 0; i < fs.num_files(); ++i) out.push_back(fs.file_path(i, save));
    return out;
}

// ---- Root name, directories and file_path ----------------------------------------

struct layout_case {
    char const* what;
    std::vector<std::string> adds;   // paths added in order (size 1 each)
    std::string root;                // expected root name afterwards
    std::vector<std::string> paths;  // expected path list
    // -1 stands for a path without a directory part and -2 for an absolute path kept whole in the
    // name; other values are positions in paths.
    std::vector<int> path_index;     // per entry
    // Compared with no_root_dir. It stays false for single files and absolute paths, which get no
    // root name in front for other reasons.
    std::vector<bool> outside_root;  // per entry
    std::string save;                // save path passed to file_path
    std::vector<std::string> where;  // file_path of each entry under save
};

TEST(file_storage, TableOfLayoutsGivesRootPathsAndFilePaths) {
    // In the shared case, root/a.txt adds the string "" at place 0, root/sub/b.txt adds "sub" at
    // place 1, and root/sub/c.txt finds "sub" and reuses place 1, which gives the indexes 0, 1, 1.
    // The root name is compared as a whole component, so rootx/y does not count as lying under
    // root and keeps "rootx" as its directory string.
    std::vector<layout_case> const cases = {
        {"single file", {"movie.mkv"}, "movie.mkv", {}, {-1}, {false}, "", {"movie.mkv"}},
        {"single file under a save path", {"movie.mkv"}, "movie.mkv", {}, {-1}, {false}, "/data",
         {"/data/movie.mkv"}},
        {"shared directory strings",
         {"root/a.txt", "root/sub/b.txt", "root/sub/c.txt"}, "root", {"", "sub"}, {0, 1, 1},
         {false, false, false}, "dl/",
         {"dl/root/a.txt", "dl/root/sub/b.txt", "dl/root/sub/c.txt"}},
        {"save path '.' is replaced", {"root/a.txt", "root/sub/b.txt"}, "root", {"", "sub"}, {0, 1},
         {false, false}, ".", {"root/a.txt", "root/sub/b.txt"}},
        {"backslash counts as parent but not as separator", {"dir\\file"}, "dir\\file", {}, {-1},
         {false}, "", {"dir\\file"}},
        {"outside the root, and a look-alike prefix",
         {"root/a.txt", "other/x.bin", "rootx/y"}, "root", {"", "other", "rootx"}, {0, 1, 2},
         {false, true, true}, "S", {"S/root/a.txt", "S/other/x.bin", "S/rootx/y"}},
        {"deep directories", {"root/a/b/c/f"}, "root", {"a/b/c"}, {0}, {false}, "",
         {"root/a/b/c/f"}},
        {"directory strings are case-sensitive", {"root/D/x", "root/d/y"}, "root", {"D", "d"},
         {0, 1}, {false, false}, "", {"root/D/x", "root/d/y"}},
        {"an absolute path ignores the save path", {"root/a", "/abs/x"}, "root", {""}, {0, -2},
         {false, false}, "S", {"S/root/a", "/abs/x"}},
        {"a later path without directory replaces the root name", {"root/a", "solo"}, "solo", {""},
         {0, -1}, {false, false}, "", {"solo/a", "solo"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        file_storage fs;
        // The checks wait until all paths are added because a later one can replace the root name.
        // After root/a and solo the root is "solo", and the first entry then reads solo/a, since
        // file_path joins the root name when it is called.
        for (auto const& p : c.adds) fs.add_file(p, 1);
        EXPECT_EQ(fs.name(), c.root);
        EXPECT_EQ(fs.paths(), c.paths);
        // An assertion, because the loop below uses the entry number to index the expected
        // vectors.
        ASSERT_EQ(fs.num_files(), int(c.adds.size()));
        for (int i = 0; i < fs.num_files(); ++i) {
            EXPECT_EQ(fs.internal_at(i).path_index, c.path_index[std::size_t(i)]) << i;
            EXPECT_EQ(bool(fs.internal_at(i).no_root_dir), bool(c.outside_root[std::size_t(i)])) << i;
        }
        // The save path gets a slash only when it has none at its end: "S" gives S/root/a.txt and
        // "dl/" gives dl/root/a.txt. A lone "." adds nothing.
        EXPECT_EQ(file_paths(fs, c.save), c.where);
    }
}

TEST(file_storage, FileNamesAreTheLeavesAndOwned) {
    file_storage fs;
    fs.add_file("root/sub/b.txt", 1);
    EXPECT_EQ(fs.file_name(0), "b.txt");
    // -1 is the mark of an owned name. Such a name ends in a zero byte and can be read as a C
    // string, which a lent name need not allow.
    EXPECT_EQ(fs.file_name_len(0), -1);
    EXPECT_EQ(std::string(fs.file_name_ptr(0)), "b.txt");
}

TEST(file_storage, RenameChangesOnlyThatEntry) {
    file_storage fs;
    fs.add_file("root/a.txt", 1);
    std::string const buffer = "b.txt";
    // Only the leaf is lent; the directory comes from the path argument. The buffer has to outlive
    // the reads of entry 1 until the rename ends the loan.
    fs.add_file_borrow(buffer.data(), int(buffer.size()), "root/sub/b.txt", 2);
    fs.add_file("root/sub/c.txt", 3);
    ASSERT_EQ(fs.file_name_len(1), 5);   // borrowed

    fs.rename_file(1, "root/sub/b.1.txt");
    EXPECT_EQ(fs.file_name(1), "b.1.txt");
    EXPECT_EQ(fs.file_name_len(1), -1);   // now an owned copy
    // "sub" is already in the list at place 1, so the rename finds it again and adds no second
    // string.
    EXPECT_EQ(fs.internal_at(1).path_index, 1);
    EXPECT_EQ(fs.file_path(1), "root/sub/b.1.txt");
    EXPECT_EQ(fs.file_path(0), "root/a.txt");
    EXPECT_EQ(fs.file_path(2), "root/sub/c.txt");
    // Renaming leaves the byte layout alone: the entry keeps its 2 bytes and starts at 1, right
    // after the single byte of entry 0.
    EXPECT_EQ(fs.file_size(1), 2);
    EXPECT_EQ(fs.file_offset(1), 1);

    // A new directory is appended; the unused one stays.
    fs.rename_file(0, "root/new/A.txt");
    // Entries refer to directories by position. Removing the unused "" would shift "sub" from 1 to
    // 0 and send entries 1 and 2 to the wrong directory.
    EXPECT_EQ(fs.paths(), (std::vector<std::string>{"", "sub", "new"}));
    EXPECT_EQ(fs.file_path(0), "root/new/A.txt");
}

// ---- Names, extras and limits -------------------------------------------------------

TEST(file_storage, BorrowedNameLongerThanTheFieldIsCut) {
    std::string const long_name(5000, 'n');
    file_storage fs;
    fs.add_file_borrow(long_name.data(), int(long_name.size()), "root/" + long_name, 1);
    // The cut shortens the recorded length only. The pointer still leads to the start of the
    // caller's 5000 bytes, of which the first 4094 count as the name.
    EXPECT_EQ(fs.file_name_len(0), 4094);
    EXPECT_EQ(fs.file_name(0), long_name.substr(0, 4094));
    EXPECT_EQ(fs.file_name_ptr(0), long_name.data());
}

TEST(file_storage, MtimeHashAndSymlinkTailsReadAsNone) {
    // Twenty digest bytes plus the terminator that the literal needs; sha1_hash reads only the
    // twenty.
    char const digest[21] = "0123456789abcdefghij";
    file_storage fs;
    fs.add_file("root/a", 1, 0, 0);            // mtime 0: not stored
    fs.add_file("root/b", 1, 0, 1700000000);
    // With no name lent, the entry takes its leaf from the path. It is also the first entry with a
    // digest and a target, so entries 0 and 1 must read as having none although they came earlier.
    fs.add_file_borrow(nullptr, 0, "root/c", 1, 0, digest, 0, "target/x");
    EXPECT_EQ(fs.mtime(0), 0);
    EXPECT_EQ(fs.mtime(1), 1700000000);
    // Entry 2 passes no mtime, so it must not pick up the value stored for entry 1 just before it.
    EXPECT_EQ(fs.mtime(2), 0);
    EXPECT_TRUE(fs.hash(0).is_all_zeros());
    EXPECT_TRUE(fs.hash(1).is_all_zeros());
    EXPECT_EQ(fs.hash(2), sha1_hash(digest));
    EXPECT_EQ(fs.symlink(0), "");
    EXPECT_EQ(fs.symlink(2), "target/x");
}

TEST(file_storage, OnlyThePadBitOfTheFlagsIsKept) {
    file_storage fs;
    fs.add_file("root/a", 1, file_storage::flag_pad_file | file_storage::flag_hidden |
                                 file_storage::flag_executable | file_storage::flag_symlink,
                0, "t");
    fs.add_file("root/b", 1, file_storage::flag_hidden | file_storage::flag_symlink);
    // The hidden, executable and symlink flags passed above do not come back from file_flags, so a
    // caller that needs them later has to keep them elsewhere.
    EXPECT_EQ(fs.file_flags(0), file_storage::flag_pad_file);
    EXPECT_TRUE(fs.pad_file_at(0));
    EXPECT_EQ(fs.file_flags(1), 0u);
    EXPECT_FALSE(fs.pad_file_at(1));
}

TEST(file_storage, OffsetsAndSizesKeepTheirLow48Bits) {
    std::int64_t const two48 = std::int64_t(1) << 48;
    file_storage fs;
    // This entry has the largest size that 48 bits hold, so the next one starts at 2^48 - 1, the
    // largest offset that fits, and the third start no longer fits.
    fs.add_file("root/a", two48 - 1);
    fs.add_file("root/b", 2);
    fs.add_file("root/c", two48 + 5);   // stored as 5
    EXPECT_EQ(fs.file_size(0), two48 - 1);
    EXPECT_EQ(fs.file_offset(1), two48 - 1);
    EXPECT_EQ(fs.file_offset(2), 1);   // 2^48 + 1 taken modulo 2^48
    EXPECT_EQ(fs.file_size(2), 5);
    // The total itself is not cut to 48 bits, but it adds sizes as stored: (2^48 - 1) + 2 + 5, not
    // the 2^48 + 5 that was passed for the third file.
    EXPECT_EQ(fs.total_size(), two48 + 1 + 5);
}

TEST(file_storage, TotalSizeOfVeryManyHugeEntriesWrapsWithoutOverflow) {
    // 32769 entries of 2^48 - 1 bytes sum past 2^63 - 1.
    std::int64_t const biggest = (std::int64_t(1) << 48) - 1;
    file_storage fs;
    // Summed unsigned, where wrapping is defined, while signed overflow would be undefined. 32768
    // entries reach 2^63 - 32768, which still fits in 64 signed bits, so 32769 is the smallest
    // count that passes the limit.
    std::uint64_t sum = 0;
    for (int i = 0; i < 32769; ++i) {
        fs.add_file("root/f", biggest);
        sum += std::uint64_t(biggest);
    }
    EXPECT_EQ(fs.total_size(), std::int64_t(sum));
    EXPECT_LT(fs.total_size(), 0);
    // With a negative total, even byte 0 is not below the end of the data, so the block maps to
    // nothing.
    EXPECT_TRUE(fs.map_block(0, 0, 100).empty());
}

TEST(file_storage, The32767thSymlinkTargetIsNotStored) {
    file_storage fs;
    fs.reserve(32767);
    // Each entry brings its own target, so entry i should hold target index i until the index
    // field runs out.
    for (int i = 0; i < 32767; ++i) fs.add_file("root/f" + std::to_string(i), 0, 0, 0, "t" + std::to_string(i));
    EXPECT_EQ(fs.symlink(0), "t0");
    EXPECT_EQ(fs.symlink(32765), "t32765");
    EXPECT_EQ(fs.internal_at(32765).symlink_index, 32765u);
    // Indexes 0 to 32765 are handed out, 32766 targets in all. The next file is still added, but
    // it looks like one without a target.
    EXPECT_EQ(fs.symlink(32766), "");
    EXPECT_EQ(fs.internal_at(32766).symlink_index, internal_file_entry::not_a_symlink);
}

TEST(file_storage, EntryCopyKeepsBorrowingAssignmentOwns) {
    std::string const buffer = "lent-name";
    internal_file_entry borrowed;
    // The second argument asks for borrowing, and the length goes with it because a lent name has
    // no terminator to rely on.
    borrowed.set_name(buffer.data(), true, int(buffer.size()));
    internal_file_entry owned;
    owned.set_name("own");

    // Copy construction keeps the loan, so the copy depends on the buffer just as its source does.
    internal_file_entry const copy_b(borrowed);
    EXPECT_EQ(copy_b.filename_ptr(), buffer.data());
    EXPECT_FALSE(copy_b.owns_name());
    internal_file_entry const copy_o(owned);
    // Two entries must not share one owned string, or both would release it.
    EXPECT_NE(copy_o.filename_ptr(), owned.filename_ptr());
    EXPECT_EQ(copy_o.filename(), "own");

    internal_file_entry assigned;
    // Assignment differs from copy construction: it takes its own copy even of a lent name, so the
    // result no longer needs the buffer.
    assigned = borrowed;
    EXPECT_TRUE(assigned.owns_name());
    EXPECT_EQ(assigned.filename(), "lent-name");
    EXPECT_NE(assigned.filename_ptr(), buffer.data());

    internal_file_entry fresh;
    EXPECT_EQ(fresh.filename(), "");
    EXPECT_EQ(fresh.filename_len(), 0);
    EXPECT_EQ(fresh.path_index, -1);
    // Stops the build when a new field or a changed bit width makes the entry grow; a list holds
    // one of these per file, so its size counts.
    static_assert(sizeof(internal_file_entry) == 32);
}

TEST(file_storage, CopyRebasedOntoAnotherBufferReadsFromIt) {
    // Names and hashes lent from buffer a; the copy goes with buffer b.
    std::string a = "name1name2" + std::string(20, 'h');
    file_storage fs;
    // Bytes 0 to 4 hold the first name, 5 to 9 the second and 10 to 29 the digest. The buffer must
    // not be resized from here on.
    fs.add_file_borrow(a.data(), 5, "root/name1", 1, 0, a.data() + 10);
    fs.add_file_borrow(a.data() + 5, 5, "root/name2", 1);
    fs.add_file("root/owned", 1);

    // Same layout as a but in upper case, so each read shows which buffer it came from.
    std::string b = a;
    b.replace(0, 10, "NAME1NAME2");
    b.replace(10, 20, std::string(20, 'H'));
    file_storage copy(fs);
    // Adds the distance from a to b to the lent pointers, so a pointer to byte 5 of a becomes one
    // to byte 5 of b. That holds only while both buffers have the same layout.
    copy.apply_pointer_offset(b.data() - a.data());
    EXPECT_EQ(copy.file_name(0), "NAME1");
    EXPECT_EQ(copy.file_name(1), "NAME2");
    // An owned name lies outside both buffers, so the shift has to leave its pointer alone.
    EXPECT_EQ(copy.file_name(2), "owned");
    EXPECT_EQ(copy.hash(0), sha1_hash(std::string(20, 'H')));
    EXPECT_EQ(fs.file_name(0), "name1");
    EXPECT_EQ(fs.hash(0), sha1_hash(std::string(20, 'h')));
}

TEST(file_storage, UnloadKeepsNameSizeAndGeometry) {
    file_storage fs;
    // Passes an mtime and a symlink target too, so the side lists are filled when the list is
    // unloaded.
    fs.add_file("root/a", 10, 0, 5, "t");
    fs.add_file("root/b", 30);
    fs.set_piece_length(16);
    fs.set_num_pieces(3);
    ASSERT_TRUE(fs.is_loaded());
    fs.unload();
    EXPECT_FALSE(fs.is_loaded());
    EXPECT_EQ(fs.num_files(), 0);
    EXPECT_TRUE(fs.paths().empty());
    EXPECT_EQ(fs.name(), "root");
    // 10 + 30 bytes, remembered although no entry is left to add up. is_valid stays true as well,
    // so code that wants entries has to ask is_loaded.
    EXPECT_EQ(fs.total_size(), 40);
    EXPECT_EQ(fs.piece_length(), 16);
    EXPECT_EQ(fs.num_pieces(), 3);
    EXPECT_TRUE(fs.is_valid());
}

TEST(file_storage, SwapExchangesEverything) {
    file_storage a;
    a.add_file("ra/x", 3);
    a.set_piece_length(4);
    file_storage b;
    b.add_file("rb/y", 5);
    b.add_file("rb/z", 6);
    a.swap(b);
    EXPECT_EQ(a.name(), "rb");
    EXPECT_EQ(a.num_files(), 2);
    EXPECT_EQ(a.total_size(), 11);
    // No piece length was ever set on b, so its 0 moves over as well.
    EXPECT_EQ(a.piece_length(), 0);
    EXPECT_EQ(b.name(), "ra");
    // Joined from the root name, the directory strings and the entry, so it is right only if all
    // of them moved together.
    EXPECT_EQ(b.file_path(0), "ra/x");
    EXPECT_EQ(b.piece_length(), 4);
}

// ---- Piece geometry and block mapping -------------------------------------------------

TEST(file_storage, PieceSizeOfTheLastAndOtherPieces) {
    file_storage fs;
    fs.add_file("root/a", 40);
    fs.set_piece_length(16);
    fs.set_num_pieces(3);
    // The last piece holds what is left: 40 - 2 * 16 = 8.
    EXPECT_EQ(fs.piece_size(2), 8);
    EXPECT_EQ(fs.piece_size(0), 16);
    // Index 7 is beyond the three pieces and still gives the full length. Only the last index is
    // treated specially, so range checks are up to the caller.
    EXPECT_EQ(fs.piece_size(7), 16);
}

// Turns slices into tuples, which gtest can compare and print as a whole.
std::vector<std::tuple<int, std::int64_t, std::int64_t>> slices(std::vector<file_slice> const& v) {
    std::vector<std::tuple<int, std::int64_t, std::int64_t>> out;
    for (auto const& s : v) out.emplace_back(s.file_index, s.offset, s.size);
    return out;
}

TEST(file_storage, MapBlockClipsAndSkipsEmptyFiles) {
    file_storage fs;
    fs.add_file("root/a", 10);
    // An empty file in the middle shares offset 10 with the file after it.
    fs.add_file("root/b", 0);
    fs.add_file("root/c", 5);
    fs.set_piece_length(16);
    fs.set_num_pieces(1);
    EXPECT_EQ(fs.file_offset(0), 0);
    EXPECT_EQ(fs.file_offset(1), 10);
    EXPECT_EQ(fs.file_offset(2), 10);
    // Byte 10 belongs to the third file. The empty second one starts there too but holds no byte,
    // so the lookup must pass over it.
    EXPECT_EQ(fs.file_index_at_offset(10), 2);
    EXPECT_EQ(fs.file_index_at_offset(9), 0);
    EXPECT_EQ(fs.file_index_at_offset(14), 2);

    using s = std::tuple<int, std::int64_t, std::int64_t>;
    // The block covers bytes 8 to 15: two from the first file, none from the empty one, and the
    // five bytes 10 to 14 from the third. The data ends at 15, so 7 of the 8 bytes asked for come
    // back.
    EXPECT_EQ(slices(fs.map_block(0, 8, 8)), (std::vector<s>{{0, 8, 2}, {2, 0, 5}}));
    EXPECT_EQ(slices(fs.map_block(0, 0, 10)), (std::vector<s>{{0, 0, 10}}));
    EXPECT_TRUE(fs.map_block(0, 15, 4).empty());    // starts at the total size
    EXPECT_TRUE(fs.map_block(1, 0, 4).empty());     // beyond it
    EXPECT_TRUE(fs.map_block(0, 2, -3).empty());    // negative size
    EXPECT_TRUE(fs.map_block(0, 3, 0).empty());

    file_storage empty;
    empty.set_piece_length(16);
    EXPECT_TRUE(empty.map_block(0, 0, 16).empty());
    EXPECT_EQ(empty.file_index_at_offset(0), -1);
}

// Random lists (with empty files) against a byte-by-byte model of which file holds
// each byte.
TEST(file_storage, MapBlockMatchesAByteModel) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        file_storage fs;
        std::vector<int> owner;   // byte -> file
        int const n = 1 + int(rng() % 12);
        for (int i = 0; i < n; ++i) {
            int const size = (rng() % 4 == 0) ? 0 : int(rng() % 40);
            fs.add_file("root/f" + std::to_string(i), size);
            // Adds one element per byte, so an empty file leaves no trace in the model and can
            // never be an expected owner.
            owner.insert(owner.end(), std::size_t(size), i);
        }
        int const piece_length = 1 + int(rng() % 32);
        fs.set_piece_length(piece_length);
        std::int64_t const total = fs.total_size();
        ASSERT_EQ(total, std::int64_t(owner.size()));
        for (std::int64_t b = 0; b < total; ++b)
            ASSERT_EQ(fs.file_index_at_offset(b), owner[std::size_t(b)]) << b;

        for (int q = 0; q < 40; ++q) {
            // Pieces up to 7 often lie beyond the end of these short lists, so blocks that are cut
            // or wholly outside are drawn as well.
            int const piece = int(rng() % 8);
            std::int64_t const off = std::int64_t(rng() % std::uint32_t(piece_length));
            // The size is not tied to the piece length, so a block may run over several pieces or
            // have no bytes at all.
            int const size = int(rng() % 64);
            std::int64_t const start = std::int64_t(piece) * piece_length + off;
            std::vector<int> got;
            std::int64_t pos = start;
            for (auto const& sl : fs.map_block(piece, off, size)) {
                ASSERT_GT(sl.size, 0);
                ASSERT_GE(sl.offset, 0);
                ASSERT_LE(sl.offset + sl.size, fs.file_size(sl.file_index));
                // Each slice continues where the last ended, in the file it names.
                ASSERT_EQ(fs.file_offset(sl.file_index) + sl.offset, pos);
                // Writes the slice out as one file index per byte, the same form as the model.
                for (std::int64_t k = 0; k < sl.size; ++k) got.push_back(sl.file_index);
                pos += sl.size;
            }
            std::vector<int> want;
            // The upper bound does the clipping; when the start is at or past the total, the loop
            // does not run and an empty result is expected.
            for (std::int64_t b = start; b < std::min<std::int64_t>(start + size, total); ++b)
                want.push_back(owner[std::size_t(b)]);
            ASSERT_EQ(got, want) << "piece " << piece << " off " << off << " size " << size;
        }
    }
}

// ---- Pad files and file order ------------------------------------------------------------

struct placed {
    std::int64_t size;
    std::int64_t offset;
    bool pad;
    std::string path;
};

std::vector<placed> layout(file_storage const& fs) {
    std::vector<placed> out;
    for (int i = 0; i < fs.num_files(); ++i)
        out.push_back({fs.file_size(i), fs.file_offset(i), fs.pad_file_at(i), fs.file_path(i)});
    return out;
}

// EXPECT_EQ on the layout vectors needs this for their elements.
bool operator==(placed const& a, placed const& b) {
    return a.size == b.size && a.offset == b.offset && a.pad == b.pad && a.path == b.path;
}
// Lets gtest show a failing layout readably, for example {12@20 pad root/.____padding_file/0}.
std::ostream& operator<<(std::ostream& os, placed const& p) {
    return os << "{" << p.size << "@" << p.offset << (p.pad ? " pad " : " ") << p.path << "}";
}

// Names each file after its size, so it can still be recognised after it has moved. The piece
// length is set here because the padding is aligned to it.
file_storage sized(std::vector<std::int64_t> const& sizes) {
    file_storage fs;
    for (std::size_t i = 0; i < sizes.size(); ++i) fs.add_file("root/s" + std::to_string(sizes[i]), sizes[i]);
    fs.set_piece_length(16);
    return fs;
}

struct optimize_case {
    char const* what;
    std::vector<std::int64_t> sizes;
    // 0 pads even the smallest unaligned file in the table, and -1 adds no pads there.
    int pad_limit;
    bool tail;
    std::vector<placed> want;
    std::int64_t total;
};

TEST(file_storage_order, TableOfOptimizeExamples) {
    std::string const pad0 = "root/.____padding_file/0";
    std::string const pad1 = "root/.____padding_file/1";
    // Trace of the second case: 20 bytes end at 20, and the next multiple of 16 is 32, so a gap of
    // 12 opens. The file of 3 goes in at 20 and ends at 23, a pad of 32 - 23 = 9 fills the rest,
    // and the file of 12 starts at 32, which gives 44 in all. Pad names count up from 0 in the
    // order the pads are placed.
    std::vector<optimize_case> const cases = {
        {"pad limit 0 pads the unaligned file",
         {10, 20}, 0, false,
         {{20, 0, false, "root/s20"}, {12, 20, true, pad0}, {10, 32, false, "root/s10"}}, 42},
        {"a smaller file fills the gap first",
         {20, 12, 3}, 4, false,
         {{20, 0, false, "root/s20"}, {3, 20, false, "root/s3"}, {9, 23, true, pad0},
          {12, 32, false, "root/s12"}}, 44},
        {"tail pads after large files",
         {20, 16}, 4, true,
         {{20, 0, false, "root/s20"}, {12, 20, true, pad0}, {16, 32, false, "root/s16"}}, 48},
        {"largest first, then tail pads",
         {16, 20}, 4, true,
         {{20, 0, false, "root/s20"}, {12, 20, true, pad0}, {16, 32, false, "root/s16"}}, 48},
        {"a last file ending unaligned gets its pad at the end",
         {16, 20, 5}, 4, true,
         {{20, 0, false, "root/s20"}, {12, 20, true, pad0}, {16, 32, false, "root/s16"},
          {5, 48, false, "root/s5"}, {11, 53, true, pad1}}, 64},
        {"pad limit -1 only moves the largest to aligned starts",
         {3, 20, 5, 16}, -1, false,
         {{20, 0, false, "root/s20"}, {3, 20, false, "root/s3"}, {5, 23, false, "root/s5"},
          {16, 28, false, "root/s16"}}, 44},
        {"pad limit -1 with tail pads adds none below 2^32 bytes",
         {3, 20}, -1, true,
         {{20, 0, false, "root/s20"}, {3, 20, false, "root/s3"}}, 23},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        file_storage fs = sized(c.sizes);
        // Rearranges the list in place. The pads in the table all end on multiples of 16, the
        // piece length set by sized.
        fs.optimize(c.pad_limit, -1, c.tail);
        EXPECT_EQ(layout(fs), c.want);
        EXPECT_EQ(fs.total_size(), c.total);
    }
}

TEST(file_storage_order, AnEntryAlreadyPaddedGetsNoPadInFront) {
    file_storage fs;
    fs.add_file("root/big", 20);
    fs.add_file("root/p", 7, file_storage::flag_pad_file);
    fs.set_piece_length(16);
    fs.optimize(0, -1, false);
    ASSERT_EQ(fs.num_files(), 2);
    // An ordinary file of 7 bytes would be moved to 32 with a pad of 12 before it at this limit.
    // The pad entry stays at 20, so the total is 20 + 7.
    EXPECT_EQ(fs.file_offset(1), 20);
    EXPECT_TRUE(fs.pad_file_at(1));
    EXPECT_EQ(fs.file_path(1), "root/p");
    EXPECT_EQ(fs.total_size(), 27);
}

TEST(file_storage_order, ShortPerFileListsAreExtendedBeforeSwapping) {
    char const digest[21] = "abcdefghijklmnopqrst";
    file_storage fs;
    fs.add_file_borrow(nullptr, 0, "root/small", 3, 0, digest, 111);   // lists cover entry 0 only
    fs.add_file("root/mid", 10);
    fs.add_file("root/large", 20);
    fs.set_piece_length(16);
    // The largest file goes first, so small leaves index 0 for a place that the one-element mtime
    // and hash lists do not reach yet.
    fs.optimize(0, -1, false);
    // The extras follow their files wherever they moved.
    for (int i = 0; i < fs.num_files(); ++i) {
        // Looks the file up by path because its index has changed. The added pad entries pass
        // through the loop too and must show no extras.
        bool const small = fs.file_path(i) == "root/small";
        EXPECT_EQ(fs.mtime(i), small ? 111 : 0) << fs.file_path(i);
        EXPECT_EQ(fs.hash(i), small ? sha1_hash(digest) : sha1_hash()) << fs.file_path(i);
    }

    // Swapping towards an index beyond the short lists.
    file_storage g;
    g.add_file_borrow(nullptr, 0, "root/a", 1, 0, digest, 5);
    g.add_file("root/b", 1);
    g.add_file("root/c", 1);
    // Exchanges entries 0 and 2 rather than shifting those between. The lists of length 1 have to
    // grow to 3 before index 2 can be swapped.
    g.reorder_file(0, 2);
    EXPECT_EQ(g.file_path(2), "root/a");
    EXPECT_EQ(g.mtime(2), 5);
    EXPECT_EQ(g.mtime(0), 0);
    EXPECT_EQ(g.hash(2), sha1_hash(digest));
    EXPECT_EQ(g.file_name_len(0), -1);   // both swapped entries own their names
    EXPECT_EQ(g.file_path(0), "root/c");
}

}  // namespace
