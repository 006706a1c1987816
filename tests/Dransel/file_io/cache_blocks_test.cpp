// The piece cache keeping received blocks as they were handed over (one buffer per
// 16 KiB subpiece, no image): pieces assembled in any order with a short last block
// are hashed and written byte for byte, reads straddle block boundaries, duplicates
// change nothing, a piece failing its digest is reset, and memory is counted as before.
#include "libvelmora/file_io/cache.hpp"

#include "cache_fixture.hpp"
#include "file_io_peer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// A named namespace: the test sources of one target may be compiled as one unit.
using libvelmora::file_io::file_io_peer;

namespace cache_blocks_test {

using namespace cache_test;
using libvelmora::file_io::piece_cache;
using libvelmora::file_io::received_block;
using list = cache::checked_piece_list;

constexpr std::uint32_t sub = 16384;
constexpr std::uint32_t piece_64k = 4 * sub;

// A received block's own buffer, as the receive path hands it over.
std::unique_ptr<char[]> buffer_of(std::string const& bytes, std::uint64_t at, std::uint32_t len) {
    std::unique_ptr<char[]> b(new char[len]);
    std::memcpy(b.get(), bytes.data() + at, len);
    return b;
}

class CacheBlocks : public cache_fixture {
protected:
    // Pieces 0-2 of 64 KiB and a 20000-byte last piece 3 (16384 + 3616), one sub-file.
    task_files t{infohash('\x41'), piece_64k, {3 * piece_64k + 20000}, tmp_.path()};
    void SetUp() override {
        cache_fixture::SetUp();
        t.load();
        c().update_free_memory(std::uint64_t{1} << 34);
    }
    std::uint32_t block_len(std::uint32_t piece, std::uint32_t offset) const {
        const std::uint64_t begin = std::uint64_t{piece} * piece_64k + offset;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(sub, t.total() - begin));
    }
    // Hands block `offset` of the piece over, taken from `bytes` (the task's content
    // unless given).
    int hand(std::uint32_t piece, std::uint32_t offset, std::string const* bytes = nullptr) {
        std::string const& src = bytes ? *bytes : t.content;
        const std::uint32_t n = block_len(piece, offset);
        return c().add_file_cache(t.ih, buffer_of(src, std::uint64_t{piece} * piece_64k + offset, n), piece,
                                  static_cast<std::int32_t>(offset), static_cast<std::int32_t>(n));
    }
    // Lends block `offset` of the piece (copied by the cache).
    int lend(std::uint32_t piece, std::uint32_t offset) {
        const std::uint32_t n = block_len(piece, offset);
        return c().add_file_cache(t.ih, t.content.data() + std::uint64_t{piece} * piece_64k + offset, piece,
                                  static_cast<std::int32_t>(offset), static_cast<std::int32_t>(n));
    }
    std::string on_disk(std::uint32_t piece) const {
        const std::string file = support::readFile(t.file_path(0) + ".qv!");
        const std::uint64_t begin = std::uint64_t{piece} * piece_64k;
        return begin < file.size() ? file.substr(begin, piece_64k) : std::string();
    }
    // The piece's place in the sub-file holds no byte written (absent or zero).
    bool nothing_on_disk(std::uint32_t piece) const {
        return on_disk(piece).find_first_not_of('\0') == std::string::npos;
    }
    std::string piece_bytes(std::uint32_t piece) const {
        return t.content.substr(std::uint64_t{piece} * piece_64k, piece_64k);
    }
};

TEST_F(CacheBlocks, BlocksInAnyOrderWithAShortLastBlockAreHashedAndWrittenExactly) {
    // Piece 2 stays missing, so the sub-file keeps its part-file name.
    struct row {
        std::uint32_t piece;
        std::vector<std::uint32_t> order;   // block offsets, in the order they arrive
        std::vector<bool> handed;           // per block: handed over (true) or lent
    };
    const std::vector<row> rows = {
        {0, {3 * sub, sub, 0, 2 * sub}, {true, true, true, true}},
        {1, {2 * sub, 0, 3 * sub, sub}, {true, false, true, false}},   // handed and lent mixed
        {3, {sub, 0}, {true, true}},                                   // the short block first
    };
    for (row const& r : rows) {
        for (std::size_t i = 0; i < r.order.size(); ++i) {
            ASSERT_EQ(r.handed[i] ? hand(r.piece, r.order[i]) : lend(r.piece, r.order[i]), 0)
                << "piece " << r.piece << " block " << r.order[i];
        }
    }
    EXPECT_EQ(file_io_peer::finish_pieces(c(), t.ih), (std::vector<std::uint64_t>{0, 1, 3}));
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{0, 0}, {1, 0}, {3, 0}}));
    for (std::uint32_t p : {0u, 1u, 3u}) EXPECT_EQ(on_disk(p), piece_bytes(p)) << "piece " << p;
    EXPECT_TRUE(nothing_on_disk(2));
}

