// The file pool: one layout per task, absent-task answers, the player's last piece
// question answered from the sub-file's bitfield, and backups left on disk being
// queued and merged back.
#include "libvelmora/file_io/file_pool.hpp"

#include "libvelmora/file_io/backup.hpp"
#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/logger/upload_logger_proxy.hpp"

#include <filesystem>

#include "file_io_interface_fixture.hpp"
#include "file_io_peer.hpp"
#include "support/logger_peer.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

using libvelmora::file_io::file_io_peer;

using namespace file_io_test;
using fio::file_pool;

namespace {

class FilePool : public storage_test {};

TEST_F(FilePool, SecondAddKeepsTheFirstLayout) {
    task_files t(infohash('\x21'), 16384, {40000}, tmp_.path());
    file_pool& pool = file_pool::instance();
    ASSERT_EQ(pool.add_file_queue(t.ih, t.infos, L"task", wide(t.media_dir), t.piece_len, t.total()), 0);
    // Another list, piece length and size for the same task change nothing.
    std::vector<fio::subfile_info> other{record(0, 0, 999, 4096, L"other")};
    EXPECT_EQ(pool.add_file_queue(t.ih, other, L"x", wide(t.media_dir), 4096, 999), 0);
    EXPECT_EQ(pool.get_task_piece_len(t.ih), 16384u);
    EXPECT_EQ(pool.get_piece_size(t.ih, 2), 40000 - 2 * 16384);
    EXPECT_EQ(pool.get_piece_size(t.ih, 3), -1);
    EXPECT_TRUE(pool.has_task(t.ih));
    EXPECT_EQ(pool.delete_file_queue(t.ih, false), 0);
    EXPECT_FALSE(pool.has_task(t.ih));
    EXPECT_EQ(pool.get_task_piece_len(t.ih), 0u);
}

// Upload-log records: one when a layout is added, none for a second add, one for
// every removal, present or not.
TEST_F(FilePool, UploadLogRecordsForAddAndRemove) {
    support::TempHome home;
    std::filesystem::create_directories(home.path() + "/Documents");
    namespace upload_log = libvelmora::logger::upload_log;
    upload_log::upload_log_init();
    upload_log::set_log_message_priority(371, 1);   // above any threshold
    upload_log::set_log_message_priority(372, 1);
    auto* log = libvelmora::logger::upload_logger_proxy::instance();
    ASSERT_TRUE(upload_log::if_upload(371));
    ASSERT_TRUE(upload_log::if_upload(372));

    task_files t(infohash('\x27'), 16384, {40000}, tmp_.path());
    file_pool& pool = file_pool::instance();
    const int before = libvelmora::logger::logger_peer::recorded_lines(*log);
    pool.add_file_queue(t.ih, t.infos, L"task", wide(t.media_dir), t.piece_len, t.total());
    EXPECT_EQ(libvelmora::logger::logger_peer::recorded_lines(*log), before + 1);   // 371
    pool.add_file_queue(t.ih, t.infos, L"task", wide(t.media_dir), t.piece_len, t.total());
    EXPECT_EQ(libvelmora::logger::logger_peer::recorded_lines(*log), before + 1);
    pool.delete_file_queue(t.ih, false);
    EXPECT_EQ(libvelmora::logger::logger_peer::recorded_lines(*log), before + 2);   // 372
    pool.delete_file_queue(t.ih, false);
    EXPECT_EQ(libvelmora::logger::logger_peer::recorded_lines(*log), before + 3);   // 372 for an absent task too
    upload_log::upload_log_release();
}

TEST_F(FilePool, AbsentTaskAnswers) {
    file_pool& pool = file_pool::instance();
    const std::string ih = infohash('\x22');
    char buf[16] = {};
    bool flush = true;
    std::uint32_t status = 0x1;
    std::vector<std::uint32_t> indices{7};
    EXPECT_EQ(pool.read(ih, buf, 0, 0, 16), -1);
    EXPECT_EQ(pool.write(ih, buf, 0, 16, flush), -1);
    EXPECT_EQ(pool.read_backup_data(buf, ih, 0, 0, 16), -1);
    EXPECT_EQ(pool.get_piece_size(ih, 0), -1);
    EXPECT_EQ(pool.get_task_piece_len(ih), 0u);
    EXPECT_FALSE(pool.is_the_last_piece(ih, 0));
    EXPECT_FALSE(pool.is_only_missing_piece(ih, 0));
    EXPECT_FALSE(pool.restore_dat_files(ih));
    EXPECT_FALSE(pool.is_in_content(ih, 0, 1));
    EXPECT_EQ(pool.flush_file_queue(ih), -1);
    std::vector<fio::subfile_info> infos;
    EXPECT_EQ(pool.update_download_info(ih, infos), -1);
    pool.get_file_status(ih, status);
    EXPECT_EQ(status, 0x1u);
    EXPECT_EQ(pool.get_exist_files(ih, indices), 0);
    EXPECT_EQ(indices, std::vector<std::uint32_t>{7});
    EXPECT_EQ(pool.get_file_header_hash(ih, 0), "");
    pool.set_file_header_hash(ih, 0, "x");
    pool.create_zero_size_file(ih);
    pool.set_start_stop_file_list(ih, {}, true);
    EXPECT_EQ(pool.close_file_queue(ih), 0);
    EXPECT_EQ(pool.delete_file_queue(ih, true), 0);
}

TEST_F(FilePool, WriteAndReadThroughTheLayout) {
    task_files t(infohash('\x23'), 16384, {20000, 30000}, tmp_.path());
    file_pool& pool = file_pool::instance();
    pool.add_file_queue(t.ih, t.infos, L"task", wide(t.media_dir), t.piece_len, t.total());
    pool.set_start_stop_file_list(t.ih, {}, true);
    bool flush = false;
    EXPECT_EQ(pool.write(t.ih, nullptr, 0, 16384, flush), -1);
    EXPECT_EQ(pool.write(t.ih, t.content.data(), 0, 0, flush), -1);
    // Piece 1 straddles the two sub-files.
    ASSERT_EQ(pool.write(t.ih, t.content.data() + 16384, 16384, 16384, flush), 0);
    std::string back(16384, '\0');
    ASSERT_EQ(pool.read(t.ih, back.data(), 1, 0, 16384), 0);
    EXPECT_EQ(back, t.content.substr(16384, 16384));
    EXPECT_EQ(pool.read(t.ih, nullptr, 1, 0, 16384), -1);
    EXPECT_EQ(pool.read(t.ih, back.data(), 0, 0, 16384), -1);   // piece 0 not stored
    EXPECT_EQ(pool.flush_file_queue(t.ih), 0);

    // Header ranges: inside the content, or running past its end.
    EXPECT_TRUE(pool.is_in_content(t.ih, 0, t.total()));
    EXPECT_TRUE(pool.is_in_content(t.ih, t.total() - 1, 1));
    EXPECT_FALSE(pool.is_in_content(t.ih, 1, t.total()));
    EXPECT_FALSE(pool.is_in_content(t.ih, 0, 0));
}

// Removing and re-adding a task while other threads read and query it: every call
// either finds the layout whole or finds none (the sanitizers catch a freed layout).
TEST_F(FilePool, RemovalNeverFreesALayoutInUse) {
    const std::uint32_t P = 16384;
    task_files t(infohash('\x28'), P, {12 * P + 100, 3 * P}, tmp_.path());
    file_pool& pool = file_pool::instance();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread user([&] {
        std::string buf(P, '\0');
        while (!stop.load()) {
            const int size = pool.get_piece_size(t.ih, 3);
            if (size != -1 && size != static_cast<int>(P)) ++bad;
            pool.read(t.ih, buf.data(), 0, 0, P);
            pool.is_only_missing_piece(t.ih, 12);
            pool.get_file_header_hash(t.ih, 1);
            std::uint32_t status = 0;
            pool.get_file_status(t.ih, status);
            pool.restore_dat_files(t.ih);
            pool.is_in_content(t.ih, 0, P);
        }
    });
    for (int i = 0; i < 300; ++i) {
        pool.add_file_queue(t.ih, t.infos, L"task", wide(t.media_dir), P, t.total());
        pool.delete_file_queue(t.ih, false);
    }
    stop = true;
    user.join();
    EXPECT_EQ(bad.load(), 0);
}

// The player's last piece of a long sub-file may also be written once it is the only
// piece that sub-file lacks.
TEST_F(FilePool, OnlyMissingPieceOfItsSubFile) {
    const std::uint32_t P = 16384;
    // f0: pieces 0..12 (its last piece 12 also holds the start of f1); f1 short.
    task_files t(infohash('\x24'), P, {12 * P + 100, 3 * P}, tmp_.path());
    auto infos = t.infos;
    for (int i = 0; i < 12; ++i) infos[0].bitfield.set_bit(i);   // all of f0 but piece 12
    file_pool& pool = file_pool::instance();
    pool.add_file_queue(t.ih, infos, L"task", wide(t.media_dir), P, t.total());
    EXPECT_TRUE(pool.is_the_last_piece(t.ih, 12));
    EXPECT_TRUE(pool.is_only_missing_piece(t.ih, 12));
    EXPECT_FALSE(pool.is_only_missing_piece(t.ih, 11));   // not the sub-file's last piece
    EXPECT_FALSE(pool.is_only_missing_piece(t.ih, 14));   // f1 is short: no last-piece mark
    pool.delete_file_queue(t.ih, false);

    // Another hole in f0: the last piece is not the only one missing.
    infos[0].bitfield.clear_bit(3);
    pool.add_file_queue(t.ih, infos, L"task", wide(t.media_dir), P, t.total());
    EXPECT_FALSE(pool.is_only_missing_piece(t.ih, 12));
    pool.delete_file_queue(t.ih, false);

    // Already present: nothing missing.
    for (int i = 0; i < infos[0].bitfield.size(); ++i) infos[0].bitfield.set_bit(i);
    pool.add_file_queue(t.ih, infos, L"task", wide(t.media_dir), P, t.total());
    EXPECT_FALSE(pool.is_only_missing_piece(t.ih, 12));
}

// Backups found on disk when a layout is built are queued for restore; the pool's
// restore answers true while backups remain, false once all are merged.
TEST_F(FilePool, BackupsOnDiskAreQueuedAndMergedOnce) {
    const std::uint32_t P = 16384;
    task_files t(infohash('\x25'), P, {3 * P}, tmp_.path());
    const std::wstring dir = libvelmora::utility::wadd_slash(wide(t.media_dir) + L"/");
    ASSERT_EQ(fio::backup::write_data(dir, t.content.data() + P, t.ih, 0, 1, P, 0, P), 0);

    file_pool& pool = file_pool::instance();
    ASSERT_EQ(pool.add_file_queue(t.ih, t.infos, L"task", wide(t.media_dir), P, t.total()), 0);
    const auto queue = file_io_peer::restore_queue(fio::cache::instance());
    EXPECT_EQ(std::count(queue.begin(), queue.end(), t.ih), 1);

    // The sub-file is not selected yet: it refuses the merge, the backup stays.
    EXPECT_TRUE(pool.restore_dat_files(t.ih));
    pool.set_start_stop_file_list(t.ih, {}, true);
    EXPECT_FALSE(pool.restore_dat_files(t.ih));
    EXPECT_FALSE(exists(libvelmora::utility::wstring2string(fio::backup::file_name(dir, t.ih, 0, 1, P))));
    EXPECT_EQ(slurp(t.file_path(0) + ".qv!").substr(P, P), t.content.substr(P, P));

    // A task without backups is not queued.
    task_files u(infohash('\x26'), P, {P}, tmp_.path() + "/u");
    pool.add_file_queue(u.ih, u.infos, L"task", wide(u.media_dir), P, u.total());
    const auto after = file_io_peer::restore_queue(fio::cache::instance());
    EXPECT_EQ(std::count(after.begin(), after.end(), u.ih), 0);
    EXPECT_FALSE(pool.restore_dat_files(u.ih));
}

}  // namespace
