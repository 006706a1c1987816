// The metadata phase against real torrents made by mktorrent: which fetched metadata is
// kept and how the .torrent copy and the reports follow; loading a copy from disk; and
// that a copy that cannot be written whole is a failure, never a success.
#include "libvelmora/task/bt_torrent_sub_task.hpp"

#include "bt_torrent_fixture.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace task = libvelmora::task;
namespace utility = libvelmora::utility;
using libvelmora::logger::testing::line_recorder;

// Drives the metadata phase of a bt_torrent_sub_task with torrents built on disk, and compares its
// status, its log reports, the saved copy and the calls made to its owner. The fixture builds two
// torrents and gives the owner the info-hash of the first as its id, so data from the second is
// well formed but foreign. The sub task hands an accepted torrent to its owner; this double only
// stores what it is told, so a test can tell acceptance from rejection by whether `downloaded`
// grew. The stored torrent pointers are borrowed and the double never frees them.
class owner_double final : public task::bt_torrent_owner {
public:
    void torrent_downloaded(utility::torrent_info* t, bool attach) override {
        downloaded.emplace_back(t, attach);
    }
    std::string get_task_id() override { return id; }
    int get_task_type() override { return 5; }
    int get_magnet_tracker_number() override { return 2; }

    std::string id;
    std::vector<std::pair<utility::torrent_info*, bool>> downloaded;
};

// The dl_result of every torrent report written since the recorder started.
std::vector<int> report_results(line_recorder const& log) {
    std::vector<int> results;
    for (auto const& [module, text] : log.lines()) {
        if (module != 11 || text.rfind("download_torrent|", 0) != 0) continue;
        auto const at = text.find("dl_result=");
        // "dl_result=" is 10 characters long, so the number starts at `at + 10`. std::stoi stops
        // at the first character that is not a digit, so the fields after it do no harm.
        results.push_back(std::stoi(text.substr(at + 10)));
    }
    return results;
}

// Returns the torrent report at a zero-based index, or an empty string when fewer were written.
// `seen++` is evaluated only after both other conditions hold, so lines of other kinds do not
// shift the index. A search in the empty string gives npos, which makes a check for an expected
// field fail instead of crash.
std::string report_line(line_recorder const& log, int index) {
    int seen = 0;
    for (auto const& [module, text] : log.lines())
        if (module == 11 && text.rfind("download_torrent|", 0) == 0 && seen++ == index) return text;
    return {};
}

// Each test gets a fresh folder, owner and pair of torrents. `dir` is declared first and is
// therefore destroyed last, after the members that refer to paths inside it.
class bt_task_torrent_sub_task : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bt_test::make_torrent(dir.path(), "Top",
                                          {{"a.mkv", bt_test::random_bytes(40000, 1)},
                                           {"sub/b.srt", bt_test::random_bytes(3000, 2)}},
                                          dir.path() + "/two.torrent"));
        ASSERT_TRUE(bt_test::make_torrent(dir.path(), "Other", {{"c.bin", bt_test::random_bytes(20000, 3)}},
                                          dir.path() + "/other.torrent"));
        torrent_bytes = bt_test::read_all(dir.path() + "/two.torrent");
        other_bytes = bt_test::read_all(dir.path() + "/other.torrent");
        utility::torrent_info const parsed(utility::UTF8toWSTRING(dir.path() + "/two.torrent"));
        ASSERT_TRUE(parsed.is_valid());
        // The length is passed explicitly because the piece hashes in the dictionary are raw bytes
        // and may contain a zero, where a plain C string would end.
        info_dict.assign(parsed.metadata().get(), std::size_t(parsed.metadata_size()));
        // The id must be set before a sub task checks any data: the tests expect a torrent with
        // another info-hash to be rejected, and without this line the wanted hash would be
        // missing.
        owner.id = parsed.info_hash().to_string();
        copy = utility::UTF8toWSTRING(dir.path() + "/ctrl/HASH.torrent");
        // Only the folder is created, not the copy. A test that wants the write to fail points at
        // a folder that was never made.
        std::filesystem::create_directories(dir.path() + "/ctrl");
    }

    support::TempDir dir;
    std::string torrent_bytes, other_bytes, info_dict;
    std::wstring copy;
    owner_double owner;
};