TEST_F(CacheBlocks, ReadsStraddlingBlockBoundariesCopyFromEachBlock) {
    for (std::uint32_t offset = 0; offset < piece_64k; offset += sub) ASSERT_EQ(hand(0, offset), 0);
    ASSERT_EQ(hand(3, 0), 0);
    ASSERT_EQ(lend(3, sub), 0);
    struct row {
        std::uint32_t piece, offset, len;
    };
    const std::vector<row> rows = {
        {0, sub - 1, 2},               // the last byte of one block, the first of the next
        {0, 100, 3 * sub},             // across three boundaries
        {0, 0, piece_64k},             // the whole piece
        {0, 2 * sub, sub},             // exactly one block
        {3, sub - 10, 3616 + 10},      // into the short block, to the piece's end
        {3, 1, 19999},
    };
    for (row const& r : rows) {
        std::string out(r.len, '\0');
        ASSERT_EQ(c().read(t.ih, out.data(), r.piece, r.offset, r.len, false), 0) << r.piece << "@" << r.offset;
        EXPECT_EQ(out, t.content.substr(std::uint64_t{r.piece} * piece_64k + r.offset, r.len))
            << r.piece << "@" << r.offset;
    }
    // A piece still collecting serves ranges of present blocks only.
    ASSERT_EQ(hand(1, 0), 0);
    ASSERT_EQ(hand(1, 2 * sub), 0);
    std::string out(sub + 2, '\0');
    EXPECT_EQ(c().read(t.ih, out.data(), 1, sub - 1, 2, false), -1);
    EXPECT_EQ(c().read(t.ih, out.data(), 1, 2 * sub - 1, 2, false), -1);
    EXPECT_EQ(c().read(t.ih, out.data(), 1, 2 * sub + 5, 100, false), 0);
    EXPECT_EQ(out.substr(0, 100), t.content.substr(piece_64k + 2 * sub + 5, 100));
}

TEST_F(CacheBlocks, DuplicateBlocksChangeNeitherTheQueueNorTheBytesWritten) {
    std::string garbage = t.content;
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(~garbage[i]);
    // While collecting, a block sent twice counts once.
    ASSERT_EQ(hand(0, 0), 0);
    ASSERT_EQ(hand(0, sub), 0);
    ASSERT_EQ(hand(0, sub), 0);
    ASSERT_EQ(lend(0, sub), 0);
    ASSERT_EQ(hand(0, 2 * sub), 0);
    EXPECT_TRUE(file_io_peer::finish_pieces(c(), t.ih).empty());
    ASSERT_EQ(hand(0, 3 * sub), 0);
    EXPECT_EQ(file_io_peer::finish_pieces(c(), t.ih), std::vector<std::uint64_t>{0});
    // Complete and waiting for write-out: late copies, wrong bytes and all, are ignored.
    for (std::uint32_t offset : {0u, 3 * sub}) EXPECT_EQ(hand(0, offset, &garbage), 0);
    EXPECT_EQ(file_io_peer::finish_pieces(c(), t.ih), std::vector<std::uint64_t>{0}) << "queued once";
    EXPECT_EQ(c().get_current_use_memory(), piece_64k);
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{0, 0}}));
    EXPECT_EQ(on_disk(0), piece_bytes(0));
    std::string out(piece_64k, '\0');
    ASSERT_EQ(c().read(t.ih, out.data(), 0, 0, piece_64k, false), 0);
    EXPECT_EQ(out, piece_bytes(0));
}

