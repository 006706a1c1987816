/*
 * Checks what a freshly built dht_settings holds and how the restrict_routing_ips setting reaches
 * it: the reading function follows the setting at each call, while records built later agree with
 * the first one even after the setting has changed.
 */
#include "libvelmora/bt_dht/dht_settings.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_names.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

namespace libvelmora::bt {
namespace {

TEST(DhtSettings, ConstantsAndSetting206ReadOncePerProcess) {
    support::TempHome home;
    using logger::config::lvalue;
    using logger::config::restrict_routing_ips;
    // Kept so that the test can put the setting back, since the configuration outlives this test.
    int const before = logger::config::lvalue_of(restrict_routing_ips, 1);

    // The reading itself: greater than 0 restricts.
    struct {
        int value;
        bool restricts;
    } const cases[] = {{0, false}, {1, true}, {2, true}, {-1, false}};
    for (auto const& c : cases) {
        lvalue(restrict_routing_ips, c.value);
        EXPECT_EQ(dht_detail::read_restrict_routing_ips(), c.restricts) << c.value;
    }

    // The loop leaves -1 behind, so the old value returns before the record below is built from
    // it.
    lvalue(restrict_routing_ips, before);
    dht_settings const first;
    // A later change of the setting leaves later records as the first one.
    lvalue(restrict_routing_ips, first.restrict_routing_ips ? 0 : 1);
    // The setting now says the opposite of what the first record holds, so a fresh reading here
    // would make the two differ.
    dht_settings const second;
    EXPECT_EQ(second.restrict_routing_ips, first.restrict_routing_ips);
    lvalue(restrict_routing_ips, before);

    EXPECT_EQ(first.reply_peer_limit, 100);
    EXPECT_EQ(first.lookup_branching, 5);
    EXPECT_EQ(first.max_node_failures, 20);
    EXPECT_EQ(first.stored_torrent_limit, 2000);
    EXPECT_EQ(first.stored_peer_limit, 5000);
    EXPECT_TRUE(first.restrict_lookup_ips);
    EXPECT_TRUE(first.larger_first_buckets);
    EXPECT_TRUE(first.window_limited_lookups);
    EXPECT_FALSE(first.require_node_id_match);
    EXPECT_TRUE(first.drop_dark_sources);
    EXPECT_FALSE(first.read_only_mode);
    EXPECT_EQ(first.send_rate_limit, 8000);
}

}  // namespace
}  // namespace libvelmora::bt
