// The content phase over a real task record and real piece storage: the repair check
// after a reload (one, all or none of the sub-files missing on disk), the media folder
// rule of set_subfiles, the raw key, and the record's fields of a query entry.
#include "libvelmora/task/bt_entity_sub_task.hpp"

#include "bt_torrent_fixture.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/msg_pipe_records/msg_records.hpp"
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace task = libvelmora::task;
namespace utility = libvelmora::utility;

// The three files total 64000 bytes, so this size gives four pieces, 0 to 3, and the last holds
// only 14848 bytes.
constexpr std::uint32_t piece = 16384;

// A record of three sub-files (20000, 30000 and 14000 bytes, end to end).
task::persist_interface* make_record(std::string const& dir, std::wstring const& hash40, std::wstring media) {
    // The record starts without sub-files; those arrive through set_subfiles. It is handed to
    // set_persist as a raw pointer, and the tests never delete it themselves. The .dat name comes
    // from dir and hash, so two records with the same pair share one path.
    return new task::persist_imp(5, L"magnet:?xt=urn:btih:" + hash40, hash40,
                                 utility::UTF8toWSTRING(dir + "/" + utility::WSTRINGtoUTF8(hash40) + ".dat"),
                                 media, task::record_state_stopped, 3, "source", L"http://b/url");
}

// Lays the files end to end at offsets 0, 20000 and 50000, so neighbours share a piece wherever a
// boundary falls inside one.
std::vector<task::sub_file_info> three_files() {
    std::vector<task::sub_file_info> files;
    std::uint64_t offset = 0;
    std::uint32_t index = 0;
    for (auto const& [name, len] : std::vector<std::pair<std::wstring, std::uint64_t>>{
             {L"a.bin", 20000}, {L"b.bin", 30000}, {L"sub//c.bin", 14000}}) {
        task::sub_file_info f;
        f.index = index++;
        f.offset = offset;
        f.len = len;
        f.state = task::record_state_running;
        f.name = name;
        // First and last piece touched, both inclusive, hence the + 1 in the resize. b.bin covers
        // bytes 20000 to 49999, which is pieces 1 to 3 and so 3 bits; a.bin gets 2 and c.bin 1.
        // Pieces 1 and 3 are each counted in two files.
        std::uint64_t const first = offset / piece, last = (offset + len - 1) / piece;
        f.bits = std::make_shared<utility::bitfield>();
        f.bits->resize(std::uint32_t(last - first + 1));
        files.push_back(f);
        offset += len;
    }
    return files;
}

TEST(bt_task_entity_sub_task, RepairCheckAfterReload) {
    struct row {
        char const* name;
        std::vector<int> deleted;  // indices of sub-files removed from disk
        int result;
    };
    // The result grades the loss: 0 for nothing missing, 1 for some files, 2 for all of them.
    std::vector<row> const rows{{"all present", {}, 0}, {"one of three missing", {1}, 1}, {"all missing", {0, 1, 2}, 2}};
    char digit = '1';
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        support::TempDir dir;
        std::string const media = dir.path() + "/media";
        // The last digit runs from 1 to 3, giving each row its own record name and raw key.
        std::wstring const hash40 = std::wstring(39, L'A') + wchar_t(digit++);
        task::bt_entity_sub_task sub;
        sub.set_persist(make_record(dir.path(), hash40, L""));
        sub.set_subfiles(three_files(), utility::UTF8toWSTRING(media));
        sub.set_piece_size(piece);
        sub.set_task_size(64000);
        // Marks all four pieces as downloaded, so that a lower progress later can only come from
        // the repair check.
        for (int p = 0; p < 4; ++p) sub.on_downloaded(piece, p);
        ASSERT_EQ(sub.get_download_progress(), 1000u);
        // One byte per file is enough: the first row expects no repair although a.bin should hold
        // 20000 bytes, so presence is what counts here, not length.
        for (auto const& name : {"a.bin", "b.bin", "sub//c.bin"}) bt_test::write_all(media + "/" + name, "x");
        for (int i : r.deleted)
            std::filesystem::remove(media + "/" + std::vector<std::string>{"a.bin", "b.bin", "sub//c.bin"}[i]);

        std::string const key = sub.get_hash();
        EXPECT_EQ(key, utility::wstring2id(hash40));
        EXPECT_EQ(key.size(), 20u);
        sub.load_media_file(L"Top", piece, 64000);
        std::string const dat = utility::WSTRINGtoUTF8(sub.get_dat_name());
        // Read after load_media_file, so the comparison below covers only what the check itself
        // writes.
        std::string const before = bt_test::read_all(dat);

        EXPECT_EQ(sub.media_file_need_repair(), r.result != 0);
        EXPECT_EQ(sub.get_repair_result(), r.result);
        libvelmora::msg_pipe::task_info entry;
        sub.get_detail_info(entry);
        EXPECT_EQ(entry.load_task_error, r.result);
        if (r.result == 0) {
            EXPECT_EQ(bt_test::read_all(dat), before);  // nothing written
            EXPECT_EQ(sub.get_download_progress(), 1000u);
        } else {
            std::vector<libvelmora::downloader::download_info> ranges;
            sub.get_download_info(ranges);
            ASSERT_EQ(ranges.size(), 3u);
            // All three ranges are stopped, including those of files still on disk, although every
            // file was set up as running.
            for (auto const& d : ranges) EXPECT_EQ(d.state, task::record_state_stopped);
            // The row's indices also pick the ranges, which relies on get_download_info keeping
            // the sub-file order.
            for (int i : r.deleted) EXPECT_EQ(ranges[std::size_t(i)].bits->count(), 0u);
            EXPECT_LT(sub.get_download_progress(), 1000u);
        }
        libvelmora::file_io::remove(key, false);
    }
}

