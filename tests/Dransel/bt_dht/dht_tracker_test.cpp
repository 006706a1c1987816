// The DHT host on the virtual clock, sending into a recording sender: the sender
// filter and the decoding limits, the reply quota, the state file (its reading rules,
// size limit, saving on destruction and on the refresh timer, a failed save keeping the
// previous file), the bootstrap from the saved nodes and from routers that all fail,
// and the router list of the deployment key.
#include "libvelmora/bt_dht/dht_tracker.hpp"

#include "dht_test_host.hpp"
#include "dht_test_support.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/utility_torrent/bencode.hpp"
#include "libvelmora/utility_torrent/entry.hpp"

#include <boost/asio/post.hpp>

#include "support/IoRun.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace libvelmora::bt {
namespace {

using namespace std::chrono_literals;
using testing::udp_ep;
using udp = boost::asio::ip::udp;
using utility::bdecode_node;

struct datagram {
    std::string bytes;
    udp::endpoint to;
};

// The length prefix is fixed at 20, so id must have exactly 20 bytes or the message no longer
// decodes.
std::string ping_from(std::string const& id) {
    return "d1:ad2:id20:" + id + "e1:q4:ping1:t2:aa1:y1:qe";
}

// A state file: "dht state" with the given id (if any), "nodes" list (raw bencoding)
// and a padding string of pad bytes.
std::string state_file_bytes(std::string const& id, std::string const& nodes, std::size_t pad = 0) {
    std::string s = "d9:dht stated";
    if (!nodes.empty()) s += "5:nodes" + nodes;
    // The prefix follows the real length, so a 19-byte id still gives valid bencoding and tests
    // the rule for ids rather than the parser.
    if (!id.empty()) s += "7:node-id" + std::to_string(id.size()) + ":" + id;
    if (pad > 0) s += "3:pad" + std::to_string(pad) + ":" + std::string(pad, 'p');
    // Closes the inner dictionary and the outer one.
    return s + "ee";
}

// Runs trackers against a recording sender instead of a socket. What a tracker sends lands in
// sent; if it went to the answering endpoint, a reply is queued on io and comes back through
// incoming_packet. Each test has its own directory, so no state file exists until the test or a
// tracker writes one.
class DhtHost : public ::testing::Test {
protected:
    std::shared_ptr<dht_tracker> make(std::vector<dht_router> routers = {}, dht_settings const& s = dht_settings()) {
        // The sender captures the fixture, so a tracker must not outlive it.
        auto const t = std::make_shared<dht_tracker>(
            io,
            [this](char const* data, int len, sockaddr_in const& to, int) {
                // The address and port arrive in network byte order and are turned into host order
                // for the endpoint.
                sent.push_back({std::string(data, std::size_t(len)),
                                udp::endpoint(boost::asio::ip::address_v4(ntohl(to.sin_addr.s_addr)),
                                              ntohs(to.sin_port))});
                if (sent.back().to == answering) answer_later(sent.back());
                return 0;
            },
            state, std::move(routers), s);
        current = t;
        return t;
    }
    // The node at `answering` answers each query a moment later, with its id.
    void answer_later(datagram const& d) {
        bdecode_node q;
        boost::system::error_code ec;
        utility::bdecode(d.bytes.data(), d.bytes.data() + d.bytes.size(), q, ec);
        // Replies are left alone; a reply to a reply would mean nothing to the tracker.
        if (ec || q.dict_find_string_value("y") != "q") return;
        utility::entry r;
        // The transaction id goes back unchanged, since that is how a DHT reply is matched to its
        // query.
        r["t"] = q.dict_find_string_value("t");
        r["y"] = "r";
        r["r"]["id"] = answering_id.to_string();
        std::string const bytes = testing::bencoded(r);
        // Posted, because this runs inside the tracker's own send and a direct call would re-enter
        // it. The bytes and the endpoint are captured by value: d refers to an element of sent,
        // which may move when more datagrams are added.
        boost::asio::post(io, [this, bytes, from = d.to] {
            if (auto const t = current.lock()) t->incoming_packet(from, bytes.data(), int(bytes.size()));
        });
    }
    // init, then the io_context runs until the bootstrap step has run.
    std::shared_ptr<dht_tracker> started(std::vector<dht_router> routers = {}) {
        auto t = make(std::move(routers));
        t->init();
        EXPECT_TRUE(support::runUntil(io, [&] { return t->started(); }));
        return t;
    }
    // The decoded datagram i.
    bdecode_node decoded(std::size_t i) {
        boost::system::error_code ec;
        // Decodes into the shared root member, so a second call overwrites what root held.
        utility::bdecode(sent[i].bytes.data(), sent[i].bytes.data() + sent[i].bytes.size(), root, ec);
        EXPECT_FALSE(ec);
        return root;
    }

    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    support::TempDir dir;
    std::string const state = dir.file(".kxkernel_state");
    boost::asio::io_context io;
    std::vector<datagram> sent;
    bdecode_node root;
    udp::endpoint answering;
    node_id answering_id = testing::id_of({0x80});
    // Weak, so that the tracker dies when the test lets go of it; the tests of saving on
    // destruction depend on that. A reply still queued then finds nobody and is dropped.
    std::weak_ptr<dht_tracker> current;
};

TEST_F(DhtHost, DarkSendersAreSwallowedAndOnlyDictionariesWithinTheLimitsAreTaken) {
    std::string const id(20, '\x11');
    auto const t = make();
    // 9.x is one of the dropped first octets.
    EXPECT_TRUE(t->incoming_packet(udp_ep("9.1.2.3", 6881), ping_from(id).data(), int(ping_from(id).size())));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(t->incoming_packet(udp_ep("10.1.2.3", 6881), ping_from(id).data(), int(ping_from(id).size())));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, udp_ep("10.1.2.3", 6881));

