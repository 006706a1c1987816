// Record writes that fail (a removed folder, a full disk, a file size limit, a target
// that cannot be replaced) and a writer killed at random moments: the record and its
// backup copy stay whole and loadable.
#include "libvelmora/task/persist_op.hpp"

#include "support/LineRecorder.hpp"
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace task = libvelmora::task;
namespace utility = libvelmora::utility;
namespace fs = std::filesystem;
using libvelmora::logger::testing::line_recorder;

namespace {

std::vector<std::string> names_in(std::string const& dir) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A record written once with small content; later writes try a larger text.
struct written_record {
    explicit written_record(std::string const& folder)
        : path(folder + "/AB.dat"), backup(path + ".bak") {
        op.set_file_path(path);
        op.set("type", 5, false);
        op.set("url", std::string("old"), false);
        EXPECT_TRUE(op.write());
        old_text = support::readFile(path);
        op.set("url", std::string(20000, 'n'), false);
    }
    void expect_old_files_whole(std::string const& folder) const {
        EXPECT_EQ(support::readFile(path), old_text);
        EXPECT_EQ(support::readFile(backup), old_text);
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"AB.dat", "AB.dat.bak"})) << "no temporary file left";
    }
    std::string path, backup, old_text;
    task::persist_op op;
};

// A 64 KiB tmpfs mounted for one test (needs the right to mount; skipped without it).
class small_tmpfs {
public:
    explicit small_tmpfs(std::string where) : m_where(std::move(where)) {
        fs::create_directory(m_where);
        m_mounted = ::mount("tmpfs", m_where.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~small_tmpfs() {
        if (m_mounted) ::umount2(m_where.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    // Writes a filler file until the file system reports that it is full.
    void fill() const {
        int const fd = ::open((m_where + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::string const block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, "f", 1) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    void unfill() const { fs::remove(m_where + "/filler"); }

private:
    std::string m_where;
    bool m_mounted = false;
};

}  // namespace

TEST(task_record_failure, RemovedFolder) {
    support::TempDir dir;
    std::string const folder = dir.file("control");
    fs::create_directory(folder);
    written_record record(folder);
    fs::remove_all(folder);
    line_recorder log;
    EXPECT_FALSE(record.op.write());
    EXPECT_TRUE(log.has_line(11, "persist write failed|"));
    EXPECT_FALSE(fs::exists(folder));
}

TEST(task_record_failure, FullDisk) {
    support::TempDir dir;
    small_tmpfs disk(dir.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    std::string const folder = dir.file("disk");
    {
        written_record record(folder);
        ASSERT_NO_FATAL_FAILURE(disk.fill());
        line_recorder log;
        EXPECT_FALSE(record.op.write());
        EXPECT_TRUE(log.has_line(11, "persist write failed|"));
        disk.unfill();
        record.expect_old_files_whole(folder);
        EXPECT_TRUE(record.op.write()) << "with room again the write goes through";
        EXPECT_EQ(support::readFile(record.path), record.op.to_string());
    }

    // The model: write_piece on a full disk keeps the last good record loadable.
    std::wstring const wpath = utility::string2wstring(folder + "/CD.dat");
    task::persist_imp model(4, L"u", L"", wpath, L"", 1282, 0, "", L"");
    task::sub_file_info f;
    f.name = L"a";
    f.len = 100;
    f.state = 1281;
    f.bits = std::make_shared<utility::bitfield>(8);
    model.set_subfiles({f});
    std::string const before = support::readFile(folder + "/CD.dat");
    ASSERT_NO_FATAL_FAILURE(disk.fill());
    model.write_piece(10, 3);
    disk.unfill();
    EXPECT_EQ(support::readFile(folder + "/CD.dat"), before);
    EXPECT_EQ(support::readFile(folder + "/CD.dat.bak"), before);
}

// The same failure without mounting: a file size limit makes the temporary file's
// write fail (EFBIG) in a child process.
TEST(task_record_failure, FileSizeLimit) {
    support::TempDir dir;
    written_record record(dir.path());
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        _exit(record.op.write() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must report failure";
    record.expect_old_files_whole(dir.path());
}

// The record cannot be replaced (a folder took its name): false, backup untouched.
TEST(task_record_failure, TargetCannotBeReplaced) {
    support::TempDir dir;
    written_record record(dir.path());
    fs::remove(record.path);
    fs::create_directory(record.path);
    support::writeFile(record.path + "/inside", "x");
    EXPECT_FALSE(record.op.write());
    EXPECT_EQ(support::readFile(record.backup), record.old_text);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"AB.dat", "AB.dat.bak"}));
}

// A child rewrites one record in a loop, alternating 1 and 2,000 sub-files, and is
// killed at random moments. After each kill the record file and its backup copy each
// hold exactly one of the two states' texts, and the record loads as that state.
TEST(task_record_kill, KilledWriterLeavesALoadableRecord) {
    support::TempDir dir;
    std::string const path = dir.file("0123456789ABCDEF0123456789ABCDEF01234567.dat");
    std::wstring const wpath = utility::string2wstring(path);

    auto make_list = [](int count) {
        std::vector<task::sub_file_info> list;
        for (int i = 0; i < count; ++i) {
            task::sub_file_info f;
            f.index = static_cast<std::uint32_t>(i);
            f.name = L"folder//file " + std::to_wstring(i);
            f.offset = static_cast<std::uint64_t>(i) * 100000;
            f.len = 100000;
            f.state = 1281;
            f.bits = std::make_shared<utility::bitfield>(7);
            if (i % 3 == 0) f.bits->set_bit(i % 7);
            list.push_back(f);
        }
        return list;
    };
    std::vector<task::sub_file_info> const one = make_list(1);
    std::vector<task::sub_file_info> const many = make_list(2000);
    // Every write of the loop below leaves one of two texts: both lists are running, so
    // the state written before each "files" is 1281 either way.
    auto start_record = [&one](std::wstring const& where) {
        auto record = std::make_unique<task::persist_imp>(4, L"http://127.0.0.1/t.torrent", L"", where, L"",
                                                          1282, 0, "", L"");
        record->set_piece_size(16384);
        record->set_subfiles(one);
        return record;
    };

    // Cycles of the loop, timed here on a scratch record, give the two texts and the
    // range of kill moments, so kills land all over the cycle in any build. The range is
    // the quickest of three cycles: on a loaded machine any one cycle may lose the
    // processor for a while, and a range taken from such a cycle stretches every one of
    // the 200 rounds below (past the test's time-out).
    std::string text_one, text_many;
    auto cycle = std::chrono::microseconds::max();
    {
        std::string const scratch = dir.file("scratch.dat");
        auto record = start_record(utility::string2wstring(scratch));
        text_one = support::readFile(scratch);
        for (int i = 0; i < 3; ++i) {
            auto const start = std::chrono::steady_clock::now();
            record->set_subfiles(many);
            text_many = support::readFile(scratch);
            record->set_subfiles(one);
            cycle = std::min(cycle, std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start));
        }
        record->del_persistFile();
    }
    ASSERT_NE(text_one, text_many);
    // The writer child can run much slower than this measurement on a loaded machine
    // (two cores shared with other builds): while one of the two states has not been
    // seen, the kill moments spread over twice the time every 40 rounds.
    auto range = static_cast<unsigned>(cycle.count()) + 1;

    std::mt19937 rng(20240611);
    int saw_one = 0, saw_many = 0;
    for (int round = 0; round < 200; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            try {
                auto record = start_record(wpath);
                char const go = 1;
                if (::write(ready[1], &go, 1) != 1) _exit(4);
                for (;;) {
                    record->set_subfiles(many);
                    record->set_subfiles(one);
                }
            } catch (...) {
            }
            _exit(3);
        }
        ::close(ready[1]);
        char go = 0;
        ASSERT_EQ(::read(ready[0], &go, 1), 1) << "the writer did not start in round " << round;
        ::close(ready[0]);
        if (round > 0 && round % 40 == 0 && (saw_one == 0 || saw_many == 0)) range *= 2;
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % range));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own in round " << round;

        std::string const record_text = support::readFile(path);
        std::string const backup_text = support::readFile(path + ".bak");
        ASSERT_TRUE(record_text == text_one || record_text == text_many)
            << "torn record in round " << round << ": " << record_text.size() << " bytes";
        ASSERT_TRUE(backup_text == text_one || backup_text == text_many)
            << "torn backup copy in round " << round << ": " << backup_text.size() << " bytes";
        saw_one += record_text == text_one;
        saw_many += record_text == text_many;
        for (std::string const& name : names_in(dir.path())) {
            EXPECT_TRUE(name.size() < 4 || name.compare(name.size() - 4, 4, ".dat") != 0 ||
                        name == fs::path(path).filename().string())
                << "only the record itself ends in .dat: " << name;
        }
        // Loading the record (slow for 2,000 sub-files under sanitizers): every tenth round.
        if (round % 10 == 9) {
            std::unique_ptr<task::persist_imp> loaded;
            ASSERT_NO_THROW(loaded = std::make_unique<task::persist_imp>(wpath)) << round;
            std::vector<libvelmora::file_io::subfile_info> files;
            loaded->get_subfile_list(files);
            EXPECT_EQ(files.size(), record_text == text_one ? one.size() : many.size());
            EXPECT_EQ(loaded->get_state(), 1281);
            EXPECT_EQ(loaded->get_piece_size(), 16384u);
            EXPECT_EQ(support::readFile(path), record_text) << "the load rewrote the same state";
        }
    }
    EXPECT_GT(saw_one, 0);
    EXPECT_GT(saw_many, 0);
}
