// The add command's entry point: the entry check by task type, the info-hash texts it
// takes, magnet and local-torrent keys, the local-torrent copy and its report, records
// written for new tasks, the answers for existing tasks and failed records, and adds
// that come before or while the saved-task loader runs.
#include "libvelmora/task/task_interface_for_msg_pipe.hpp"

#include "task_entry_fixture.hpp"

#include "bt_downloader_double.hpp"
#include "libvelmora/task/task_base_interface.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "support/TempDir.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace task = libvelmora::task;
namespace utility = libvelmora::utility;
using task_entry_test::entry;
using task_entry_test::hash_text;

class task_entry_add : public task_entry_test::TaskEntryFixture {
protected:
    // The raw key of a 40-digit text.
    static std::string key_of(std::string const& hash) { return utility::string2id(hash); }

    // Names in the control folder.
    std::vector<std::string> control_names() const {
        std::vector<std::string> names;
        for (auto const& item : fs::directory_iterator(control_dir()))
            names.push_back(item.path().filename().string());
        return names;
    }

    // The info-hash of a .torrent file in 40 upper-case digits.
    static std::string torrent_hash(std::string const& path) {
        utility::torrent_info const t(utility::UTF8toWSTRING(path));
        return utility::hex2string(t.info_hash().to_string());
    }
};

TEST_F(task_entry_add, UrlEntriesByTypeSchemePathAndSavePath) {
    struct row {
        int type;
        std::string url;
        std::string save;
        int want;
    };
    std::vector<row> const rows{
        {2, "https://127.0.0.1/dir/f.bin", "/tmp/save", 0},
        {2, "http://127.0.0.1:8080/f.bin", "/tmp/save", 0},
        {2, "HTTP://127.0.0.1/f.bin", "/tmp/save", 0},          // scheme compared in lower case
        {2, "ftp://127.0.0.1/f.bin", "/tmp/save", 6},
        {2, "http://127.0.0.1", "/tmp/save", 6},                // no path
        {2, "http://127.0.0.1/f.bin", "", 6},                   // no save path
        {2, "http://[::1/f.bin", "/tmp/save", 6},               // not a URI
        {3, "ftp://127.0.0.1/pub/f.bin", "/tmp/save", 0},
        {3, "http://127.0.0.1/f.bin", "/tmp/save", 6},
        {3, "ftp://127.0.0.1", "/tmp/save", 6},
        {3, "ftp://127.0.0.1/f.bin", "", 6},
        {4, "http://127.0.0.1/a.torrent", "", 0},               // save path not needed
        {4, "http://127.0.0.1/b.torrent", "/tmp/save", 0},
        {4, "https://127.0.0.1/a.torrent", "", 6},
        {4, "http://127.0.0.1", "", 6},
        {4, "", "", 6},
        // Save folders must be absolute: a relative one would land under the engine's
        // working folder.
        {2, "http://127.0.0.1/f.bin", "~/Downloads", 6},
        {2, "http://127.0.0.1/f.bin", "save", 6},
        {3, "ftp://127.0.0.1/f.bin", "./save", 6},
        // Texts beyond the cap (64 KiB) are refused before anything is parsed or stored.
        {2, "http://127.0.0.1/" + std::string(70 * 1024, 'a'), "/tmp/save", 6},
        {2, "http://127.0.0.1/f.bin", "/tmp/" + std::string(70 * 1024, 's'), 6},
        {4, "http://127.0.0.1/" + std::string(3 << 20, 'b') + ".torrent", "", 6},
        {2, "http://127.0.0.1/" + std::string(60 * 1024, 'a'), "/tmp/save", 0},
    };
    int n = 0;
    for (auto const& r : rows) {
        std::string const hash = hash_text(++n);
        SCOPED_TRACE(std::to_string(r.type) + " " + r.url.substr(0, 80) + " save=" + r.save.substr(0, 80));
        auto const [result, key] = add(entry(r.type, hash, r.url, r.save));
        EXPECT_EQ(result, r.want);
        if (r.want == 0) {
            EXPECT_EQ(key, key_of(hash));
            EXPECT_NE(container_->get_task(key), nullptr);
            EXPECT_TRUE(fs::exists(control_file(hash)));
        } else {
            EXPECT_EQ(key, "");
            EXPECT_EQ(container_->get_task(key_of(hash)), nullptr);
            EXPECT_FALSE(fs::exists(control_file(hash)));
        }
    }
}