    dht_settings open;
    open.drop_dark_sources = false;
    auto const t2 = make({}, open);
    EXPECT_TRUE(t2->incoming_packet(udp_ep("9.1.2.3", 6881), ping_from(id).data(), int(ping_from(id).size())));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].to, udp_ep("9.1.2.3", 6881));

    // A dictionary message whose containers nest `depth` deep.
    auto const nested = [](int depth) {
        // Opens depth - 1 dictionaries, each under the key "a", puts an empty one innermost and
        // closes the rest. A depth of 2 gives "d1:adee".
        std::string s;
        for (int i = 1; i < depth; ++i) s += "d1:a";
        s += "de";
        return s + std::string(std::size_t(depth - 1), 'e');
    };
    // A dictionary message of n items and "e" bytes: the dictionary, its key, a list,
    // n - 5 integers and two "e".
    auto const items = [](int n) {
        std::string s = "d1:al";
        for (int i = 0; i < n - 5; ++i) s += "i1e";
        return s + "ee";
    };
    struct case_t {
        char const* what;
        std::string bytes;
        bool taken;
    } const cases[] = {
        // Depth limit 10: at most nine containers nest.
        {"9 levels", nested(9), true},
        {"10 levels", nested(10), false},
        {"11 levels", nested(11), false},
        {"500 items", items(500), true},
        {"501 items", items(501), false},
        {"a list", "li1ei2ei3ei4ei5ei6ei7ei8ei9ee", false},
        {"cut short", "d1:ad2:id20:" + id + "e", false},
    };
    for (case_t const& c : cases) {
        SCOPED_TRACE(c.what);
        // False means the datagram was not accepted as a DHT message, unlike the 9.x one above,
        // which was swallowed with true. Acceptance needs no known query: the nested dictionaries
        // carry no "y" and are still taken.
        EXPECT_EQ(t->incoming_packet(udp_ep("10.1.2.3", 6881), c.bytes.data(), int(c.bytes.size())), c.taken);
    }
}

