// The receive buffer against a plain string model: reads of every size and frames
// consumed in every size keep the held bytes in order, and the storage stays bounded by
// what is held plus one read, however long the stream runs.
#include "libvelmora/net_io/receive_buffer.hpp"
#include "support/net_io_peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using libvelmora::net_io::net_io_peer;
using libvelmora::net_io::receive_buffer;

TEST(ReceiveBuffer, ReadsAndConsumesKeepTheHeldBytesInOrderWithinBoundedStorage) {
    struct row {
        std::size_t read;     // bytes read per step
        std::size_t consume;  // bytes consumed per step while enough are held
    };
    const std::vector<row> rows = {
        {1, 1}, {1, 7}, {7, 3}, {100, 99}, {33792, 16397}, {33792, 17}, {16397, 33792}, {5, 4096},
    };
    for (auto const& r : rows) {
        receive_buffer buf;
        std::string model;     // every byte written
        std::size_t done = 0;  // bytes of the model consumed
        std::size_t most_held = 0;
        for (int step = 0; step < 300; ++step) {
            char* at = buf.prepare(r.read);
            for (std::size_t i = 0; i < r.read; ++i) {
                const auto c = static_cast<char>((model.size() + i) * 131 + 17);
                at[i] = c;
            }
            for (std::size_t i = 0; i < r.read; ++i) model.push_back(at[i]);
            buf.commit(r.read);
            most_held = std::max(most_held, buf.size());
            while (model.size() - done >= r.consume) {
                ASSERT_EQ(std::memcmp(buf.data(), model.data() + done, r.consume), 0)
                    << "read " << r.read << " consume " << r.consume << " step " << step;
                buf.consume(r.consume);
                done += r.consume;
            }
            ASSERT_EQ(buf.size(), model.size() - done);
            ASSERT_EQ(std::memcmp(buf.data(), model.data() + done, buf.size()), 0);
            // Never more than twice what was held at once plus one read.
            ASSERT_LE(net_io_peer::capacity(buf), 2 * (most_held + r.read)) << "read " << r.read << " consume " << r.consume;
        }
    }
}

TEST(ReceiveBuffer, AppendPrepareAndClear) {
    receive_buffer buf;
    EXPECT_TRUE(buf.empty());
    buf.append("hello ", 6);
    std::memcpy(buf.prepare(5), "world", 5);
    EXPECT_EQ(std::string(buf.data(), buf.size()), "hello ");  // uncommitted bytes do not count
    buf.commit(5);
    EXPECT_EQ(std::string(buf.data(), buf.size()), "hello world");
    buf.consume(6);
    EXPECT_EQ(std::string(buf.data(), buf.size()), "world");
    buf.consume(100);  // more than held: all of it
    EXPECT_TRUE(buf.empty());
    buf.append("x", 1);
    buf.clear();
    EXPECT_TRUE(buf.empty());
    EXPECT_EQ(net_io_peer::capacity(buf), 0u);
}
