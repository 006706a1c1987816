// One cached piece: subpiece marking, completion of a short last piece, partial reads,
// refusals, and a reset that keeps the image.
#include "libvelmora/file_io/piece_cache.hpp"
#include "file_io_peer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using libvelmora::file_io::file_io_peer;

namespace {

using libvelmora::file_io::piece_cache;

std::vector<int> set_bits(piece_cache const& p) {
    std::vector<int> out;
    for (int i = 0; i < file_io_peer::bits(p).size(); ++i)
        if (file_io_peer::bits(p).get_bit(i)) out.push_back(i);
    return out;
}

TEST(PieceCache, MarksOnlySubpiecesWhoseFirstByteTheBlockHolds) {
    struct row {
        std::uint64_t offset;
        std::int32_t len;
        std::vector<int> marked;
    };
    const std::vector<row> rows = {
        {0, 16384, {0}},
        {8192, 16384, {1}},   // begins inside subpiece 0: only subpiece 1 counts
        {8192, 8192, {}},     // no subpiece starts inside the block
        {16384, 3 * 16384, {1, 2, 3}},
        {16383, 2, {1}},
    };
    const std::string data(4 * 16384, 'x');
    for (auto const& r : rows) {
        piece_cache p(4 * 16384, 1);
        ASSERT_EQ(p.write_data(data.data(), r.offset, r.len, 4 * 16384), 0) << r.offset << "+" << r.len;
        EXPECT_EQ(set_bits(p), r.marked) << r.offset << "+" << r.len;
        EXPECT_FALSE(p.is_finished());
    }
}

TEST(PieceCache, ShortLastPieceFinishesWithItsTwoBlocks) {
    std::string data(20000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    piece_cache p(20000, 1);
    EXPECT_EQ(file_io_peer::bits(p).size(), 2);
    ASSERT_EQ(p.write_data(data.data(), 0, 16384, 20000), 0);
    EXPECT_FALSE(p.is_finished());
    std::string out(20000, '\0');
    EXPECT_EQ(p.read_data(out.data(), 16384, 3616), -1);   // tail not there yet
    EXPECT_EQ(p.read_data(out.data(), 100, 200), 0);       // a collecting piece serves what it has
    ASSERT_EQ(p.write_data(data.data() + 16384, 16384, 3616, 20000), 0);
    EXPECT_TRUE(p.is_finished());
    ASSERT_EQ(p.read_data(out.data(), 0, 20000), 0);
    EXPECT_EQ(out, data);
}

TEST(PieceCache, RefusesBadRangesAndNullBuffers) {
    const std::string data(32768, 'a');
    piece_cache p(32768, 1);
    char dst[16];
    EXPECT_EQ(p.write_data(nullptr, 0, 16384, 32768), -1);
    EXPECT_EQ(p.write_data(data.data(), 0, 0, 32768), -1);
    EXPECT_EQ(p.write_data(data.data(), 0, -5, 32768), -1);
    EXPECT_EQ(p.write_data(data.data(), 16384, 16385, 32768), -1);
    EXPECT_EQ(p.write_data(data.data(), ~std::uint64_t{0} - 2, 16, 32768), -1);   // no wrap-around
    // An image smaller than the piece is never made.
    EXPECT_EQ(p.write_data(data.data(), 0, 16384, 100), -1);
    EXPECT_EQ(p.read_data(dst, 0, 16), -1);   // nothing stored: no image
    ASSERT_EQ(p.write_data(data.data(), 0, 16384, 32768), 0);
    EXPECT_EQ(p.read_data(nullptr, 0, 16), -1);
    EXPECT_EQ(p.read_data(dst, 16380, 8), -1);   // runs into the missing subpiece
    std::int32_t count = 0;
    EXPECT_EQ(p.query_subpiece(0, 32768, count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(p.query_subpiece(0, 40000, count), 0);   // invalid: count untouched
    EXPECT_EQ(count, 2);
}

TEST(PieceCache, ResetKeepsTheImageButForgetsTheSubpieces) {
    std::string data(16384, 'q');
    piece_cache p(16384, 1);
    ASSERT_EQ(p.write_data(data.data(), 0, 16384, 16384), 0);
    ASSERT_TRUE(p.is_finished());
    p.set_type(0);
    p.reset();
    EXPECT_EQ(p.get_type(), 1);
    EXPECT_FALSE(p.is_finished());
    EXPECT_EQ(file_io_peer::bits(p).count(), 0);
    char out[4];
    EXPECT_EQ(p.read_data(out, 0, 4), -1);
    // The kept image takes the next block without a new allocation size check.
    data.assign(16384, 'r');
    ASSERT_EQ(p.write_data(data.data(), 0, 16384, 0), 0);
    ASSERT_EQ(p.read_data(out, 0, 4), 0);
    EXPECT_EQ(std::string(out, 4), "rrrr");
}

}  // namespace