TEST_F(DhtHost, QuotaRefillsToThreeSecondsWorthAndALargeReplyStillGoes) {
    auto const t = make();
    // A new tracker starts with one second's worth of the default rate of 8000 bytes.
    EXPECT_EQ(t->send_quota(), 8000);
    clock.advance(10min);
    // This call does the refilling. Ten minutes would bring 4800000 bytes, but the balance stops
    // at three seconds' worth, 24000.
    EXPECT_TRUE(t->has_quota());
    EXPECT_EQ(t->send_quota(), 24000);
    utility::entry big;
    big["y"] = "r";
    big["pad"] = std::string(30000, 'x');
    // The reply is larger than the whole balance and is sent all the same; its size is still
    // charged, which takes the balance below zero and blocks has_quota until time makes up for it.
    EXPECT_TRUE(t->send_packet(big, udp_ep("10.0.0.1", 6881)));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_LT(t->send_quota(), 0);
    EXPECT_FALSE(t->has_quota());
    // Every message carries the version tag.
    EXPECT_EQ(decoded(0).dict_find_string_value("v"), testing::client_version);
    // Half a second later 4000 bytes came back.
    int const before = t->send_quota();
    clock.advance(500ms);
    // Called for its refill alone; send_quota just reports the balance. 500 ms at 8000 bytes a
    // second give 4000.
    t->has_quota();
    EXPECT_EQ(t->send_quota(), before + 4000);
}

TEST_F(DhtHost, SavedNodesAreReadUpToTheFirstNonStringAndBootstrapTheNode) {
    std::string const first("abcdef", 6);  // 97.98.99.100:25958
    // The list holds a good entry, a string of the wrong length, an integer and another good
    // entry. The short string is skipped and the integer ends the reading, so "ABCDEF" is never
    // used and one query goes out.
    support::writeFile(state, state_file_bytes(std::string(20, '\x33'),
                                               "l6:" + first + "3:xyzi5e6:ABCDEFe"));
    auto const t = started();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, udp_ep("97.98.99.100", 25958));
    bdecode_node const q = decoded(0);
    EXPECT_EQ(q.dict_find_string_value("q"), "get_peers");
    std::string const ih = q.dict_find_dict("a").dict_find_string_value("info_hash");
    // The target shares its first 12 bytes with our own id, so the bootstrap lookup searches the
    // neighbourhood of that id.
    EXPECT_EQ(ih.substr(0, 12), t->dht().nid().to_string().substr(0, 12));
}

TEST_F(DhtHost, StateFileReadingRules) {
    struct case_t {
        char const* what;
        std::string bytes;
        // Whether a "dht state" dictionary was found. A missing or unusable id or node list inside
        // it does not make the reading fail; it gives a zero id or no nodes.
        bool read;
        std::string id;
        std::vector<udp::endpoint> nodes;
    } const cases[] = {
        {"id and nodes", state_file_bytes(std::string(20, 'i'), "l6:abcdefe"), true, std::string(20, 'i'),
         {udp_ep("97.98.99.100", 25958)}},
        {"19-byte id", state_file_bytes(std::string(19, 'i'), ""), true, std::string(20, '\0'), {}},
        {"no id", state_file_bytes("", "l6:abcdefe"), true, std::string(20, '\0'), {udp_ep("97.98.99.100", 25958)}},
        {"integer id", "d9:dht stated7:node-idi5eee", true, std::string(20, '\0'), {}},
        {"nodes not a list", "d9:dht stated5:nodes6:abcdefee", true, std::string(20, '\0'), {}},
        {"state not a dictionary", "d9:dht statei1ee", false, "", {}},
        {"no state", "d3:fooi1ee", false, "", {}},
        {"a list", "le", false, "", {}},
        {"garbage", "d9:dht stated", false, "", {}},
        {"empty", "", false, "", {}},
    };
    for (case_t const& c : cases) {
        SCOPED_TRACE(c.what);
        node_id id;
        // Starts nonzero, so the cases expecting a zero id show that decode_state clears it and
        // does not merely leave it alone.
        id[0] = 0x77;
        std::vector<udp::endpoint> nodes;
        ASSERT_EQ(dht_detail::decode_state(c.bytes, id, nodes), c.read);
        if (!c.read) continue;
        EXPECT_EQ(id.to_string(), c.id);
        EXPECT_EQ(nodes, c.nodes);
    }
}