TEST_F(bt_task_torrent_sub_task, FetchedMetadataTable) {
    // One fetch and its expected outcome. Status 1 means accepted and 3 rejected. In `reports`, 0
    // is written when data arrives and a following 2 says that its content was refused, so {0} is
    // a success and {0, 2} a rejection.
    struct row {
        char const* name;
        std::string const* data;
        task::torrent_dld_type type;
        int status;
        std::vector<int> reports;
        std::string expected_copy;  // empty: no copy written
    };
    std::vector<row> const rows{
        {"bare info dictionary from peers", &info_dict, task::torrent_dld_peers, 1, {0},
         "d4:info" + info_dict + "e"},
        {"the same bytes as a fetched file", &info_dict, task::torrent_dld_http, 3, {0, 2}, ""},
        {"a whole .torrent fetched from a URL", &torrent_bytes, task::torrent_dld_http, 1, {0},
         torrent_bytes},
        {"a valid torrent of another info-hash", &other_bytes, task::torrent_dld_http, 3, {0, 2},
         ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        // Removes the copy left by the row before; otherwise a rejected row would find that file
        // and fail its check that nothing was written.
        std::filesystem::remove(dir.path() + "/ctrl/HASH.torrent");
        owner.downloaded.clear();
        // A new sub task for each row, because one that has accepted a torrent ignores later data.
        task::bt_torrent_sub_task sub(&owner);
        sub.init_param(copy);
        line_recorder log;
        std::string const& data = *r.data;
        EXPECT_EQ(sub.check_torrent_file(data.data(), std::uint32_t(data.size()), "10.0.0.2", "http://h/t.torrent",
                                         std::uint32_t(data.size()), r.type),
                  r.status);
        EXPECT_EQ(sub.get_torrent_status(), std::uint32_t(r.status));
        EXPECT_EQ(report_results(log), r.reports);
        EXPECT_EQ(sub.is_torrent_valid(), r.status == 1);
        if (r.expected_copy.empty()) {
            EXPECT_FALSE(std::filesystem::exists(dir.path() + "/ctrl/HASH.torrent"));
            EXPECT_TRUE(owner.downloaded.empty());
        } else {
            EXPECT_EQ(bt_test::read_all(dir.path() + "/ctrl/HASH.torrent"), r.expected_copy);
            ASSERT_EQ(owner.downloaded.size(), 1u);
            EXPECT_TRUE(owner.downloaded[0].second);
            // The name comes from the info dictionary, not from the file name of the copy, which
            // would give "HASH".
            EXPECT_EQ(sub.get_task_name(), L"Top");
            EXPECT_EQ(sub.get_piece_len(), 32768u);
            EXPECT_EQ(sub.get_metadata_size(), info_dict.size());
        }
        // Nothing but the copy itself is left in the control folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() + "/ctrl"),
                                std::filesystem::directory_iterator()),
                  r.expected_copy.empty() ? 0 : 1);
    }
}

TEST_F(bt_task_torrent_sub_task, RejectedReportCarriesWrappedLengthAndSecondCheckIsANoOp) {
    // The same object goes through two rejections, an acceptance and a repeated fetch, which shows
    // that status 3 is not final while status 1 is.
    task::bt_torrent_sub_task sub(&owner);
    sub.init_param(copy);
    {
        line_recorder log;
        // A valid torrent of another info-hash parses without error; a whole .torrent
        // wrapped as if it were a bare info dictionary does not parse.
        ASSERT_EQ(sub.check_torrent_file(other_bytes.data(), std::uint32_t(other_bytes.size()), nullptr, "u", 7,
                                         task::torrent_dld_http),
                  3);
        ASSERT_EQ(sub.check_torrent_file(other_bytes.data(), std::uint32_t(other_bytes.size()), nullptr, "u", 7,
                                         task::torrent_dld_peers),
                  3);
        // Two reports per call: indexes 0 and 1 belong to the first check, 2 and 3 to the second.
        // The rejections are therefore read at 1 and 3.
        EXPECT_EQ(report_results(log), (std::vector<int>{0, 2, 0, 2}));
        EXPECT_NE(report_line(log, 1).find("|error_code=0|dld_type=0|"), std::string::npos);
        // The absence test alone would also pass for a missing report, since report_line then
        // returns an empty string. The check for dld_type after it fails in that case.
        EXPECT_EQ(report_line(log, 3).find("|error_code=0|"), std::string::npos);
        EXPECT_NE(report_line(log, 3).find("|dld_type=1|"), std::string::npos);
    }
    // A later fetch may still succeed.
    ASSERT_EQ(sub.check_torrent_file(info_dict.data(), std::uint32_t(info_dict.size()), nullptr, "u", 7,
                                     task::torrent_dld_peers),
              1);
    // The accepted copy is the wrapped bare dictionary, while the next fetch offers the whole
    // .torrent with different bytes. A second write would show up in the content or in the file
    // time.
    auto const written = std::filesystem::last_write_time(dir.path() + "/ctrl/HASH.torrent");
    line_recorder log;
    EXPECT_EQ(sub.check_torrent_file(torrent_bytes.data(), std::uint32_t(torrent_bytes.size()), nullptr, "u", 7,
                                     task::torrent_dld_http),
              1);
    EXPECT_TRUE(report_results(log).empty());
    EXPECT_EQ(bt_test::read_all(dir.path() + "/ctrl/HASH.torrent"), "d4:info" + info_dict + "e");
    EXPECT_EQ(std::filesystem::last_write_time(dir.path() + "/ctrl/HASH.torrent"), written);
    // Counted over the whole test: neither the rejections nor the repeated fetch told the owner
    // anything.
    EXPECT_EQ(owner.downloaded.size(), 1u);
}