TEST_F(CacheBlocks, APieceFailingItsDigestIsResetAndWrittenOnlyWhenFetchedAgain) {
    std::string bad = t.content;
    bad[piece_64k + 2 * sub + 77] ^= 0x20;
    for (std::uint32_t offset : {sub, 3 * sub, 2 * sub, 0u}) ASSERT_EQ(hand(1, offset, &bad), 0);
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{1, 2}}));
    EXPECT_TRUE(nothing_on_disk(1)) << "nothing of the bad piece reached the disk";
    EXPECT_EQ(file_io_peer::piece_type(c(), t.ih, 1), 1);
    std::string out(sub, '\0');
    EXPECT_EQ(c().read(t.ih, out.data(), 1, 0, sub, false), -1) << "its blocks count as missing";

    for (std::uint32_t offset : {2 * sub, 0u, 3 * sub, sub}) ASSERT_EQ(hand(1, offset), 0);
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{1, 0}}));
    EXPECT_EQ(on_disk(1), piece_bytes(1));
    EXPECT_EQ(file_io_peer::piece_type(c(), t.ih, 1), 0);
}

TEST_F(CacheBlocks, MemoryCountsEachPieceAtItsSizeFromItsFirstBlock) {
    ASSERT_EQ(hand(0, 2 * sub), 0);
    EXPECT_EQ(c().get_current_use_memory(), piece_64k);
    for (std::uint32_t offset : {0u, sub, 3 * sub}) ASSERT_EQ(hand(0, offset), 0);
    EXPECT_EQ(c().get_current_use_memory(), piece_64k);
    ASSERT_EQ(hand(3, sub), 0);   // the short last piece counts at its own size
    EXPECT_EQ(c().get_current_use_memory(), piece_64k + 20000u);
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{0, 0}}));
    ASSERT_EQ(hand(0, 0), 0);   // a block for the written piece resets it: no new count
    EXPECT_EQ(c().get_current_use_memory(), piece_64k + 20000u);
    c().delete_file_cache(t.ih);
    EXPECT_EQ(c().get_current_use_memory(), 0u);
    EXPECT_EQ(c().get_total_piece_count(), 0);
}

// One cached piece on its own: a handed-over block of exactly one subpiece is kept as
// it is; any other shape is copied into the subpieces it touches.
TEST(PieceCacheBlocks, OnlyABlockOfExactlyOneSubpieceIsKeptAsHandedOver) {
    std::string bytes(3 * sub + 100, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
    struct row {
        std::uint64_t offset;
        std::int32_t len;
        bool kept;
    };
    const std::vector<row> rows = {
        {0, static_cast<std::int32_t>(sub), true},
        {3 * sub, 100, true},                                      // the short last subpiece whole
        {sub, static_cast<std::int32_t>(2 * sub), false},          // two subpieces
        {8192, static_cast<std::int32_t>(sub), false},             // not on a subpiece
        {sub, 100, false},                                         // part of a subpiece
    };
    for (row const& r : rows) {
        piece_cache p(static_cast<std::int32_t>(bytes.size()), 1);
        received_block b{nullptr, buffer_of(bytes, r.offset, static_cast<std::uint32_t>(r.len))};
        b.data = b.owned.get();
        ASSERT_EQ(p.write_data(b, r.offset, r.len, static_cast<std::int32_t>(bytes.size())), 0) << r.offset;
        EXPECT_EQ(b.owned == nullptr, r.kept) << r.offset << "+" << r.len;
        const std::uint64_t first_whole = (r.offset + sub - 1) / sub * sub;
        const std::uint64_t end = r.offset + static_cast<std::uint64_t>(r.len);
        if (first_whole >= end) continue;
        std::string out(static_cast<std::size_t>(end - first_whole), '\0');
        ASSERT_EQ(p.read_data(out.data(), first_whole, static_cast<std::int32_t>(out.size())), 0) << r.offset;
        EXPECT_EQ(out, bytes.substr(first_whole, out.size())) << r.offset;
    }
}

TEST(PieceCacheBlocks, APartlyCoveredSubpieceHoldsZerosWhereNoBlockWrote) {
    // Fill the allocator's free lists with recognisable bytes first.
    for (int i = 0; i < 64; ++i) {
        std::unique_ptr<char[]> junk(new char[sub]);
        std::memset(junk.get(), 'J', sub);
    }
    const std::string data(sub, 'd');
    piece_cache p(static_cast<std::int32_t>(2 * sub), 1);
    // Begins halfway into subpiece 0 and marks subpiece 1, of which it holds the first half.
    ASSERT_EQ(p.write_data(data.data(), sub / 2, static_cast<std::int32_t>(sub), static_cast<std::int32_t>(2 * sub)), 0);
    std::string out(sub, '\0');
    ASSERT_EQ(p.read_data(out.data(), sub, static_cast<std::int32_t>(sub)), 0);
    EXPECT_EQ(out, std::string(sub / 2, 'd') + std::string(sub / 2, '\0'));
}

}  // namespace cache_blocks_test