TEST_F(DhtHost, StateFilesAboveEightMillionBytesAreIgnored) {
    std::string const base = state_file_bytes("", "l6:abcdefe");
    for (std::int64_t const size : {dht_tracker::max_state_file_size, dht_tracker::max_state_file_size + 1}) {
        SCOPED_TRACE(size);
        // The padding string's length has 7 digits either way.
        std::size_t const pad = std::size_t(size) - base.size() - std::string("3:pad8000000:").size();
        // The frame with its node takes 32 bytes and the padding's key and length 13, so a file of
        // 8000000 bytes needs a pad of 7999955.
        std::string const bytes = state_file_bytes("", "l6:abcdefe", pad);
        ASSERT_EQ(std::int64_t(bytes.size()), size);
        // Written anew each round, because the tracker of the round before saved over the file
        // when it was destroyed.
        support::writeFile(state, bytes);
        sent.clear();
        auto const t = started();
        // The limit itself is still allowed: the saved node is asked at exactly that size, and one
        // byte more leaves nobody to ask.
        EXPECT_EQ(sent.size(), size == dht_tracker::max_state_file_size ? 1u : 0u);
        t->stop();
    }
}

TEST_F(DhtHost, TheDestructorSavesTheIdAndAnEmptyTableSavesNoNodes) {
    std::string id;
    {
        auto const t = make();
        id = t->dht().nid().to_string();
    }
    // An empty table leaves out the "nodes" key altogether instead of writing an empty list.
    EXPECT_EQ(support::readFile(state), "d9:dht stated7:node-id20:" + id + "ee");

    {
        auto const t = make();
        id = t->dht().nid().to_string();
        t->dht().table().node_seen(testing::id_of({0x80}), udp_ep("20.0.0.1", 6881), 30);
        // The explicit save succeeds, and the destructor saves once more at the end of the block,
        // so the file read below comes from that last save.
        EXPECT_EQ(t->save_state(), 0);
    }
    node_id read;
    std::vector<udp::endpoint> nodes;
    ASSERT_TRUE(dht_detail::decode_state(support::readFile(state), read, nodes));
    EXPECT_EQ(read.to_string(), id);
    EXPECT_EQ(nodes, std::vector<udp::endpoint>{udp_ep("20.0.0.1", 6881)});
}