TEST_F(bt_task_torrent_sub_task, FailedFetchEmptyDataAndPathWithoutExtension) {
    task::bt_torrent_sub_task sub(&owner);
    sub.init_param(utility::UTF8toWSTRING(dir.path() + "/ctrl/HASH."));
    {
        line_recorder log;
        // A failed fetch is handled with answer 0, sets status 2 and writes the single report 1,
        // without the 0 that marks arrived data. The caller's error -4 goes into the report
        // unchanged.
        EXPECT_EQ(sub.on_downloaded_torrent_fail(-4, 1234, "10.0.0.3", "http://h/t", 99), 0);
        EXPECT_EQ(sub.get_torrent_status(), 2u);
        EXPECT_EQ(report_results(log), std::vector<int>{1});
        EXPECT_NE(report_line(log, 0).find("|error_code=-4|dld_type=0|"), std::string::npos);
    }
    {
        line_recorder log;
        // A null pointer and a zero length are refused separately, both with -1. Neither writes a
        // report nor changes the status, which is still 2 from the failed fetch.
        EXPECT_EQ(sub.check_torrent_file(nullptr, 0, nullptr, "u", 0, task::torrent_dld_peers), -1);
        EXPECT_EQ(sub.check_torrent_file(info_dict.data(), 0, nullptr, "u", 0, task::torrent_dld_peers), -1);
        EXPECT_TRUE(report_results(log).empty());
        EXPECT_EQ(sub.get_torrent_status(), 2u);
    }
    // "HASH." does not end in "torrent": the word is appended.
    EXPECT_EQ(sub.check_torrent_file(info_dict.data(), std::uint32_t(info_dict.size()), nullptr, "u", 0,
                                     task::torrent_dld_peers),
              1);
    EXPECT_EQ(sub.get_torrent_path(), copy);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/ctrl/HASH.torrent"));
}

TEST_F(bt_task_torrent_sub_task, CopyThatCannotBeOpenedIsRejectedWithReport3) {
    task::bt_torrent_sub_task sub(&owner);
    sub.init_param(utility::UTF8toWSTRING(dir.path() + "/missing-folder/HASH.torrent"));
    line_recorder log;
    EXPECT_EQ(sub.check_torrent_file(info_dict.data(), std::uint32_t(info_dict.size()), nullptr, "u", 0,
                                     task::torrent_dld_peers),
              3);
    EXPECT_EQ(sub.get_torrent_status(), 3u);
    EXPECT_FALSE(sub.is_torrent_valid());
    // Here 3 follows 0 instead of 2: the content was good and only saving it failed. The torrent
    // still does not count as valid, and the owner must not hear of it.
    EXPECT_EQ(report_results(log), (std::vector<int>{0, 3}));
    EXPECT_NE(report_line(log, 1).find("|error_code=" + std::to_string(ENOENT) + "|"), std::string::npos);
    EXPECT_TRUE(owner.downloaded.empty());
}

