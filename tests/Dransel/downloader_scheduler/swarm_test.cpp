// The allocation in a seeded swarm on a virtual clock: 40 fake peers with random
// bitfields, latencies and windows download a three-file task with one file unchosen,
// in 20 ms passes. After every pass the pool holds at most the window, no request names
// a held or unchosen piece and no sub-piece is held by more peers than its grab limit;
// at the end every chosen piece is held. A seek moves the next allocation to the first
// needed piece at or after the new read position.
#include "../downloader/doubles/swarm_driver.hpp"

#include "scheduler_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>

namespace libvelmora::downloader {
namespace {

using testing::swarm_driver;
using testing::swarm_options;

class downloader_alloc_swarm : public testing::scheduler_test {
protected:
    static std::uint32_t seed() {
        char const* s = std::getenv("DOWNLOADER_SWARM_SEED");
        return s ? static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10)) : 20261214u;
    }
};

TEST_F(downloader_alloc_swarm, ChosenPiecesArriveWithinTheWindowAndGrabLimits) {
    for (std::uint32_t seed_value : {seed(), seed() + 1, seed() + 2}) {
        swarm_options o;
        o.seed = seed_value;
        swarm_driver swarm(o);
        SCOPED_TRACE("seed " + std::to_string(seed_value) + " (DOWNLOADER_SWARM_SEED)");
        int passes = 0;
        for (; passes < 20000 && !swarm.task->all_chosen_held(); ++passes) {
            swarm.pass();
            std::string const broken = swarm.check();
            ASSERT_TRUE(broken.empty()) << broken << " after pass " << passes;
        }
        EXPECT_TRUE(swarm.task->all_chosen_held()) << "after " << passes << " passes";
        std::cout << "seed " << seed_value << ": " << passes << " passes, " << swarm.delivered_blocks
                  << " blocks, " << swarm.returned_blocks << " returned, " << swarm.failed_checks
                  << " failed checks, at most " << swarm.max_holders << " holders of a sub-piece\n";
        EXPECT_GT(swarm.max_holders, 1u);  // grabbing took place
        EXPECT_GT(swarm.delivered_blocks, 0);
        // The unchosen middle file was never asked for.
        for (auto const& r : swarm.requests) EXPECT_TRUE(swarm.task->chosen(r.piece)) << r.piece;
        EXPECT_EQ(swarm.task->pool()->size(), 0u);
    }
}

TEST_F(downloader_alloc_swarm, SeekMovesAllocationToTheFirstNeededPieceAtOrAfterIt) {
    set_setting(205, 0, 1);  // one range over all chosen pieces
    swarm_options o;
    o.seed = seed();
    o.return_per_mille = 0;
    o.fail_check_per_mille = 0;
    swarm_driver swarm(o);
    SCOPED_TRACE("seed " + std::to_string(o.seed) + " (DOWNLOADER_SWARM_SEED)");
    for (int i = 0; i < 10; ++i) swarm.pass();
    ASSERT_FALSE(swarm.task->all_chosen_held());
    // Seek into the last file; hold the piece at the seek point so the first needed
    // piece lies after it.
    std::uint32_t const target = static_cast<std::uint32_t>(swarm.pieces - 8);
    swarm.task->mark_have(target);
    swarm.seek(target);
    std::uint32_t const expected = swarm.task->get_next_piece_to_dld(target, 0);
    ASSERT_LT(expected, std::uint32_t(swarm.pieces));
    // The range's cursor is there, and the first new piece taken into the pool lies at
    // or after it (the first peer with room may not hold that very piece).
    ASSERT_NE(swarm.context.get_dld_range(), nullptr);
    EXPECT_EQ(swarm.context.get_dld_range()->cur, expected);
    std::set<std::uint32_t> in_pool;
    for (auto const& kv : *swarm.task->pool()->get_bit_map()) in_pool.insert(kv.first);
    std::size_t const before = swarm.requests.size();
    for (int i = 0; i < 200 && swarm.requests.size() == before; ++i) swarm.pass();
    ASSERT_GT(swarm.requests.size(), before);
    std::uint32_t first_new = 0xFFFFFFFFu;
    for (auto const& r : swarm.requests)
        if (!in_pool.count(r.piece)) {
            first_new = r.piece;
            break;
        }
    EXPECT_GE(first_new, expected);
    EXPECT_LT(first_new, std::uint32_t(swarm.pieces));
    // And the download still completes.
    for (int i = 0; i < 20000 && !swarm.task->all_chosen_held(); ++i) {
        swarm.pass();
        std::string const broken = swarm.check();
        ASSERT_TRUE(broken.empty()) << broken;
    }
    EXPECT_TRUE(swarm.task->all_chosen_held());
}

}  // namespace
}  // namespace libvelmora::downloader
