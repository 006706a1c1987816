// The task file layout: offset mapping, block writes across sub-files, gaps and absent
// or deselected sub-files, reads, piece geometry, status word, and a whole download
// written piece by piece in random order.
#include "libvelmora/file_io/file.hpp"

#include "layout_fixture.hpp"
#include "libvelmora/file_io/check_sum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using libvelmora::file_io::check_sum;
using libvelmora::file_io::file;
using libvelmora::file_io::subfile_info;
using namespace file_layout_test;

namespace {

struct file_layout : ::testing::Test {
    support::TempDir tmp;
    std::wstring media() const { return wide(tmp.path()); }
    std::string at(std::string const& rel) const { return tmp.path() + "/" + rel; }

    // Sub-files 0 (bytes 0..999) and 1 (1000..2999), piece length 512, either present.
    std::unique_ptr<file> two_files(bool with0, bool with1, std::uint32_t piece = 512) {
        std::vector<subfile_info> infos;
        if (with0) infos.push_back(record(0, 0, 1000, piece, L"f0"));
        if (with1) infos.push_back(record(1, 1000, 2000, piece, L"f1"));
        auto layout = std::make_unique<file>(infohash(), infos, L"task", media(), piece, 3000);
        layout->set_start_stop_file_list({}, true);
        return layout;
    }
};

TEST_F(file_layout, TaskFolderDoublesEverySlash) {
    file a(infohash(), {}, L"t", L"/a/b", 512, 0);
    EXPECT_EQ(a.get_directory(), L"//a//b//");
    EXPECT_EQ(a.get_task_piece_len(), 512u);
    EXPECT_FALSE(a.is_the_last_piece(0));   // no sub-files
}

TEST_F(file_layout, StraddlingPieceGoesIntoBothSubFiles) {
    auto layout = two_files(true, true);
    EXPECT_EQ(layout->find_file_idx_by_offset(999), 0);
    EXPECT_EQ(layout->find_file_idx_by_offset(1000), 1);
    EXPECT_EQ(layout->find_file_idx_by_offset(3000), -1);

    const std::string piece = random_bytes(512, 2);
    bool flush = false;
    EXPECT_EQ(layout->write(piece.data(), 512, 512, flush), 0);
    EXPECT_EQ(slurp(at("f0.qv!")).substr(512, 488), piece.substr(0, 488));
    EXPECT_EQ(slurp(at("f1.qv!")).substr(0, 24), piece.substr(488));
    EXPECT_TRUE(layout->get_subbitfield_fileidx(0).get_bit(1));
    EXPECT_TRUE(layout->get_subbitfield_fileidx(1).get_bit(0));

    char out[512];
    EXPECT_EQ(layout->read(out, 1, 0, 512), 0);   // read back across the boundary
    EXPECT_EQ(std::string(out, 512), piece);
    EXPECT_EQ(layout->read(out, 0, 0, 512), -1);  // piece 0 not present
    EXPECT_EQ(layout->read(nullptr, 1, 0, 512), -1);
    EXPECT_EQ(layout->read(out, 1, 0, 0), -1);
}

TEST_F(file_layout, AbsentFirstSubFileAndBlocksPastTheEnd) {
    auto layout = two_files(false, true);
    EXPECT_EQ(layout->find_file_idx_by_offset(512), 1);   // 1000 - 512 < 512
    EXPECT_EQ(layout->find_file_idx_by_offset(400), -1);

    const std::string piece = random_bytes(512, 3);
    bool flush = false;
    EXPECT_EQ(layout->write(piece.data(), 512, 512, flush), 1);   // only its last 24 bytes
    EXPECT_EQ(slurp(at("f1.qv!")).substr(0, 24), piece.substr(488));
    EXPECT_FALSE(exists(at("f0.qv!")));
    EXPECT_EQ(layout->write(piece.data(), 400, 512, flush), 2);
    EXPECT_EQ(layout->write(piece.data(), 5000, 512, flush), 2);

    // A read starting inside the absent sub-file fails.
    char out[512];
    EXPECT_EQ(layout->read(out, 1, 0, 512), -1);

    // A block reaching past the last present sub-file gives 1.
    const std::string tail = random_bytes(600, 4);
    EXPECT_EQ(layout->write(tail.data(), 2560, 600, flush), 1);
}

TEST_F(file_layout, GapBetweenSubFilesIsReportedAsPartlyStored) {
    // Sub-files 0 (0..999) and 2 (1500..2999); 1 (1000..1499) absent; P = 1024.
    std::vector<subfile_info> infos{record(0, 0, 1000, 1024, L"g0"), record(2, 1500, 1500, 1024, L"g2")};
    file layout(infohash(), infos, L"t", media(), 1024, 3000);
    layout.set_start_stop_file_list({}, true);
    const std::string p0 = random_bytes(1024, 5), p1 = random_bytes(1024, 6);
    bool flush = false;
    // Piece 0: its last 24 bytes fall in the gap and are not stored: 1, not 0.
    EXPECT_EQ(layout.write(p0.data(), 0, 1024, flush), 1);
    EXPECT_EQ(slurp(at("g0")), p0.substr(0, 1000));   // its only piece: complete
    // Piece 1 maps to sub-file 2: its last 548 bytes at the start of sub-file 2.
    EXPECT_EQ(layout.find_file_idx_by_offset(1024), 2);
    EXPECT_EQ(layout.write(p1.data(), 1024, 1024, flush), 1);
    EXPECT_EQ(slurp(at("g2.qv!")).substr(0, 548), p1.substr(476));

    // Reading across the missing index fails even though sub-file 2 holds the bytes.
    std::vector<subfile_info> full{record(0, 0, 1000, 1024, L"r0", true), record(2, 1500, 1500, 1024, L"r2", true)};
    support::writeFile(at("r0"), std::string(1000, 'a'));
    support::writeFile(at("r2"), std::string(1500, 'b'));
    file reader(infohash(), full, L"t", media(), 1024, 3000);
    reader.set_start_stop_file_list({}, true);
    char out[100];
    EXPECT_EQ(reader.read(out, 0, 950, 100), -1);
    EXPECT_EQ(reader.read(out, 0, 900, 100), 0);
}

TEST_F(file_layout, DeselectedSubFilePassesItsBytesOverWithResultOne) {
    auto layout = two_files(true, true);
    layout->set_start_stop_file_list({L"f1"}, false);
    const std::string piece = random_bytes(512, 7);
    bool flush = false;
    EXPECT_EQ(layout->write(1, piece.data(), 0, 24, flush), -3);
    EXPECT_EQ(layout->write(piece.data(), 512, 512, flush), 1);
    EXPECT_TRUE(layout->get_subbitfield_fileidx(0).get_bit(1));
    EXPECT_FALSE(layout->get_subbitfield_fileidx(1).get_bit(0));
    EXPECT_FALSE(exists(at("f1.qv!")));
}

TEST_F(file_layout, PerSubFileWriteChecks) {
    auto layout = two_files(true, true);
    const std::string data(100, 'd');
    bool flush = false;
    EXPECT_EQ(layout->write(7, data.data(), 0, 10, flush), -1);          // absent index
    EXPECT_EQ(layout->write(0xFFFFFFFFu, data.data(), 0, 10, flush), -1);
    EXPECT_EQ(layout->write(0, data.data(), 995, 10, flush), -1);        // past the end
    EXPECT_EQ(layout->write(0, nullptr, 0, 10, flush), -1);
    EXPECT_EQ(layout->write(0, data.data(), 0, 10, flush), 0);
    EXPECT_EQ(layout->open(9, false), -1);
}

TEST_F(file_layout, PieceSizeLastPieceAndStatusWord) {
    auto layout = two_files(true, true);
    EXPECT_EQ(layout->get_piece_size(0), 512);
    EXPECT_EQ(layout->get_piece_size(5), 3000 - 5 * 512);
    EXPECT_EQ(layout->get_piece_size(6), -1);   // the piece count
    file even(infohash(), {}, L"t", media(), 500, 3000);
    EXPECT_EQ(even.get_piece_size(5), 500);
    EXPECT_EQ(even.get_piece_size(6), -1);

    std::vector<subfile_info> infos{record(0, 0, 64 * 11, 64, L"l")};
    file marked(infohash(), infos, L"t", media(), 64, 64 * 11);
    EXPECT_TRUE(marked.is_the_last_piece(10));
    EXPECT_FALSE(marked.is_the_last_piece(9));

    std::uint32_t word = 0x1;
    EXPECT_EQ(layout->get_file_status(word), 0x1u);
    // A file in the way of the task folder: the folder cannot be made (ENOTDIR), which
    // sets the file-error flag only; the disk-full cases are in the disk-full tests.
    support::writeFile(at("blocker"), "x");
    file blocked(infohash(), infos, L"t", wide(at("blocker/sub")), 64, 64 * 11);
    bool flush = false;
    EXPECT_EQ(blocked.write("abc", 0, 3, flush), -1);
    word = 0x1;
    EXPECT_EQ(blocked.get_file_status(word), 0x5u);
    EXPECT_EQ(blocked.close_all_file(), 0);
    word = 0xFF;
    EXPECT_EQ(blocked.get_file_status(word), 0xF9u);
}

TEST_F(file_layout, RandomOrderDownloadEndsIdenticalToTheSource) {
    // Two files of odd sizes; the middle piece straddles them.
    const std::uint32_t P = 16384;
    const std::uint64_t size_a = 5 * P + 1234, size_b = 3 * P + 4321;
    const std::string content = random_bytes(size_a + size_b, 11);
    const std::string hashes = piece_hashes(content, P);
    const std::uint64_t total = content.size();
    const std::uint32_t pieces = static_cast<std::uint32_t>((total + P - 1) / P);

    std::vector<subfile_info> infos{record(0, 0, size_a, P, L"dl//a.bin"), record(1, size_a, size_b, P, L"dl//b.bin")};
    file layout(infohash(), infos, L"t", media(), P, total);
    layout.set_start_stop_file_list({}, true);
    ASSERT_EQ(check_sum::instance().add_SHA1(infohash(), shared_bytes(hashes)), 0);

    std::vector<std::uint32_t> order(pieces);
    for (std::uint32_t i = 0; i < pieces; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(99));
    for (std::uint32_t p : order) {
        const int len = layout.get_piece_size(p);
        ASSERT_GT(len, 0);
        const char* bytes = content.data() + static_cast<std::size_t>(p) * P;
        ASSERT_TRUE(check_sum::instance().chech(infohash(), static_cast<int>(p), bytes, len));
        bool flush = false;
        ASSERT_EQ(layout.write(bytes, static_cast<std::uint64_t>(p) * P, len, flush), 0) << "piece " << p;
    }
    EXPECT_FALSE(exists(at("dl/a.bin.qv!")));
    EXPECT_FALSE(exists(at("dl/b.bin.qv!")));
    EXPECT_EQ(layout.close_all_file(), 0);

    // sha1sum, an independent program, over the files and over the source.
    support::writeFile(at("source_a"), content.substr(0, size_a));
    support::writeFile(at("source_b"), content.substr(size_a));
    auto sum = [](std::string const& path) { return support::runCommand("sha1sum < '" + path + "'"); };
    EXPECT_EQ(sum(at("dl/a.bin")), sum(at("source_a")));
    EXPECT_EQ(sum(at("dl/b.bin")), sum(at("source_b")));

    // The finished layout serves reads from the final names.
    char out[100];
    EXPECT_EQ(layout.read(out, 5, 1200, 100), 0);
    EXPECT_EQ(std::string(out, 100), content.substr(5 * P + 1200, 100));
    EXPECT_EQ(layout.flush_all_file(), 0);
}

}  // namespace
