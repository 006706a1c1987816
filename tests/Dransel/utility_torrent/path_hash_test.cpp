// Tests of the case-blind path hashes: the CRC-32C configuration, the directory hashes
// of a file list and the file path hashes that meet them.
#include "libvelmora/utility_torrent/path_hash.hpp"

#include "libvelmora/utility_torrent/file_storage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_set>

namespace {

using namespace libvelmora::utility;

std::uint32_t crc_of(std::string const& s) {
    crc32c_t crc;
    crc.process_bytes(s.data(), s.size());
    return crc.checksum();
}

std::uint32_t lower_crc_of(std::string const& s) {
    crc32c_t crc;
    process_string_lowercase(crc, s.data(), int(s.size()));
    return crc.checksum();
}

TEST(file_storage_path_hash, IsCrc32c) {
    EXPECT_EQ(crc_of("123456789"), 0xE3069283u);
    EXPECT_EQ(crc_of(""), 0u);
    EXPECT_EQ(lower_crc_of("ABC/Def"), crc_of("abc/def"));
    // Only ASCII letters fold.
    EXPECT_EQ(lower_crc_of("\xC3\x89"), crc_of("\xC3\x89"));
    EXPECT_EQ(lower_crc_of("[@]"), crc_of("[@]"));
}

TEST(file_storage_path_hash, DirectoriesUnderTheRootAreInserted) {
    file_storage fs;
    fs.add_file("Root/A/b/f.txt", 1);
    fs.add_file("Root/top.txt", 1);   // the empty path string adds nothing
    std::unordered_set<std::uint32_t> set;
    fs.all_path_hashes(set);
    EXPECT_EQ(set, (std::unordered_set<std::uint32_t>{crc_of("root/a"), crc_of("root/a/b")}));
    EXPECT_EQ(set.count(crc_of("root")), 0u);

    std::unordered_set<std::uint32_t> only_root;
    file_storage flat;
    flat.add_file("Root/x", 1);
    flat.all_path_hashes(only_root);
    EXPECT_TRUE(only_root.empty());
}

TEST(file_storage_path_hash, FilesMeetDirectoriesAndEachOtherIgnoringAsciiCase) {
    file_storage fs;
    fs.add_file("Root/A/x", 1);
    fs.add_file("Root/a", 1);        // same path as the directory Root/A
    fs.add_file("Root/ReadMe", 1);
    fs.add_file("Root/README", 1);
    fs.add_file("Root/\xC3\xA9", 1);
    fs.add_file("Root/\xC3\x89", 1);
    std::unordered_set<std::uint32_t> set;
    fs.all_path_hashes(set);
    EXPECT_TRUE(set.insert(fs.file_path_hash(0, "")).second);
    EXPECT_FALSE(set.insert(fs.file_path_hash(1, "")).second);   // meets the directory
    EXPECT_EQ(fs.file_path_hash(2, ""), fs.file_path_hash(3, ""));
    EXPECT_NE(fs.file_path_hash(4, ""), fs.file_path_hash(5, ""));
    // With an empty save path the bytes fed are those of file_path.
    for (int i = 0; i < fs.num_files(); ++i) EXPECT_EQ(fs.file_path_hash(i, ""), lower_crc_of(fs.file_path(i)));
}

TEST(file_storage_path_hash, SeparatorsAreAlwaysASingleSlash) {
    file_storage fs;
    fs.add_file("root/sub/f", 1);
    fs.add_file("other/g", 1);    // outside the root
    fs.add_file("/abs/h", 1);     // whole path in the name
    EXPECT_EQ(fs.file_path(0, "dl/"), "dl/root/sub/f");
    EXPECT_EQ(fs.file_path_hash(0, "dl/"), crc_of("dl//root/sub/f"));
    EXPECT_EQ(fs.file_path_hash(0, "."), crc_of("./root/sub/f"));
    EXPECT_EQ(fs.file_path_hash(1, "S"), crc_of("s/other/g"));
    EXPECT_EQ(fs.file_path_hash(2, "S"), crc_of("/abs/h"));

    file_storage single;
    single.add_file("Movie.MKV", 1);
    EXPECT_EQ(single.file_path_hash(0, ""), crc_of("movie.mkv"));
    EXPECT_EQ(single.file_path_hash(0, "D"), crc_of("d/movie.mkv"));
}

TEST(file_storage_path_hash, EmptyRootName) {
    // A later path without a directory part empties the root name; the entry added
    // under the old root still feeds the lone '/' after it.
    file_storage fs;
    fs.add_file("r/a/f", 1);
    fs.add_file("", 1);
    ASSERT_EQ(fs.name(), "");
    EXPECT_EQ(fs.file_path_hash(0, ""), crc_of("/a/f"));
    std::unordered_set<std::uint32_t> set;
    fs.all_path_hashes(set);
    EXPECT_EQ(set, (std::unordered_set<std::uint32_t>{crc_of("a")}));
}

}  // namespace
