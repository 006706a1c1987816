/*
 * Drives the default DHT storage through its interface on a virtual clock. Peers go in through
 * announce_peer and come back through get_peers, which the fixture's values() unpacks into compact
 * strings, while counters() gives the totals to compare with. Time passes only when a test
 * advances the clock, and old peers leave at tick(), so expiry tests need both steps in that
 * order. The fixture keeps the settings object next to the storage, and one test lowers a limit
 * there after the storage was built.
 */
#include "libvelmora/bt_dht/dht_storage.hpp"

#include "libvelmora/utility_torrent/entry.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

namespace libvelmora::bt {
namespace {

using tcp = boost::asio::ip::tcp;

tcp::endpoint peer(std::uint32_t addr, int port) {
    return {boost::asio::ip::address_v4(addr), static_cast<unsigned short>(port)};
}

// The number goes into the two leading bytes, high byte first, so ids sort in the order of i: 1999
// is 0x07cf and gives 07 cf. Values from 0 to 65535 stay distinct.
node_id hash_of(int i) {
    node_id h;
    h[0] = static_cast<unsigned char>(i >> 8);
    h[1] = static_cast<unsigned char>(i);
    h[19] = 0x5a;
    return h;
}

class DhtStorage : public ::testing::Test {
protected:
    // The "values" of a get_peers answer, as compact strings; -1 entries when unknown.
    std::vector<std::string> values(node_id const& ih, bool noseed, utility::entry* whole = nullptr) {
        utility::entry reply;
        // An unknown hash gives the one string "unknown", which keeps it apart from a known hash
        // whose list is empty. In that case whole stays untouched.
        if (!storage->get_peers(ih, noseed, reply)) return {"unknown"};
        std::vector<std::string> out;
        for (utility::entry const& v : reply["values"].list()) out.push_back(v.string());
        if (whole) *whole = reply;
        return out;
    }