TEST_F(DhtHost, AFailedSaveKeepsThePreviousFile) {
    support::writeFile(state, state_file_bytes(std::string(20, 'o'), "l6:abcdefe"));
    std::string const before = support::readFile(state);
    // The file size limit set below applies to a whole process, so a child takes it and the test
    // runner stays unaffected.
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto const t = make();
        // Without nodes the file would take 47 bytes and fit into the limit of 64. The list adds 9
        // bytes and each node 8, so two saved nodes are already too many.
        for (int i = 0; i < 200; ++i)
            t->dht().table().heard_about(testing::id_of({i, 1}), udp_ep(0x14000001u | (std::uint32_t(i) << 8), 6881));
        // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with an error that save_state can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // _exit runs no destructors, so the child neither saves a second time nor removes the
        // directory the parent still reads.
        _exit(t->save_state() == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to judge, so that case fails here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save must fail";
    EXPECT_EQ(support::readFile(state), before);
}

TEST_F(DhtHost, RoutersThatAllFailStillLeadToTheBootstrapStep) {
    // No name server answers in a namespace of our own: the bootstrap runs with
    // nothing to ask.
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    // Names under .invalid are reserved and never resolve, so each of the four lookups has to fail
    // before the bootstrap can run.
    auto const t = started({{"router-a.invalid", 6881},
                            {"router-b.invalid", 6881},
                            {"router-c.invalid", 6881},
                            {"router-d.invalid", 6881}});
    EXPECT_TRUE(sent.empty());
    // A lookup with no node to ask must not stay behind as running.
    EXPECT_EQ(t->dht().num_running_lookups(), 0u);
}

TEST_F(DhtHost, RouterAddressesAreAskedOnTheRouterPort) {
    // Literal addresses need no name server, and the two different ports show that each router is
    // asked on its own.
    auto const t = started({{"127.0.9.1", 6881}, {"127.0.9.2", 7000}});
    // A set, since neither the order of the queries nor a repeated one matters here.
    std::set<udp::endpoint> to;
    for (datagram const& d : sent) to.insert(d.to);
    EXPECT_EQ(to, (std::set<udp::endpoint>{udp_ep("127.0.9.1", 6881), udp_ep("127.0.9.2", 7000)}));
    t->stop();
}

TEST_F(DhtHost, TheStateIsSavedEverySettingMinutesOnTheRefreshTimer) {
    ASSERT_EQ(logger::config::lvalue(logger::config::dht_save_state_interval, 2), 0);
    auto const t = started();
    // Comes after the start and has no effect within this test: the file still appears after the 2
    // minutes set before it, not after 10.
    logger::config::lvalue(logger::config::dht_save_state_interval, 10);
    // One node that answers: every refresh tick sends it one query.
    answering = udp_ep("20.0.0.1", 6881);
    t->dht().table().node_seen(answering_id, answering, 30);
    for (int seconds = 5; seconds <= 130; seconds += 5) {
        SCOPED_TRACE(seconds);
        // Taken before the clock moves, so that a query sent by the coming tick counts as new.
        std::size_t const before = sent.size();
        clock.advance(5s);
        // A new datagram shows that the tick for this step has run, so the file is not looked for
        // too early. At 120 seconds the interval is reached but not exceeded; the file appears at
        // 125.
        ASSERT_TRUE(support::runUntil(io, [&] { return sent.size() > before; }));
        // Saved once more than two minutes have passed.
        EXPECT_EQ(std::filesystem::exists(state), seconds > 120);
    }
    t->stop();
}

TEST(DhtRouters, DeploymentKeyReplacesTheBuiltInList) {
    EXPECT_EQ(default_dht_routers().size(), 4u);
    for (dht_router const& r : default_dht_routers()) EXPECT_EQ(r.port, 6881);
    // An entry without a port gets 6881, and spaces and empty entries are skipped. A port of 0,
    // above 65535, not numeric or missing after its colon drops the entry instead of falling back
    // to 6881, as does an empty host.
    struct case_t {
        char const* text;
        std::vector<dht_router> routers;
    } const cases[] = {
        {"127.0.2.1", {{"127.0.2.1", 6881}}},
        {"127.0.2.1:7000, router.example:6882 ,", {{"127.0.2.1", 7000}, {"router.example", 6882}}},
        {"a:0,b:65536,c:x,:5,d:", {}},
        {"", {}},
    };
    for (case_t const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_dht_routers(c.text), c.routers);
    }
    auto& store = logger::profile::profile_instance();
    store.setString("deployment.dht_routers", "127.0.2.1:6000");
    EXPECT_EQ(configured_dht_routers(), (std::vector<dht_router>{{"127.0.2.1", 6000}}));
    // A key that is present but empty still replaces the built-in list, which leaves no routers at
    // all.
    store.setString("deployment.dht_routers", "");
    EXPECT_TRUE(configured_dht_routers().empty());
    // Only removing the key brings the built-in list back. It also cleans the profile store, which
    // is shared by the whole process.
    store.remove("deployment.dht_routers");
    EXPECT_EQ(configured_dht_routers(), default_dht_routers());
}

}  // namespace
}  // namespace libvelmora::bt
