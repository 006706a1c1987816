// The piece hash list piece storage verifies against outlives the task that handed it
// over: a BitTorrent task freed (engine shutdown releases every task, piece storage
// keeps their layouts) while complete pieces of it still wait for the file thread's
// verification must leave storage a readable list, and a task loaded again with the
// same info-hash goes on verifying against it. Real file thread on a virtual clock,
// real files in a temp folder, a metainfo parsed the way the task layer does.
#include "libvelmora/file_io/file_io_interface.hpp"

#include "libvelmora/file_io/check_sum.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include "base/Clock.hpp"
#include "file_io_interface_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

using namespace file_io_test;

namespace {

using verdict_list = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// A single-file metainfo: d4:infod6:lengthi..e4:name..12:piece lengthi..e6:pieces..ee
std::string metainfo_bytes(std::string const& name, std::uint64_t length, std::uint32_t piece_len,
                           std::string const& hashes) {
    std::string info = "d6:lengthi" + std::to_string(length) + "e4:name" + std::to_string(name.size()) + ":" +
                       name + "12:piece lengthi" + std::to_string(piece_len) + "e6:pieces" +
                       std::to_string(hashes.size()) + ":" + hashes + "e";
    return "d4:info" + info + "e";
}

std::unique_ptr<libvelmora::utility::torrent_info> parse(std::string const& bytes) {
    boost::system::error_code ec;
    auto ti = std::make_unique<libvelmora::utility::torrent_info>(bytes.data(), static_cast<int>(bytes.size()), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(ti->is_valid());
    return ti;
}

// The task layer's registration: the metainfo's own hash list, a view into its
// reference-counted info bytes.
void register_hashes(std::string const& ih, libvelmora::utility::torrent_info const& ti) {
    fio::set_sha(ih, std::shared_ptr<char const>(ti.metadata(), ti.get_sha()));
}

class PieceHashLifetime : public storage_test {
protected:
    // One cycle of the file thread: it sleeps on the clock between its passes.
    void cycle() {
        clock_.waitForSleepers(1);
        clock_.advance(std::chrono::milliseconds(fio::file_thread::cycle_ms));
        clock_.waitForSleepers(1);
    }
    // Verdicts handed out within a few cycles (each pass flushes before releasing).
    verdict_list collect(std::string const& ih, std::size_t expected) {
        verdict_list all;
        for (int i = 0; i < 10 && all.size() < expected; ++i) {
            cycle();
            verdict_list out;
            fio::get_checked_piece(ih, out);
            all.insert(all.end(), out.begin(), out.end());
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    platform::VirtualClock clock_;
    platform::ScopedClock scoped_{clock_};
};

TEST_F(PieceHashLifetime, TaskFreedWhilePiecesAwaitVerification) {
    const std::uint32_t P = 16384;
    task_files t("", P, {5 * P + 321}, tmp_.path(), 9);
    const std::string bytes = metainfo_bytes("task", t.total(), P, t.hashes);
    auto metainfo = parse(bytes);
    const std::string ih = metainfo->info_hash().to_string();
    t.ih = ih;
    t.infos[0].name = L"task";

    ASSERT_EQ(fio::load(ih, t.infos, L"task", wide(t.media_dir), P, t.total()), 0);
    register_hashes(ih, *metainfo);
    fio::set_start_stop_file_list(ih, {}, true);
    fio::update_free_memory(1ull << 30);
    fio::init_file_thread();
    clock_.waitForSleepers(1);   // its first pass is over: nothing was queued yet

    // Three complete pieces queued, then the task goes away before the next pass.
    for (std::uint32_t p = 0; p < 3; ++p) ASSERT_EQ(t.feed_piece(p), 0);
    metainfo.reset();
    EXPECT_EQ(collect(ih, 3), (verdict_list{{0, 0}, {1, 0}, {2, 0}}));

    // The task is loaded again from its metainfo, as at the next start: storage keeps
    // the layout and the first list, and the remaining pieces verify against it.
    auto again = parse(bytes);
    ASSERT_EQ(fio::load(ih, t.infos, L"task", wide(t.media_dir), P, t.total()), 0);
    register_hashes(ih, *again);
    again.reset();
    for (std::uint32_t p = 3; p < t.pieces(); ++p) ASSERT_EQ(t.feed_piece(p), 0);
    EXPECT_EQ(collect(ih, 3), (verdict_list{{3, 0}, {4, 0}, {5, 0}}));
    EXPECT_EQ(fio::get_status(ih) & ~fio::status_cache_full, 0u);

    fio::stop_file_thread();
    EXPECT_EQ(slurp(tmp_.path() + "/task"), t.content);
}

// The registry's share keeps the list alive while the entry exists, keeps the first
// list when a second registration is refused, and lets go of it with the entry.
TEST(PieceHashRegistryOwnership, ListLivesExactlyAsLongAsTheEntry) {
    auto& reg = fio::check_sum::instance();
    const std::string ih = infohash('\x5e');
    const std::string content = random_bytes(4 * 1000, 3);
    std::weak_ptr<char const> first;
    {
        auto list = shared_bytes(piece_hashes(content, 1000));
        first = list;
        ASSERT_EQ(reg.add_SHA1(ih, list), 0);
        EXPECT_EQ(reg.add_SHA1(ih, shared_bytes(std::string(80, '\0'))), -1);
    }
    ASSERT_FALSE(first.expired());
    EXPECT_TRUE(reg.chech(ih, 3, content.data() + 3000, 1000));
    reg.delete_SHA1(ih);
    EXPECT_TRUE(first.expired());
    EXPECT_FALSE(reg.chech(ih, 3, content.data() + 3000, 1000));
}

}  // namespace