    platform::VirtualClock clock;
    // Members are built in this order, so the virtual clock is already installed when the storage
    // is constructed.
    platform::ScopedClock installed{clock};
    dht_settings settings;
    std::unique_ptr<dht_storage_interface> storage = dht_default_storage_constructor(node_id(), settings);
    node_id const ih = hash_of(1);
};

TEST_F(DhtStorage, UnknownInfoHashWritesNothing) {
    utility::entry reply(utility::entry::dictionary_data);
    EXPECT_FALSE(storage->get_peers(ih, false, reply));
    EXPECT_TRUE(reply.dict().empty());
}

TEST_F(DhtStorage, NoseedOverSeedsOnlyGivesAnEmptyValuesList) {
    storage->announce_peer(ih, peer(0x01020304, 80), "", true);
    storage->announce_peer(ih, peer(0x01020305, 80), "", true);
    utility::entry reply;
    EXPECT_TRUE(values(ih, true, &reply).empty());
    EXPECT_EQ(reply["values"].type(), utility::entry::list_data);
    // Both announces passed an empty name, so the answer has no "n" key at all.
    EXPECT_EQ(reply.find_key("n"), nullptr);
    EXPECT_EQ(values(ih, false).size(), 2u);
}

TEST_F(DhtStorage, ReannounceRefreshesOnePeerAndPortsCount) {
    storage->announce_peer(ih, peer(0x01020304, 6881), "", false);
    // The first announce will be 60 minutes old at the tick below, past the 45-minute lifetime, so
    // the peer survives only if the second announce renewed its time.
    clock.advance(std::chrono::minutes(30));
    storage->announce_peer(ih, peer(0x01020304, 6881), "", true);
    EXPECT_EQ(storage->counters().peer_count, 1);
    // The later seed flag...
    EXPECT_TRUE(values(ih, true).empty());
    // ...and the later time: 30 minutes after the second announce it is still there.
    clock.advance(std::chrono::minutes(30));
    storage->tick();
    // The compact form is four address bytes and then the port, high byte first: 6881 is 0x1ae1.
    EXPECT_EQ(values(ih, false), std::vector<std::string>{std::string("\x01\x02\x03\x04\x1a\xe1", 6)});

    // Address and port together identify a peer, so the same address on another port is a second
    // one.
    storage->announce_peer(ih, peer(0x01020304, 6882), "", false);
    EXPECT_EQ(storage->counters().peer_count, 2);
    EXPECT_EQ(values(ih, false).size(), 2u);
}

TEST_F(DhtStorage, NameIsCutTo100BytesAndKept) {
    std::string const long_name(150, 'x');
    storage->announce_peer(ih, peer(0x01020304, 1), long_name, false);
    storage->announce_peer(ih, peer(0x01020305, 1), "other", false);
    utility::entry reply;
    // Called for the whole reply; the list it returns is not needed. The first name stays although
    // the second announce brought another.
    values(ih, false, &reply);
    EXPECT_EQ(reply["n"].string(), std::string(100, 'x'));
}

TEST_F(DhtStorage, PeersExpireAfter45MinutesAtTheNextTick) {
    storage->announce_peer(ih, peer(0x01020304, 1), "", false);
    node_id const other = hash_of(2);
    clock.advance(std::chrono::minutes(2));
    storage->announce_peer(other, peer(0x01020304, 1), "", false);
    clock.advance(std::chrono::minutes(42));  // 44 and 42 minutes
    storage->tick();
    EXPECT_EQ(values(ih, false).size(), 1u);
    clock.advance(std::chrono::minutes(2));  // 46 and 44 minutes
    EXPECT_EQ(values(ih, false).size(), 1u);  // kept until the tick
    storage->tick();
    // Losing its last peer removes the hash itself, so it answers as unknown and not with an empty
    // list.
    EXPECT_EQ(values(ih, false), std::vector<std::string>{"unknown"});
    EXPECT_EQ(values(other, false).size(), 1u);
    EXPECT_EQ(storage->counters().torrent_count, 1);
    EXPECT_EQ(storage->counters().peer_count, 1);
}

TEST_F(DhtStorage, AnswersAtMostTheLimitChosenAmongAllPeers) {
    // Even numbers are seeds, which leaves 75 of the 150 for a noseed answer, below the limit of
    // 100.
    for (int i = 0; i < 150; ++i) storage->announce_peer(ih, peer(0x0a000000u + std::uint32_t(i), 1), "", i % 2 == 0);
    node_id const small = hash_of(3);
    for (int i = 0; i < 30; ++i) storage->announce_peer(small, peer(0x0b000000u + std::uint32_t(i), 1), "", i < 10);
    EXPECT_EQ(values(small, false).size(), 30u);
    EXPECT_EQ(values(small, true).size(), 20u);
    EXPECT_EQ(values(ih, true).size(), 75u);

    // Every stored peer shows up over 200 answers of 100 (a peer misses one answer
    // with probability 1/3; all 200 with (1/3)^200).
    std::map<std::string, int> seen;
    for (int round = 0; round < 200; ++round) {
        auto const v = values(ih, false);
        ASSERT_EQ(v.size(), 100u);
        std::set<std::string> distinct(v.begin(), v.end());
        // A set as large as the list shows that no peer is picked twice within one answer.
        ASSERT_EQ(distinct.size(), 100u);
        for (auto const& s : v) ++seen[s];
    }
    EXPECT_EQ(seen.size(), 150u);
}

TEST_F(DhtStorage, TorrentLimitEvictsOneOfTheFewest) {
    for (int i = 0; i < 2000; ++i) {
        // Even hashes get a second peer, so 1000 hashes hold two and 1000 hold one: 3000 peers
        // over 2000 hashes, exactly at the default torrent limit.
        storage->announce_peer(hash_of(i), peer(0x0a000001, 1), "", false);
        if (i % 2 == 0) storage->announce_peer(hash_of(i), peer(0x0a000002, 1), "", false);
    }
    ASSERT_EQ(storage->counters().torrent_count, 2000);
    ASSERT_EQ(storage->counters().peer_count, 3000);
    storage->announce_peer(hash_of(5000), peer(0x0a000001, 1), "", false);
    EXPECT_EQ(storage->counters().torrent_count, 2000);
    EXPECT_EQ(storage->counters().peer_count, 3000);  // one single-peer entry gone, one peer added
    // The last of the fewest in key order goes: hash 1999.
    EXPECT_EQ(values(hash_of(1999), false), std::vector<std::string>{"unknown"});
    // Hash 1997 also has a single peer and would be the next candidate; its survival shows that
    // one eviction was enough.
    EXPECT_EQ(values(hash_of(1997), false).size(), 1u);
    EXPECT_EQ(values(hash_of(5000), false).size(), 1u);
}

TEST_F(DhtStorage, PeerLimitDropsOrReplacesNewcomers) {
    // Changed after the storage was constructed, and the test expects it to count, so the storage
    // has to look at this object and not at values taken earlier.
    settings.stored_peer_limit = 10;
    for (int i = 0; i < 10; ++i) storage->announce_peer(ih, peer(0x0a000000u + std::uint32_t(i) * 2, 1), "", false);
    // Each newcomer is either refused or takes the place of a stored peer. Which of the two
    // happens is left open; the total must stay at 10, in the counter as well as in the answer.
    for (int i = 0; i < 50; ++i) {
        storage->announce_peer(ih, peer(0x0c000000u + std::uint32_t(i), 1), "", false);
        ASSERT_EQ(storage->counters().peer_count, 10);
        ASSERT_EQ(values(ih, false).size(), 10u);
    }
}

}  // namespace
}  // namespace libvelmora::bt