TEST_F(task_entry_add, TypesWithoutAKindAreRefusedAndLeaveNothing) {
    for (int type : {0, 1, 6, 7, 8, 9, 11, 12, -1}) {
        SCOPED_TRACE(type);
        auto const [result, key] = add(entry(type, hash_text(1), "http://127.0.0.1/f.bin", "/tmp/save"));
        EXPECT_EQ(result, 6);
        EXPECT_EQ(key, "");
    }
    EXPECT_TRUE(control_names().empty());
    EXPECT_TRUE(query_keys().empty());
}

TEST_F(task_entry_add, InfoHashTextsOtherThanFortyHexDigitsAreRefused) {
    std::string const good = hash_text(7);
    std::vector<std::pair<char const*, std::string>> const texts{
        {"empty", ""},
        {"odd length", good.substr(0, 39)},
        {"38 digits", good.substr(0, 38)},
        {"42 digits", good + "AB"},
        {"non-hex digit", "G" + good.substr(1)},
        {"space inside", good.substr(0, 20) + " " + good.substr(21)},
        {"all zeros", std::string(40, '0')},
    };
    struct kind {
        int type;
        char const* url;
        char const* save;
    };
    for (kind const k : {kind{2, "http://127.0.0.1/f.bin", "/tmp/s"}, kind{3, "ftp://127.0.0.1/f.bin", "/tmp/s"},
                         kind{4, "http://127.0.0.1/a.torrent", ""}}) {
        for (auto const& [what, text] : texts) {
            SCOPED_TRACE(std::to_string(k.type) + ": " + what);
            auto const [result, key] = add(entry(k.type, text, k.url, k.save));
            EXPECT_EQ(result, 6);
            EXPECT_EQ(key, "");
        }
    }
    EXPECT_TRUE(control_names().empty());
}

TEST_F(task_entry_add, LowerCaseHashIsKeptInTheRecordAndNamesTheFileInUpperCase) {
    std::string const lower = "0123456789abcdef0123456789abcdef01234567";
    auto const [result, key] = add(entry(2, lower, "http://127.0.0.1/f.bin", "/tmp/save"));
    ASSERT_EQ(result, 0);
    EXPECT_EQ(key, key_of("0123456789ABCDEF0123456789ABCDEF01234567"));
    auto names = control_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0123456789ABCDEF0123456789ABCDEF01234567.dat",
                                               "0123456789ABCDEF0123456789ABCDEF01234567.dat.bak"}));
    auto const record = read_record(lower);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getValue<std::string>("hash"), lower);
}

TEST_F(task_entry_add, MagnetIsKeyedByItsOwnInfoHash) {
    std::string const xt = "C12FE1C06BBA254A9DC9F519B335AA7C1367A88A";
    // The request's own text is ignored, whether valid, different or empty.
    for (std::string const& requested : std::vector<std::string>{hash_text(3), std::string(), std::string("junk")}) {
        SCOPED_TRACE(requested);
        auto const [result, key] = add(entry(5, requested, "magnet:?xt=urn:btih:" + xt + "&dn=film"));
        EXPECT_EQ(key, key_of(xt));
        EXPECT_EQ(result, requested == hash_text(3) ? 0 : 1);
    }
    auto const record = read_record(xt);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getValue<std::string>("hash"), xt);
    EXPECT_EQ(container_->get_task(key_of(hash_text(3))), nullptr);

    // The same hash in base32, lower case: the same task.
    auto const [again, key32] = add(entry(5, "", "magnet:?xt=urn:btih:yex6dqdlxisuvhoj6um3gnnkpqjwpkek"));
    EXPECT_EQ(again, 1);
    EXPECT_EQ(key32, key_of(xt));
}

TEST_F(task_entry_add, MagnetWithoutAUsableXtIsRefused) {
    std::string const hash = hash_text(4);
    for (std::string const& url : std::vector<std::string>{"magnet:?dn=film", "magnet:?xt=urn:sha1:" + hash,
                                  "magnet:?xt=urn:btih:" + hash.substr(0, 38),
                                  "magnet:?xt=urn:btih:" + std::string(39, 'Z') + "Q",
                                  "http://127.0.0.1/f?xt=urn:btih:" + hash, std::string()}) {
        SCOPED_TRACE(url);
        auto const [result, key] = add(entry(5, hash, url));
        EXPECT_EQ(result, 6);
        EXPECT_EQ(key, "");
    }
    EXPECT_TRUE(control_names().empty());
}

