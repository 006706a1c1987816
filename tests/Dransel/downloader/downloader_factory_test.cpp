// init_downloader answers null until a maker is installed, passes the info-hash and task
// type to the installed maker, and an empty maker restores the null answer.
#include "libvelmora/downloader/downloader_factory.hpp"

#include "libvelmora/downloader/downloader_interface_for_peer.hpp"
#include "libvelmora/downloader/strategy_task.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

namespace dl = libvelmora::downloader;

// Follows one task from creation to deletion through the factory, with a stub whose methods do
// nothing except count its own destruction in an int the test owns. The maker stays installed
// between calls, so the order matters: the null answer is checked first, then the maker is
// installed, used and cleared. Clearing it also leaves the factory as the test found it.
class counting_task final : public dl::downloader_interface_for_task {
public:
    explicit counting_task(int* deleted) : deleted_(deleted) {}
    ~counting_task() override { ++*deleted_; }
    void update_task_item(std::vector<dl::download_info> const&) override {}
    void manage(dl::manage_cmd_t) override {}
    void set_download_begin_idx(std::uint32_t) override {}
    void get_debug_info(dl::debug_info&) override {}
    void set_announce_entry(std::vector<libvelmora::utility::announce_entry> const&) override {}
    int get_download_rate() override { return 0; }
    int get_download_rate(int) override { return 0; }
    int download_torrent(std::wstring const&) override { return 0; }
    void init_task_param(std::uint64_t, std::uint32_t, std::uint32_t) override {}

private:
    int* deleted_;
};

TEST(DownloaderFactory, DefaultAnswersNullAndInstalledMakerIsUsed) {
    EXPECT_EQ(dl::init_downloader(std::string(20, 'a'), 4), nullptr);

    std::string seen_hash;
    int seen_type = -1;
    int deleted = 0;
    // The lambda holds references to this test's locals, so it must not be called once the test
    // body has returned.
    auto previous = dl::set_downloader_maker([&](std::string const& hash, int type) {
        seen_hash = hash;
        seen_type = type;
        return new counting_task(&deleted);
    });
    EXPECT_FALSE(previous);

    // The factory hands back a raw pointer that the caller owns, hence the unique_ptr around it.
    std::unique_ptr<dl::downloader_interface_for_task> made(dl::init_downloader(std::string(20, '\x01'), 10));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(seen_hash, std::string(20, '\x01'));
    EXPECT_EQ(seen_type, 10);
    made.reset();  // deleted through the interface's virtual destructor
    EXPECT_EQ(deleted, 1);

    // The setter returns the maker it replaces, so a true value here proves the lambda was still
    // installed.
    EXPECT_TRUE(dl::set_downloader_maker({}));
    EXPECT_EQ(dl::init_downloader(std::string(20, 'a'), 4), nullptr);
}

}  // namespace
