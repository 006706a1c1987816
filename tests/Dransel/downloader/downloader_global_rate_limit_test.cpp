// The global rate limit on the virtual clock: all-or-nothing takes over the peer's,
// the task's and the engine's buckets (a refusal leaves or gives back every count),
// give-backs capped at each depth, the engine's download limit holding one peer and
// two peers of two tasks to its rate, and upload-log record 750 for a refused upload
// at 33792 B/s.
#include "libvelmora/downloader/downloader_global_rate_limit.hpp"

#include "../logger/fresh_process.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/logger/upload_logger_proxy.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/flux.hpp"

#include "base/Clock.hpp"
#include "support/TempDir.hpp"
#include "support/logger_peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace libvelmora::downloader {
namespace {

using utility::token_bucket;
constexpr std::uint32_t block = 16384;

// Leaves exactly n tokens in the bucket (n at least 1, at most its depth) while the
// clock stands still.
void set_tokens(utility::flux_bucket& b, std::uint32_t n) {
    b.generate();
    if (b.get_count() > n) b.get_token(b.get_count() - n);
    if (b.get_count() < n) b.give_back_token(n - b.get_count());
}

class downloader_rate_limit : public ::testing::Test {
protected:
    downloader_rate_limit() {
        utility::run_time();
        clock.advance(std::chrono::seconds(10));
        subpiece_send_suc = false;
    }
    ~downloader_rate_limit() override {
        global_info* const g = global_info::get_instance();
        g->set_global_max_down_rate(0, false);
        g->set_global_max_up_rate(0, false);
        subpiece_send_suc = false;
    }
    void advance_ms(int ms) { clock.advance(std::chrono::milliseconds(ms)); }

    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
};

// Counts of the three buckets after a take.
struct counts {
    std::uint32_t peer, task, global;
    bool operator==(counts const&) const = default;
};
std::ostream& operator<<(std::ostream& os, counts const& c) {
    return os << "{peer " << c.peer << ", task " << c.task << ", global " << c.global << "}";
}

TEST_F(downloader_rate_limit, TakesAreAllOrNothing) {
    struct take_case {
        char const* name;
        std::uint32_t peer, task, global;  // tokens before
        std::uint32_t granted;
        counts after;
    };
    std::uint32_t const n = 20000;
    std::vector<take_case> const cases{
        {"all hold more than n", 50000, 60000, 70000, n, {30000, 40000, 50000}},
        // A bucket gives n only when it holds more than n.
        {"global holds exactly n", 50000, 60000, n, 0, {50000, 60000, n}},
        {"task holds exactly n", 50000, n, 70000, 0, {50000, n, 70000}},
        {"peer holds exactly n", n, 60000, 70000, 0, {n, 60000, 70000}},
        {"peer and task short", 1, 1, 70000, 0, {1, 1, 70000}},
        {"everything short", 1, 1, 1, 0, {1, 1, 1}},
    };
    for (bool const upload : {false, true}) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (upload ? " (upload)" : " (download)"));
            token_bucket peer, task, global;
            set_tokens(peer, c.peer);
            set_tokens(task, c.task);
            set_tokens(global, c.global);
            EXPECT_EQ(get_bucket_tokens(peer, task, global, n, upload), c.granted);
            EXPECT_EQ((counts{peer.get_count(), task.get_count(), global.get_count()}), c.after);
        }
    }
}

TEST_F(downloader_rate_limit, ARefusalGivesBackUpToTheDepth) {
    // The global bucket refills between its take and the give-back only if time moves;
    // here a full global bucket stays full after the task's refusal (the give-back is
    // capped at its depth, nothing is lost or made).
    token_bucket peer, task, global;
    global.set_token_generate_rate(100000);  // depth 100000
    set_tokens(global, 100000);
    set_tokens(task, 5);
    set_tokens(peer, 50000);
    EXPECT_EQ(get_bucket_tokens(peer, task, global, block, false), 0u);
    EXPECT_EQ(global.get_count(), 100000u);
    EXPECT_EQ(peer.get_count(), 50000u);
}