// A write that stops short (here: the file size limit) must fail the copy, and the
// old copy, if any, stays whole. The limit is set in a child process of one thread, so
// that no other thread of the test program meets it, and the child's answer is awaited
// with a bound.
TEST_F(bt_task_torrent_sub_task, ShortWriteIsDetectedAndLeavesNoPartialCopy) {
    // The old copy has 8 bytes, well under the limit set below, so any change to it comes from the
    // sub task.
    bt_test::write_all(dir.path() + "/ctrl/HASH.torrent", "old copy");
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answer[0]);
        // By default SIGXFSZ ends the process when a write passes the limit. Once it is ignored,
        // the write fails with EFBIG, which is the error path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small{100, 100};
        // The child leaves through _exit on every path, so it runs no fixture teardown or exit
        // handlers and never goes on into the rest of the test program. Codes 2 and 3 tell a
        // refused limit from a broken pipe.
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(2);
        task::bt_torrent_sub_task sub(&owner);
        sub.init_param(copy);
        line_recorder log;
        int const status = sub.check_torrent_file(info_dict.data(), std::uint32_t(info_dict.size()), nullptr, "u", 0,
                                                  task::torrent_dld_peers);
        // Calls the writer directly as well, to see the error number it returns apart from the
        // status that check_torrent_file makes of it.
        int const direct = sub.write_file(copy, info_dict.data(), int(info_dict.size()));
        // One line: status, the direct write's error, whether the owner was told, the
        // report results, then the second report's text.
        std::string line = std::to_string(status) + " " + std::to_string(direct) + " " +
                           std::to_string(owner.downloaded.size());
        for (int r : report_results(log)) line += " " + std::to_string(r);
        line += "\n" + report_line(log, 1);
        std::size_t done = 0;
        // A write to a pipe may take only part of the data, so the loop goes on from `done`. The
        // file size limit does not apply to pipes, so the answer may be longer than 100 bytes.
        while (done < line.size()) {
            ssize_t const n = ::write(answer[1], line.data() + done, line.size() - done);
            if (n <= 0) ::_exit(3);
            done += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string said;
    char buffer[4096];
    // Becomes true only at end of file, which can arrive only because the parent has closed its
    // own write end. A timeout or a read error leaves it false.
    bool ended = false;
    for (;;) {
        pollfd p{answer[0], POLLIN, 0};
        // The bound of 120 seconds applies to each wait, not to the whole answer.
        if (::poll(&p, 1, 120000) <= 0) break;
        ssize_t const n = ::read(answer[0], buffer, sizeof buffer);
        if (n <= 0) {
            ended = n == 0;
            break;
        }
        said.append(buffer, std::size_t(n));
    }
    ::close(answer[0]);
    // Without the kill, waitpid would block for as long as a hung child does. The child is reaped
    // before the assertions on its answer, so a failure there leaves no process behind.
    if (!ended) ::kill(child, SIGKILL);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(ended) << "the copy's write under a file size limit did not return";
    ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << said;

    std::size_t const eol = said.find('\n');
    ASSERT_NE(eol, std::string::npos) << said;
    // The fields are status 3, the direct write's EFBIG, 0 calls to the owner, then reports 0 and
    // 3.
    EXPECT_EQ(said.substr(0, eol), "3 " + std::to_string(EFBIG) + " 0 0 3");
    EXPECT_NE(said.find("|error_code=" + std::to_string(EFBIG) + "|", eol), std::string::npos) << said;
    EXPECT_EQ(bt_test::read_all(dir.path() + "/ctrl/HASH.torrent"), "old copy");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/ctrl/HASH.torrent.tmp"));
}

TEST_F(bt_task_torrent_sub_task, LoadingACopyFromDisk) {
    task::bt_torrent_sub_task empty(&owner);
    EXPECT_EQ(empty.get_task_name(), L"");
    EXPECT_EQ(empty.get_piece_len(), 0u);
    EXPECT_EQ(empty.get_metadata(), nullptr);
    EXPECT_EQ(empty.get_torrent_status(), 0u);

    // An invalid file: -1, the status stays, and the held object blocks later loads.
    bt_test::write_all(dir.path() + "/bad.torrent", "d4:infoi3ee");
    task::bt_torrent_sub_task bad(&owner);
    EXPECT_EQ(bad.set_torrent_path(utility::UTF8toWSTRING(dir.path() + "/bad.torrent"), false), -1);
    EXPECT_EQ(bad.get_torrent_status(), 0u);
    // Answer 0 does not mean loaded: the status stays 0 and the owner is not told. A caller has to
    // ask is_torrent_valid.
    EXPECT_EQ(bad.set_torrent_path(utility::UTF8toWSTRING(dir.path() + "/two.torrent"), false), 0);
    EXPECT_EQ(bad.get_torrent_status(), 0u);
    EXPECT_TRUE(owner.downloaded.empty());

    task::bt_torrent_sub_task good(&owner);
    std::wstring const path = utility::UTF8toWSTRING(dir.path() + "/two.torrent");
    EXPECT_EQ(good.set_torrent_path(path, true), 0);
    EXPECT_TRUE(good.is_torrent_valid());
    EXPECT_EQ(good.get_torrent_path(), path);
    ASSERT_EQ(owner.downloaded.size(), 1u);
    // The owner receives the very object the sub task holds, not a copy of it.
    EXPECT_EQ(owner.downloaded[0].first, good.get_torrent());
    EXPECT_EQ(std::string(good.get_metadata().get(), good.get_metadata_size()), info_dict);
    ASSERT_EQ(good.get_announce_entry().size(), 1u);
    EXPECT_EQ(good.get_announce_entry()[0].url, "http://127.0.0.1:6969/announce");
    ASSERT_NE(good.get_sha(), nullptr);
}

}  // namespace