TEST_F(task_entry_add, LocalTorrentIsCopiedReportedAndKeyedByTheTorrent) {
    std::string const torrent = make_torrent("film", {{"a.bin", std::string(70000, 'a')}});
    ASSERT_FALSE(torrent.empty());
    std::string const hash = torrent_hash(torrent);

    auto const [result, key] = add(entry(10, hash_text(9), torrent));
    ASSERT_EQ(result, 0);
    EXPECT_EQ(key, key_of(hash));
    EXPECT_EQ(support::readFile(control_file(hash, ".torrent")), support::readFile(torrent));
    EXPECT_EQ(lines_starting("download_torrent|"),
              std::vector<std::string>{"download_torrent|infohash=" + hash +
                                       "|dl_result=0|dl_time=0|error_code=0|dld_type=2|"});
    auto const record = read_record(hash);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getValue<std::string>("hash"), hash);
    // The download task is made at once for a local torrent.
    EXPECT_EQ(downloader_.journal->made_for, std::vector<std::string>{key});

    // Adding it again refreshes the copy and reports again, then answers 1.
    support::writeFile(control_file(hash, ".torrent"), "stale");
    auto const [second, key2] = add(entry(10, "", torrent));
    EXPECT_EQ(second, 1);
    EXPECT_EQ(key2, key);
    EXPECT_EQ(support::readFile(control_file(hash, ".torrent")), support::readFile(torrent));
    EXPECT_EQ(lines_starting("download_torrent|").size(), 2u);
}

TEST_F(task_entry_add, LocalTorrentMissingOrNotATorrentIsRefusedWithoutReport) {
    support::writeFile(torrent_root() + "/notes.torrent", "d4:infoi1ee");
    support::writeFile(torrent_root() + "/empty.torrent", "");
    for (std::string const& path : std::vector<std::string>{torrent_root() + "/gone.torrent", torrent_root() + "/notes.torrent",
                                   torrent_root() + "/empty.torrent", torrent_root(), std::string()}) {
        SCOPED_TRACE(path);
        auto const [result, key] = add(entry(10, hash_text(1), path));
        EXPECT_EQ(result, 6);
        EXPECT_EQ(key, "");
    }
    EXPECT_FALSE(has_line_starting("download_torrent|"));
    EXPECT_TRUE(control_names().empty());
}

TEST_F(task_entry_add, LocalTorrentWhoseCopyFailsIsReportedAsResult3ThenRefused) {
    std::string const torrent = make_torrent("clip", {{"c.bin", std::string(40000, 'c')}});
    ASSERT_FALSE(torrent.empty());
    std::string const hash = torrent_hash(torrent);
    // A folder in the copy's place: the copy cannot be put there, whoever runs the test.
    fs::create_directories(control_file(hash, ".torrent") + "/inside");

    auto const [result, key] = add(entry(10, "", torrent));
    EXPECT_EQ(result, 6);
    EXPECT_EQ(key, "");
    auto const reports = lines_starting("download_torrent|");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("download_torrent|infohash=" + hash + "|dl_result=3|dl_time=0|error_code=", 0), 0u);
    EXPECT_EQ(reports[0].find("error_code=0|"), std::string::npos) << "the system error is carried";
    EXPECT_FALSE(fs::exists(control_file(hash)));
}

TEST_F(task_entry_add, AddingTwiceAnswers0Then1WithTheSameKeyAndKeepsTheFirstRecord) {
    std::string const hash = hash_text(5);
    auto const [first, key1] = add(entry(2, hash, "http://127.0.0.1/first.bin", "/tmp/one"));
    auto const [second, key2] = add(entry(2, hash, "http://127.0.0.1/second.bin", "/tmp/two"));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(key1, key_of(hash));
    EXPECT_EQ(key2, key1);
    auto const record = read_record(hash);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getValue<std::string>("url"), "http://127.0.0.1/first.bin");
    EXPECT_EQ(record->getValue<std::string>("m_path"), "/tmp/one");
}