TEST_F(downloader_rate_limit, ClassUsesTheEngineBucketOfEachDirectionAndGivesBackCapped) {
    global_info* const g = global_info::get_instance();
    g->set_global_max_down_rate(1000000, true);  // depth 1000000
    g->set_global_max_up_rate(500000, true);     // depth 500000
    token_bucket peer, task;
    set_tokens(peer, 90000);
    set_tokens(task, 90000);
    set_tokens(g->download_token_bucket, 80000);
    set_tokens(g->upload_token_bucket, 70000);
    downloader_global_rate_limit limit;

    EXPECT_EQ(limit.get_download_token(peer, task, block, nullptr), block);
    EXPECT_EQ(g->download_token_bucket.get_count(), 80000u - block);
    EXPECT_EQ(g->upload_token_bucket.get_count(), 70000u);
    EXPECT_FALSE(subpiece_send_suc);
    EXPECT_EQ(limit.get_upload_token(peer, task, block, nullptr), block);
    EXPECT_EQ(g->upload_token_bucket.get_count(), 70000u - block);
    EXPECT_TRUE(subpiece_send_suc);
    EXPECT_EQ(peer.get_count(), 90000u - 2 * block);
    EXPECT_EQ(task.get_count(), 90000u - 2 * block);

    limit.give_back_download_token(peer, task, block, nullptr);
    limit.give_back_upload_token(peer, task, block, nullptr);
    EXPECT_EQ(peer.get_count(), 90000u);
    EXPECT_EQ(task.get_count(), 90000u);
    EXPECT_EQ(g->download_token_bucket.get_count(), 80000u);
    EXPECT_EQ(g->upload_token_bucket.get_count(), 70000u);

    // Each bucket is capped at its own depth: the upload bucket's is 500000.
    set_tokens(g->upload_token_bucket, 499000);
    limit.give_back_upload_token(peer, task, 5000, nullptr);
    EXPECT_EQ(g->upload_token_bucket.get_count(), 500000u);
    EXPECT_EQ(peer.get_count(), 95000u);
    return_bucket_tokens(peer, task, g->download_token_bucket, 1000000);
    EXPECT_EQ(g->download_token_bucket.get_count(), 1000000u);
    EXPECT_EQ(task.get_count(), 1095000u);  // a default bucket is 100 MiB deep
}

// One 20 ms pass: each peer, in turn, takes blocks until it is refused.
std::uint64_t take_until_refused(downloader_global_rate_limit& limit, token_bucket& peer, token_bucket& task) {
    std::uint64_t got = 0;
    while (std::uint32_t const n = limit.get_download_token(peer, task, block, nullptr)) got += n;
    return got;
}

TEST_F(downloader_rate_limit, EngineDownloadLimitHoldsOneOrTwoPeersToItsRate) {
    global_info* const g = global_info::get_instance();
    g->set_global_max_down_rate(1000000, true);
    downloader_global_rate_limit limit;
    constexpr int passes = 5000 / 20;
    std::uint64_t const expected = 5000000;

    {
        set_tokens(g->download_token_bucket, 1);
        token_bucket peer, task;  // default rates: far above the engine's limit
        std::uint64_t total = 0;
        for (int i = 0; i < passes; ++i) {
            advance_ms(20);
            total += take_until_refused(limit, peer, task);
        }
        EXPECT_NEAR(double(total), double(expected), expected * 0.05);
    }
    {
        set_tokens(g->download_token_bucket, 1);
        token_bucket peer_a, task_a, peer_b, task_b;
        std::uint64_t a = 0, b = 0;
        for (int i = 0; i < passes; ++i) {
            advance_ms(20);
            // Who goes first alternates, as the pools' order would.
            if (i % 2 == 0) {
                a += take_until_refused(limit, peer_a, task_a);
                b += take_until_refused(limit, peer_b, task_b);
            } else {
                b += take_until_refused(limit, peer_b, task_b);
                a += take_until_refused(limit, peer_a, task_a);
            }
        }
        EXPECT_NEAR(double(a + b), double(expected), expected * 0.05);
        EXPECT_GT(a, expected / 4);
        EXPECT_GT(b, expected / 4);
    }
}

// A bucket refilled over 1024 ms windows: a rate of 33792 B/s gives a generate rate of
// exactly 33792 (33 x 1024), the rate at which a refused upload is recorded.
class kib_window_bucket : public token_bucket {
public:
    kib_window_bucket() { m_window = 1024; }
};