TEST(bt_task_entity_sub_task, MediaFolderIsSetOnceAndQueryEntryShowsTheRecord) {
    support::TempDir dir;
    std::wstring const hash40 = L"0123456789ABCDEF0123456789ABCDEF01234567";
    {
        // The inner scope destroys this entity before the next record is made for the same .dat
        // path.
        task::bt_entity_sub_task sub;
        sub.set_persist(make_record(dir.path(), hash40, L""));
        sub.set_subfiles(three_files(), L"");
        libvelmora::msg_pipe::task_info entry;
        sub.get_detail_info(entry);
        EXPECT_EQ(entry.file_path, L"");
    }
    task::bt_entity_sub_task sub;
    sub.set_persist(make_record(dir.path(), hash40, L"/first"));
    // The record already names /first, so this folder is ignored; in the repair test the record's
    // folder is empty and the one passed here is used.
    sub.set_subfiles(three_files(), L"/second");
    std::vector<std::wstring> const names{L"a.bin", L"nope.bin"};
    EXPECT_EQ(sub.set_task_state({L"a.bin"}, task::record_state_running), 0);
    // One unknown name makes the call return -1, even though a.bin is in the list.
    EXPECT_EQ(sub.stop(names), -1);
    EXPECT_EQ(sub.get_offset_by_filename(L"b.bin"), 20000u);
    // An unknown name gives an all-ones size but offset 0, which is also the true offset of a.bin,
    // so only the size tells the two apart.
    EXPECT_EQ(sub.get_size_by_filename(L"nope.bin"), ~std::uint64_t(0));
    EXPECT_EQ(sub.get_offset_by_filename(L"nope.bin"), 0u);

    libvelmora::msg_pipe::task_info entry;
    sub.get_detail_info(entry);
    EXPECT_EQ(entry.file_path, L"/first");
    EXPECT_EQ(entry.url, L"magnet:?xt=urn:btih:" + hash40);
    EXPECT_EQ(entry.task_type, 5);
    EXPECT_EQ(entry.type, 3);
    EXPECT_EQ(entry.task_status, sub.get_task_state());
    EXPECT_EQ(entry.load_task_error, 0);
    EXPECT_EQ(sub.get_backup_url(), L"http://b/url");

    // delete_dat_file removes the record file; the object stays usable until deleted.
    std::string const dat = utility::WSTRINGtoUTF8(sub.get_dat_name());
    EXPECT_TRUE(std::filesystem::exists(dat));
    sub.delete_dat_file();
    EXPECT_FALSE(std::filesystem::exists(dat));
}

}  // namespace