TEST_F(task_entry_add, NewRecordsHoldTheEntryAndAreStopped) {
    struct row {
        int type;
        std::string url;
        bool keeps_save_path;
    };
    int n = 20;
    for (row const& r : {row{2, "http://127.0.0.1/f.bin", true}, row{3, "ftp://127.0.0.1/f.bin", true},
                         row{4, "http://127.0.0.1/f.torrent", false}}) {
        SCOPED_TRACE(r.type);
        std::string const hash = hash_text(++n);
        auto e = entry(r.type, hash, r.url, "/home/ann/Documents/velmoraVideo/films");
        e.backup_url = L"http://127.0.0.2/backup.bin";
        e.type = 3;
        e.name = "Film \xC3\xA9t\xC3\xA9";
        ASSERT_EQ(add(e).first, 0);
        auto const record = read_record(hash);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->getValue<int>("type"), r.type);
        EXPECT_EQ(record->getValue<std::string>("url"), r.url);
        EXPECT_EQ(record->getValue<std::string>("hash"), hash);
        EXPECT_EQ(record->getValue<std::string>("b_url"), "http://127.0.0.2/backup.bin");
        EXPECT_EQ(record->getValue<int>("s_type"), 3);
        EXPECT_EQ(record->getValue<std::string>("s_name"), "Film \xC3\xA9t\xC3\xA9");
        EXPECT_EQ(record->getValue<int>("state"), 1282);
        EXPECT_EQ(record->has("m_path"), r.keeps_save_path);
        if (r.keeps_save_path) {
            EXPECT_EQ(record->getValue<std::string>("m_path"), "/home/ann/Documents/velmoraVideo/films");
        }
    }
}

TEST_F(task_entry_add, RecordThatCannotBeWrittenAnswers9WithTheKey) {
    // A source name that is not UTF-8 cannot be stored, so no record is made.
    std::string const hash = hash_text(30);
    auto e = entry(2, hash, "http://127.0.0.1/f.bin", "/tmp/save");
    e.name = "bad \xFF\xFE name";
    auto const [result, key] = add(e);
    EXPECT_EQ(result, 9);
    EXPECT_EQ(key, key_of(hash));
    EXPECT_EQ(container_->get_task(key), nullptr);
    EXPECT_TRUE(control_names().empty());
}

TEST_F(task_entry_add, CreateTaskLineIsWrittenBeforeTheCheckWithoutCredentials) {
    auto e = entry(7, "abc", "http://ann:secret@127.0.0.1/f.bin", "/tmp/save");
    e.backup_url = L"ftp://bob:pw@127.0.0.2/g.bin";
    EXPECT_EQ(add(e).first, 6);
    EXPECT_EQ(lines_starting("ui_op(create_task)|"),
              std::vector<std::string>{"ui_op(create_task)|hash=abc|url=http://127.0.0.1/f.bin|task_type=7|"
                                       "backup_url=ftp://127.0.0.2/g.bin|"});
}

TEST_F(task_entry_add, NullEntryIsRefused) {
    std::string key = "stale";
    EXPECT_EQ(task::add_task(key, nullptr), 6);
    EXPECT_EQ(key, "");
    EXPECT_FALSE(task::parse_param(nullptr));
}

// Adds that arrive before the saved-task loader has read the control folder.
class task_entry_add_before_load : public task_entry_test::TaskEntryBase {
protected:
    // A record written without a folder would land in the working folder: none may
    // stay behind there, whatever the outcome.
    void TearDown() override {
        for (auto const& key : added_) fs::remove(utility::id2string(key) + ".dat");
        TaskEntryBase::TearDown();
    }
    std::pair<int, std::string> add(libvelmora::msg_pipe::single_task e) {
        auto answer = TaskEntryBase::add(std::move(e));
        if (answer.second.size() == 20) added_.push_back(answer.second);
        return answer;
    }
    static std::string key_of(std::string const& hash) { return utility::string2id(hash); }
    void load() { ASSERT_EQ(container_->load_task(utility::get_control_path()), 0); }
    std::string url_in_task(std::string const& key) {
        return container_->call_task(key, std::string("absent"), [](task::task_base_interface& t) {
            libvelmora::msg_pipe::task_info info;
            t.get_info(info);
            return utility::wstring2string(info.url);
        });
    }