std::vector<std::string> records_750() {
    std::vector<std::string> out;
    std::ifstream in(std::string(std::getenv("HOME")) + "/Documents/kxkernel.log");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("750|", 0) == 0) out.push_back(line);
    return out;
}

TEST(downloader_rate_limit_log, RefusedUploadAt33792IsRecordedOnceUntilAnUploadSucceeds) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    std::filesystem::create_directories(std::string(std::getenv("HOME")) + "/Documents");
    std::ofstream(std::string(std::getenv("HOME")) + "/Documents/kxkernel.ini")
        << "[participation]\nupload_log_priority=8\n";
    auto* clock = new platform::VirtualClock();  // outlives the log's writer thread
    platform::setClock(clock);
    logger::upload_log::upload_log_init();
    ASSERT_TRUE(logger::upload_log::if_upload(refused_upload_log_id));
    auto* const proxy = logger::upload_logger_proxy::instance();
    int const before = libvelmora::logger::logger_peer::recorded_lines(*proxy);
    auto recorded = [&] { return libvelmora::logger::logger_peer::recorded_lines(*proxy) - before; };

    kib_window_bucket global;
    global.set_token_generate_rate(refused_upload_report_rate);
    ASSERT_EQ(global.get_token_generate_rate(), 33792u);
    token_bucket peer, task;
    set_tokens(peer, 1000000);
    set_tokens(task, 1000000);
    subpiece_send_suc = false;

    // No upload has succeeded yet: a refusal writes nothing.
    set_tokens(global, 100);
    EXPECT_EQ(get_bucket_tokens(peer, task, global, block, true), 0u);
    EXPECT_EQ(recorded(), 0);
    // A granted upload, then refusals: one record, then none.
    set_tokens(global, 30000);
    EXPECT_EQ(get_bucket_tokens(peer, task, global, block, true), block);
    EXPECT_TRUE(subpiece_send_suc);
    EXPECT_EQ(get_bucket_tokens(peer, task, global, block, true), 0u);
    EXPECT_FALSE(subpiece_send_suc);
    EXPECT_EQ(get_bucket_tokens(peer, task, global, block, true), 0u);
    EXPECT_EQ(recorded(), 1);
    // A download refused at that rate, with the flag set, never writes it.
    set_tokens(global, 30000);
    EXPECT_EQ(get_bucket_tokens(peer, task, global, block, true), block);
    EXPECT_EQ(get_bucket_tokens(peer, task, global, block, false), 0u);
    EXPECT_TRUE(subpiece_send_suc);
    EXPECT_EQ(recorded(), 1);
    // An upload refused by the task bucket is no global refusal.
    set_tokens(global, 30000);
    set_tokens(task, 1);
    EXPECT_EQ(get_bucket_tokens(peer, task, global, block, true), 0u);
    EXPECT_EQ(recorded(), 1);
    // The next global refusal of an upload writes the second record.
    set_tokens(global, 5);
    EXPECT_EQ(get_bucket_tokens(peer, task, global, block, true), 0u);
    EXPECT_EQ(recorded(), 2);
    // At any other rate nothing is written.
    kib_window_bucket other;
    other.set_token_generate_rate(34816);
    set_tokens(other, 5);
    set_tokens(task, 1000000);
    subpiece_send_suc = true;
    EXPECT_EQ(get_bucket_tokens(peer, task, other, block, true), 0u);
    EXPECT_TRUE(subpiece_send_suc);
    EXPECT_EQ(recorded(), 2);

    // The writer's next pass puts the records in the log: "1|rate|depth|count".
    clock->waitForSleepers(1);
    clock->advance(std::chrono::milliseconds(500));
    clock->waitForSleepers(1);
    EXPECT_EQ(records_750().size(), 2u);
    if (records_750().size() == 2u) {
        EXPECT_EQ(records_750()[0].rfind("750|1|33792|33792|13616|", 0), 0u) << records_750()[0];
        EXPECT_EQ(records_750()[1].rfind("750|1|33792|33792|5|", 0), 0u) << records_750()[1];
    }
    proxy->stop_log_thread();
}

}  // namespace
}  // namespace libvelmora::downloader
