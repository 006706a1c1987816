// No space left on the device: a 1 MiB tmpfs holds the task folder and a 256 KiB
// tmpfs its sub-folder, both mounted by the test (it runs as root; without the right to
// mount it is skipped and says so). Pieces that do not fit the sub-folder go to backup
// files in the task folder until that is full too; when space returns, the backups are
// merged and the files complete with the source's bytes.
#include "libvelmora/file_io/file.hpp"

#include "layout_fixture.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sys/mount.h>
#include <sys/stat.h>

using libvelmora::file_io::file;
using libvelmora::file_io::subfile_info;
using namespace file_layout_test;

namespace {

// A tmpfs mounted for the scope of a test.
class scoped_tmpfs {
public:
    scoped_tmpfs(std::string dir, std::string const& size) : dir_(std::move(dir)) {
        const std::string options = "size=" + size + ",mode=0700";
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~scoped_tmpfs() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool resize(std::string const& size) {
        const std::string options = "size=" + size;
        return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }

private:
    std::string dir_;
    bool mounted_ = false;
};

TEST(file_layout_disk_full, BackupsWhileFullMergedWhenSpaceReturns) {
    support::TempDir tmp;
    const std::string task = tmp.path() + "/task";
    ASSERT_EQ(::mkdir(task.c_str(), 0700), 0);
    scoped_tmpfs task_fs(task, "1m");
    if (!task_fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    ASSERT_EQ(::mkdir((task + "/sub").c_str(), 0700), 0);
    scoped_tmpfs sub_fs(task + "/sub", "256k");
    ASSERT_TRUE(sub_fs.mounted());
    std::cout << "[disk full] ENOSPC from a 1 MiB tmpfs (task folder) and a 256 KiB tmpfs (sub-folder)\n";

    // a.bin: ten pieces in the small sub-folder; c.bin: twelve pieces in the task folder.
    const std::uint32_t P = 65536;
    const std::uint64_t size_a = 10ull * P, size_c = 12ull * P;
    const std::string content = random_bytes(size_a + size_c, 21);
    std::vector<subfile_info> infos{record(0, 0, size_a, P, L"sub//a.bin"), record(1, size_a, size_c, P, L"c.bin")};
    file layout(infohash(), infos, L"t", wide(task), P, content.size());
    layout.set_start_stop_file_list({}, true);

    std::vector<std::uint32_t> failed;
    for (std::uint32_t p = 0; p < 22; ++p) {
        bool flush = false;
        const int r = layout.write(content.data() + std::size_t{p} * P, std::uint64_t{p} * P, P, flush);
        if (r != 0) {
            EXPECT_EQ(r, -1) << p;
            failed.push_back(p);
        }
    }
    // Pieces 4 to 9 did not fit a.bin's folder and were kept in backups; the task folder
    // then filled up and the last pieces of c.bin could be stored nowhere.
    EXPECT_EQ(layout.get_backup_pieces(), (std::vector<std::uint32_t>{4, 5, 6, 7, 8, 9}));
    ASSERT_FALSE(failed.empty());
    EXPECT_GE(failed.front(), 10u);
    std::uint32_t word = 0x1;
    EXPECT_EQ(layout.get_file_status(word), 0x3u);
    word = 0xFF;
    EXPECT_EQ(layout.get_file_status(word), 0xFBu);
    EXPECT_TRUE(exists(task + "/sub/a.bin.qv!"));
    EXPECT_FALSE(exists(task + "/sub/a.bin"));
    std::vector<char> out(P);
    EXPECT_EQ(layout.read(out.data(), 6, 0, P), 0);
    EXPECT_EQ(std::string(out.data(), P), content.substr(6ull * P, P));
    EXPECT_EQ(layout.read(out.data(), 2, 100, 1000), 0);
    EXPECT_EQ(std::string(out.data(), 1000), content.substr(2ull * P + 100, 1000));

    // Space returns: the failed pieces are written again (as the cache does on its next
    // pass), and each successful write merges what the backups hold.
    ASSERT_TRUE(task_fs.resize("4m"));
    ASSERT_TRUE(sub_fs.resize("4m"));
    for (std::uint32_t p : failed) {
        bool flush = false;
        ASSERT_EQ(layout.write(content.data() + std::size_t{p} * P, std::uint64_t{p} * P, P, flush), 0) << p;
        layout.restore_backup_file(infohash());
    }
    EXPECT_EQ(layout.restore_backup_file(infohash()), 0);
    EXPECT_TRUE(layout.get_backup_pieces().empty());
    EXPECT_EQ(support::runCommand("ls '" + task + "' | grep -c sppart_"), "0\n");
    EXPECT_FALSE(exists(task + "/sub/a.bin.qv!"));
    EXPECT_FALSE(exists(task + "/c.bin.qv!"));
    EXPECT_EQ(sha1_hex(slurp(task + "/sub/a.bin")), sha1_hex(content.substr(0, size_a)));
    EXPECT_EQ(sha1_hex(slurp(task + "/c.bin")), sha1_hex(content.substr(size_a)));
    layout.close_all_file();
}

}  // namespace