    std::vector<std::string> added_;
};

TEST_F(task_entry_add_before_load, RecordGoesToTheControlFolderAndLoadsAfterARestart) {
    std::string const hash = hash_text(40);
    ASSERT_TRUE(container_->get_contorl_path().empty());
    auto const [result, key] = add(entry(2, hash, "http://127.0.0.1/early.bin", "/tmp/early"));
    ASSERT_EQ(result, 0);
    EXPECT_FALSE(fs::exists(hash + ".dat")) << "record written to the working folder";
    auto const record = read_record(hash);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getValue<std::string>("url"), "http://127.0.0.1/early.bin");

    // The loader still names its own folder; the task added early stays.
    load();
    EXPECT_EQ(container_->get_contorl_path(), utility::get_control_path());
    EXPECT_EQ(url_in_task(key), "http://127.0.0.1/early.bin");

    // The next start finds the task again.
    task::task_container::release();
    container_ = task::task_container::instance();
    load();
    EXPECT_EQ(url_in_task(key), "http://127.0.0.1/early.bin");
}

TEST_F(task_entry_add_before_load, SavedRecordOfTheSameKeyIsNeitherReplacedNorShadowed) {
    std::string const saved = hash_text(41);
    std::string const bytes = "{\"hash\":\"" + saved +
                              "\",\"m_path\":\"/tmp/saved\",\"state\":1282,\"type\":2,"
                              "\"url\":\"http://127.0.0.1/saved.bin\"}";
    support::writeFile(control_file(saved), bytes);

    auto const [result, key] = add(entry(2, saved, "http://127.0.0.1/new.bin", "/tmp/new"));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(key, key_of(saved));
    EXPECT_EQ(container_->get_task(key), nullptr);
    EXPECT_EQ(support::readFile(control_file(saved)), bytes);

    load();
    EXPECT_EQ(url_in_task(key), "http://127.0.0.1/saved.bin");
    EXPECT_EQ(add(entry(2, saved, "http://127.0.0.1/new.bin", "/tmp/new")).first, 1);
    EXPECT_EQ(support::readFile(control_file(saved)), bytes);

    // Once loading has read the folder, a record it skipped is no task: adding that key
    // makes a new record in its place.
    std::string const skipped = hash_text(42);
    support::writeFile(control_file(skipped), "not a record");
    task::task_container::release();
    container_ = task::task_container::instance();
    load();
    EXPECT_EQ(container_->get_task(key_of(skipped)), nullptr);
    EXPECT_EQ(add(entry(2, skipped, "http://127.0.0.1/again.bin", "/tmp/again")).first, 0);
    auto const record = read_record(skipped);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getValue<std::string>("url"), "http://127.0.0.1/again.bin");
}

TEST_F(task_entry_add_before_load, LoaderCannotInsertTheKeyBetweenTheCheckAndTheInsert) {
    std::string const torrent = make_torrent("race", {{"r.bin", std::string(50000, 'r')}});
    ASSERT_FALSE(torrent.empty());

    // A local-torrent task gets its download task while create_task runs, after its record
    // was written and before the insert: the loader is let loose exactly there, and given
    // time to read the new record and insert its key if nothing stops it.
    auto journal = std::make_shared<bt_test::downloader_journal>();
    std::thread loader;
    int made = 0;
    auto previous = bt_test::dl::set_downloader_maker(
        [&](std::string const&, int) -> bt_test::dl::downloader_interface_for_task* {
            if (made++ == 0) {
                loader = std::thread([this] { container_->load_task(utility::get_control_path()); });
                task_entry_test::wait_for([this] { return container_->is_load_task_finished(); },
                                          std::chrono::milliseconds(300));
            }
            return new bt_test::downloader_double(journal);
        });
    auto const [result, key] = add(entry(10, "", torrent));
    bt_test::dl::set_downloader_maker(std::move(previous));
    ASSERT_TRUE(loader.joinable());
    loader.join();

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(container_->is_load_task_finished());
    EXPECT_EQ(query_keys(), std::vector<std::string>{key});
    // The task in the map is the add's, which attached its torrent; the loader's
    // duplicate was dropped without a download task.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(container_->call_task(key, 0, [](task::task_base_interface& t) { return t.get_metadata() ? 1 : 0; }),
              1);
}

}  // namespace
