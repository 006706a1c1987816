// The play path's read of a real torrent task whose piece storage read is held up, as
// on a slow disk: the read holds the task container's lock only while its task locates
// the bytes, so a query and the play path's size call (both take that lock) complete
// while the storage read is held, and the read then gives its bytes; a task removed
// while its read is held goes at once, and the read ends with an error.
#include "libvelmora/task/task_interface_for_msg_pipe.hpp"

#include "task_entry_fixture.hpp"

#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/task/task_interface_for_downloader.hpp"

#include "bt_torrent_fixture.hpp"
#include "piece_download.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fio = libvelmora::file_io;
namespace task = libvelmora::task;
using namespace std::chrono_literals;
using task_entry_test::entry;

// A bound on every wait for an event, as a safety net only.
constexpr auto event_limit = 30s;

// One held storage read: the stand-in signals `began` when the read reaches it and
// goes on to the file layer only once `let_go` was called.
class storage_hold {
public:
    void reached() {
        began_.set_value();
        go_future_.wait();
    }
    bool wait_reached() { return began_future_.wait_for(event_limit) == std::future_status::ready; }
    void let_go() {
        if (!released_.exchange(true)) go_.set_value();
    }

private:
    std::promise<void> began_;
    std::future<void> began_future_ = began_.get_future();
    std::promise<void> go_;
    std::shared_future<void> go_future_ = go_.get_future().share();
    std::atomic<bool> released_{false};
};

// The hold the next storage read meets; later reads pass straight through.
std::atomic<storage_hold*> g_next_hold{nullptr};

// The slow file layer: holds the armed read, then reads piece storage.
int slow_storage_read(std::string const& key, char* buffer, std::uint64_t offset, std::uint32_t length,
                      bool for_player) {
    if (storage_hold* hold = g_next_hold.exchange(nullptr)) hold->reached();
    return fio::read(key, buffer, offset, length, for_player);
}

// Lets a hold go when the test leaves its scope, also after a failed assertion, so no
// thread stays blocked behind it.
class release_on_exit {
public:
    explicit release_on_exit(storage_hold& hold) : hold_(hold) {}
    ~release_on_exit() { hold_.let_go(); }
    release_on_exit(release_on_exit const&) = delete;
    release_on_exit& operator=(release_on_exit const&) = delete;

private:
    storage_hold& hold_;
};

class task_play_read : public task_entry_test::TaskEntryFixture {
protected:
    void SetUp() override {
        TaskEntryFixture::SetUp();
        task::set_play_storage_read(&slow_storage_read);
    }
    void TearDown() override {
        g_next_hold.store(nullptr);
        task::set_play_storage_read(nullptr);
        TaskEntryFixture::TearDown();
    }

    // A torrent task of one file, "a.bin" (three 32 KiB pieces) in a torrent named
    // `name` (each name a task of its own), chosen into the folder `name` beside it,
    // started and downloaded: every block written to piece storage and every piece
    // verified and reported to the task. The task's key, or "" on a failure.
    std::string add_downloaded(std::string const& name) {
        std::string const torrent = make_torrent(name, {{"a.bin", content}});
        if (torrent.empty()) return {};
        auto const [added, added_key] = add(entry(10, "", torrent));
        if (added != 0) return {};
        std::string const key = added_key;
        if (manage(key, 8, {"a.bin"}, torrent_root() + "/" + name + "-save") != 0 || manage(key, 1) != 0) return {};
        bool const stored = bt_test::store_pieces(key, content, 32768, {0, 1, 2},
                                                  [&](std::uint32_t piece) { task::on_downloaded(key, piece); });
        return stored ? key : std::string();
    }

    std::string const content = bt_test::random_bytes(70000, 21);
};

TEST_F(task_play_read, AQueryCompletesWhileTheStorageReadIsHeld) {
    std::string const key = add_downloaded("film");
    ASSERT_FALSE(key.empty());

    storage_hold hold;
    g_next_hold.store(&hold);
    std::string bytes(5000, '\0');
    auto read = std::async(std::launch::async, [&] { return task::read(key, L"a.bin", 40000, 5000, bytes.data()); });
    std::future<std::vector<std::string>> query;
    std::future<std::int64_t> size;
    release_on_exit release(hold);
    ASSERT_TRUE(hold.wait_reached());

    // Both take the container lock, which the held read does not keep.
    query = std::async(std::launch::async, [&] { return query_keys(); });
    ASSERT_EQ(query.wait_for(event_limit), std::future_status::ready) << "the query waited for the read";
    EXPECT_EQ(query.get(), std::vector<std::string>{key});
    size = std::async(std::launch::async, [&] { return task::get_subfile_size(key, L"a.bin"); });
    ASSERT_EQ(size.wait_for(event_limit), std::future_status::ready) << "the size call waited for the read";
    EXPECT_EQ(size.get(), 70000);
    EXPECT_EQ(read.wait_for(0s), std::future_status::timeout) << "the read is still held";

    hold.let_go();
    EXPECT_EQ(read.get(), 0);
    EXPECT_TRUE(bytes == content.substr(40000, 5000));
}

// Removal (keeping the downloaded file, and with it) of a task whose read is held: the
// removal does not wait for the read, the task and its piece storage are gone, and the
// read, let go, ends with -1 and touches nothing of the freed task.
TEST_F(task_play_read, ATaskRemovedWhileItsReadIsHeldLeavesTheReadAnError) {
    for (int const id : {4, 5}) {
        SCOPED_TRACE(id);
        std::string const key = add_downloaded("film" + std::to_string(id));
        ASSERT_FALSE(key.empty());

        storage_hold hold;
        g_next_hold.store(&hold);
        std::string bytes(5000, 'q');
        auto read = std::async(std::launch::async, [&] { return task::read(key, L"a.bin", 0, 5000, bytes.data()); });
        std::future<int> removed;
        release_on_exit release(hold);
        ASSERT_TRUE(hold.wait_reached());

        removed = std::async(std::launch::async, [&] { return manage(key, id); });
        ASSERT_EQ(removed.wait_for(event_limit), std::future_status::ready) << "the removal waited for the read";
        EXPECT_EQ(removed.get(), 0);
        EXPECT_TRUE(query_keys().empty());
        EXPECT_EQ(task::get_subfile_size(key, L"a.bin"), -1);

        hold.let_go();
        EXPECT_EQ(read.get(), -1);
    }
}

}  // namespace
