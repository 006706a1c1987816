// The BitTorrent task built by its factory over a real record, real piece storage and
// real torrents from mktorrent, with a recording stand-in for the download task: the
// local-torrent life from copy to byte-exact reads and rebuild, the file choice, the
// magnet metadata phase, stop and destroy, the query entry and the play URL.
#include "libvelmora/task/bt_task.hpp"

#include "bt_downloader_double.hpp"
#include "bt_torrent_fixture.hpp"
#include "piece_download.hpp"
#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/msg_pipe_records/msg_records.hpp"
#include "libvelmora/task/bt_task_factory.hpp"
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/task/task_fail_exception.hpp"
#include "libvelmora/task/task_interface_for_downloader.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "support/TempDir.hpp"
#include "support/task_peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <tuple>

using libvelmora::task::task_peer;

namespace {

namespace task = libvelmora::task;
namespace utility = libvelmora::utility;
namespace fio = libvelmora::file_io;
using utility::UTF8toWSTRING;
using utility::WSTRINGtoUTF8;

struct torrent_case {
    std::string path;
    std::string hash;  // raw 20 bytes
    std::string content;  // all files end to end
};

class bt_task_life : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() + "/ctrl");
        // Fixed seeds make the contents, and with them the piece hashes, the same in each run.
        a = bt_test::random_bytes(40000, 11);
        b = bt_test::random_bytes(30000, 12);
        ASSERT_TRUE(bt_test::make_torrent(dir.path() + "/src", "Top", {{"a.mkv", a}, {"sub/b.srt", b}},
                                          dir.path() + "/two.torrent"));
        utility::torrent_info const t(UTF8toWSTRING(dir.path() + "/two.torrent"));
        ASSERT_TRUE(t.is_valid());
        hash = t.info_hash().to_string();
        // Copied by explicit size, since the dictionary holds binary piece hashes that may contain
        // NULs. The magnet test later hands these bytes over as if they came from peers.
        info_dict.assign(t.metadata().get(), std::size_t(t.metadata_size()));
        // The network type lives in one process-wide object and the stop test changes it, so each
        // test starts by setting it to a known value.
        libvelmora::global_info::get_instance()->update_net_type(2);
    }
    // The tests share one info hash and storage is global to the process, so what one test leaves
    // there would be found by the next.
    void TearDown() override { fio::remove(hash, false); }

    // Text form of the hash, used for the record, the file names and links. The storage calls take
    // the raw 20 bytes in hash instead.
    std::wstring hash40() const { return utility::id2wstring(hash); }
    // Record and torrent copy share folder and stem and differ in the extension. The path depends
    // on the hash alone, so two tasks made in one test would use the same record file.
    std::string dat() const { return dir.path() + "/ctrl/" + WSTRINGtoUTF8(hash40()) + ".dat"; }
    std::string copy() const { return dir.path() + "/ctrl/" + WSTRINGtoUTF8(hash40()) + ".torrent"; }

    // Creates a task around a fresh, stopped record, without giving it a torrent yet. That is the
    // whole setup for a magnet; make_local adds the torrent.
    std::unique_ptr<task::bt_task> make(int type, std::wstring const& url, std::wstring const& b_url = L"",
                                        std::wstring const& media = L"") {
        auto* record = new task::persist_imp(type, url, hash40(), UTF8toWSTRING(dat()), media,
                                             task::task_state_stopped, 3, "", b_url);
        return std::unique_ptr<task::bt_task>(
            static_cast<task::bt_task*>(task::bt_task_factory::instance()->create_task(record)));
    }
    std::unique_ptr<task::bt_task> make_local() {
        std::filesystem::copy_file(dir.path() + "/two.torrent", copy(),
                                   std::filesystem::copy_options::overwrite_existing);
        // The record's URL names the original torrent while the task is given the copy in ctrl.
        // get_torrent_name later answers with the copy.
        auto t = make(task::task_type_local_torrent, UTF8toWSTRING(dir.path() + "/two.torrent"));
        // The second argument is true for this first hand-over; the tests that rebuild a task from
        // its stored record pass false.
        EXPECT_EQ(t->set_torrent(UTF8toWSTRING(copy()), true), 0);
        return t;
    }
    // Every block of the content through task::write in random order, then the
    // verdicts; each verified piece goes to on_downloaded.
    std::vector<std::uint32_t> download_all(task::bt_task& t, std::string const& content, std::uint32_t piece_len,
                                            int corrupt_piece = -1) {
        fio::update_free_memory(1ull << 30);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
        // Cuts the content into 16 KiB blocks and turns each position into piece and offset: 49152
        // becomes piece 1, offset 16384. For 70000 bytes this gives five blocks.
        for (std::uint64_t at = 0; at < content.size(); at += 16384)
            blocks.emplace_back(std::uint32_t(at / piece_len), std::uint32_t(at % piece_len));
        // A fixed seed, so that a failure caused by the block order can be repeated.
        std::shuffle(blocks.begin(), blocks.end(), std::mt19937(7));
        for (auto [p, off] : blocks) {
            std::uint64_t const at = std::uint64_t(p) * piece_len + off;
            // substr stops at the end of the content, so the last block, at 65536, has 4464 bytes
            // and is written with that length.
            std::string block = content.substr(at, 16384);
            // Flips one bit in each block of the chosen piece, enough to break its hash. The
            // default -1 matches no piece.
            if (int(p) == corrupt_piece) block[0] ^= 1;
            EXPECT_EQ(task::write(hash, block.data(), p, off, std::uint32_t(block.size())), 0);
        }
        std::vector<std::uint32_t> verified;
        // The content needs (70000 + 32767) / 32768 = 3 verified pieces. A corrupt piece adds one
        // to the count in advance, so the loop then ends at two. The limit of 50 rounds keeps a
        // missing verdict from hanging the test.
        for (int round = 0; round < 50 && verified.size() + (corrupt_piece >= 0) < (content.size() + piece_len - 1) / piece_len; ++round) {
            // Drives the cache from this thread, then collects the verdicts that are ready; a
            // piece may need more than one round.
            fio::cache::instance().do_run();
            std::vector<std::pair<std::uint32_t, std::uint32_t>> verdicts;
            fio::get_checked_piece(hash, verdicts);
            for (auto [p, result] : verdicts)
                if (result != 2) {
                    // Verdict 2 is the failed check and is passed over: such a piece reaches
                    // neither the returned list nor the task.
                    verified.push_back(p);
                    t.on_downloaded(p);
                }
        }
        return verified;
    }

    support::TempDir dir;
    bt_test::scoped_downloader_double dl;
    std::string a, b, hash, info_dict;
};

// A missing record is reported by an exception with code 101, not by a null task. FAIL inside the
// try block catches the case where nothing is thrown.
TEST_F(bt_task_life, FactoryRefusesANullRecordAndIsOneObject) {
    EXPECT_EQ(task::bt_task_factory::instance(), task::bt_task_factory::instance());
    try {
        task::bt_task_factory::instance()->create_task(nullptr);
        FAIL() << "no exception";
    } catch (task::task_fail_exception const& e) {
        EXPECT_EQ(e.get_error_code(), 101);
    }
}

TEST_F(bt_task_life, LocalTorrentFromCopyToReadsAndRebuild) {
    auto t = make_local();
    auto& j = *dl.journal;
    // The download task exists as soon as the torrent is set, before a file is chosen or start is
    // called.
    ASSERT_EQ(j.made, 1);
    EXPECT_EQ(j.made_for[0], hash);
    EXPECT_EQ(j.made_types[0], 10);
    ASSERT_EQ(j.task_params.size(), 1u);
    // 40000 + 30000 bytes, and 2^15 from the default piece_log2 of make_torrent.
    EXPECT_EQ(j.task_params[0].size, 70000u);
    EXPECT_EQ(j.task_params[0].piece_length, 32768u);
    EXPECT_EQ(j.task_params[0].metadata_size, info_dict.size());
    ASSERT_EQ(j.announce.size(), 1u);
    EXPECT_EQ(t->get_torrent_name(), UTF8toWSTRING(copy()));

    // Names and sizes agree with transmission-show's listing.
    std::vector<std::wstring> names;
    for (auto const& f : task_peer::get_torrent_files(*t)) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.mkv", L"sub//b.srt"}));
    // An independent reader of the same torrent. If the tool cannot be run the listing stays empty
    // and the two searches below fail.
    std::string const listing = [&] {
        std::string out;
        std::string const cmd = "transmission-show '" + dir.path() + "/two.torrent' 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[512];
        while (p && fgets(buf, sizeof buf, p)) out += buf;
        if (p) pclose(p);
        return out;
    }();
    EXPECT_NE(listing.find("Top/a.mkv (40.00 kB)"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Top/sub/b.srt (30.00 kB)"), std::string::npos) << listing;

    // The choice, then start: ranges go out, then manage(start).
    std::string const media = dir.path() + "/media";
    // Choosing files sends their ranges to the scheduler but no manage call; that follows with
    // start. In the journal's manage list a start shows as 0 and a stop as 1.
    EXPECT_EQ(t->set_subfiles({L"a.mkv", L"sub//b.srt"}, UTF8toWSTRING(media)), 0);
    ASSERT_EQ(j.items.size(), 1u);
    EXPECT_EQ(j.items[0].size(), 2u);
    EXPECT_TRUE(j.manage.empty());
    EXPECT_EQ(t->start({}, true), 0);
    EXPECT_EQ(j.manage, std::vector<int>{0});

    // The bits the scheduler holds are the task's own.
    EXPECT_EQ(j.items.back()[1].bits.get(), task_peer::get_torrent_files(*t)[1].bits.get());

    std::string const content = a + b;
    auto const verified = download_all(*t, content, 32768);
    // 70000 bytes make three pieces, the last one short, and each must be verified exactly once.
    EXPECT_EQ(verified.size(), 3u);
    libvelmora::msg_pipe::task_info info;
    t->get_info(info);
    // Progress is counted in thousandths, so 1000 means complete, for the task as for each file.
    EXPECT_EQ(info.download_progress, 1000);
    ASSERT_EQ(info.file_list.size(), 2u);
    for (auto const& f : info.file_list) EXPECT_EQ(f.file_progress, 1000);
    EXPECT_EQ(info.required_download_time, 0u);

    // Byte-exact reads across the boundary of the two files, and by piece.
    std::string got(20000, '\0');
    // The last 10000 bytes of a.mkv, from inside piece 0 into piece 1. The buffer is twice as
    // large, so just its first half is compared.
    EXPECT_EQ(t->read_buffer(L"a.mkv", 30000, 10000, got.data()), 0);
    EXPECT_TRUE(got.substr(0, 10000) == a.substr(30000));
    std::string piece1(32768, '\0');
    // Piece 1 joins the tail of a.mkv to the head of b.srt, so a single read has to be put
    // together from two files.
    EXPECT_EQ(t->read_piece(piece1.data(), 1, 0, 32768), 0);
    EXPECT_TRUE(piece1 == content.substr(32768, 32768));
    // The "//" of the sub-file name may stay in the path, since the file system treats repeated
    // slashes as one.
    EXPECT_TRUE(bt_test::read_all(media + "/sub//b.srt") == b);

    // Rebuilt from record and copy, the task answers the same.
    t.reset();
    // With the task and its storage entry both gone, what the rebuilt task knows must come from
    // the record, the torrent copy and the media files.
    fio::remove(hash, false);
    // The constructor with just a path reads an existing record, unlike the long form in make,
    // which creates one.
    auto* record = new task::persist_imp(UTF8toWSTRING(dat()));
    std::unique_ptr<task::bt_task> again(
        static_cast<task::bt_task*>(task::bt_task_factory::instance()->create_task(record)));
    EXPECT_EQ(again->set_torrent(UTF8toWSTRING(copy()), false), 0);
    // The media files are loaded before their state is checked, and get_info reports the outcome
    // in load_task_error: 0 here, 1 when a file is missing.
    again->load_media_file();
    again->check_mediafile_status();
    libvelmora::msg_pipe::task_info info2;
    again->get_info(info2);
    EXPECT_EQ(info2.download_progress, 1000);
    EXPECT_EQ(info2.load_task_error, 0);
    ASSERT_EQ(info2.file_list.size(), 2u);
    EXPECT_EQ(info2.file_list.front().file_name, L"a.mkv");
    EXPECT_EQ(info2.file_list.back().file_size, 30000u);
    EXPECT_EQ(again->start({}, false), 0);  // the loader restarts the reloaded task
    std::string again_bytes(70000, '\0');
    // The length may run past the piece: from piece 0 this one call reads all 70000 bytes, over
    // both piece borders and the file border.
    EXPECT_EQ(again->read_piece(again_bytes.data(), 0, 0, 70000), 0);
    EXPECT_TRUE(again_bytes == content);
}

// A torrent given to a task stores its total size and piece length in the record: a
// record without them, or with other values, gets the torrent's; one that holds them
// already (every reload) keeps its file as it is, neither replaced nor rewritten.
TEST_F(bt_task_life, TheTorrentsSizeAndPieceLengthReachTheRecord) {
    std::filesystem::copy_file(dir.path() + "/two.torrent", copy());
    struct row {
        // In the third row the size is already right and just the piece length differs, which
        // shows that either value alone is enough to cause a rewrite.
        char const* what;
        std::uint64_t size;   // stored in the record before; 0: none
        std::uint32_t piece;
        bool rewritten;
    } const rows[] = {{"a record without them", 0, 0, true},
                      {"a record with other values", 5, 16384, true},
                      {"another piece length only", 70000, 16384, true},
                      {"a record that holds them", 70000, 32768, false}};
    // A file replaced by a rename gets another inode, and one rewritten in place another
    // modification time, so comparing these fields reveals both even when the content stays equal.
    auto identity = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(dat().c_str(), &st), 0);
        return std::make_tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size);
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row needs a record of its own making, so the one from the row before goes, together
        // with its backup.
        std::filesystem::remove(dat());
        std::filesystem::remove(dat() + ".bak");
        {
            // Lives in an inner scope: the object is gone before the identity is taken, so nothing
            // it writes can be mistaken for a write by the task.
            task::persist_imp made(task::task_type_local_torrent, UTF8toWSTRING(dir.path() + "/two.torrent"), hash40(),
                                   UTF8toWSTRING(dat()), L"", task::task_state_stopped, 3, "", L"");
            if (r.size != 0) made.set_task_size(r.size);
            if (r.piece != 0) made.set_piece_size(r.piece);
        }
        auto const before = identity();
        std::unique_ptr<task::bt_task> t(static_cast<task::bt_task*>(
            task::bt_task_factory::instance()->create_task(new task::persist_imp(UTF8toWSTRING(dat())))));
        ASSERT_EQ(t->set_torrent(UTF8toWSTRING(copy()), false), 0);
        EXPECT_EQ(identity() != before, r.rewritten);
        // Read back from disk through a second object, so the values are the stored ones and not
        // just those the task holds in memory.
        task::persist_imp const stored(UTF8toWSTRING(dat()));
        EXPECT_EQ(stored.get_task_size(), 70000u);
        EXPECT_EQ(stored.get_piece_size(), 32768u);
    }
}

TEST_F(bt_task_life, ReloadWithAMissingSubFileIsRepaired) {
    std::string const media = dir.path() + "/media";
    {
        // The inner scope ends the first task before its storage entry is removed and a.mkv is
        // deleted, as if the program had stopped and the file had vanished in between.
        auto t = make_local();
        ASSERT_EQ(t->set_subfiles({L"a.mkv", L"sub//b.srt"}, UTF8toWSTRING(media)), 0);
        t->start({}, true);
        ASSERT_EQ(download_all(*t, a + b, 32768).size(), 3u);
    }
    fio::remove(hash, false);
    std::filesystem::remove(media + "/a.mkv");

    auto* record = new task::persist_imp(UTF8toWSTRING(dat()));
    std::unique_ptr<task::bt_task> again(
        static_cast<task::bt_task*>(task::bt_task_factory::instance()->create_task(record)));
    ASSERT_EQ(again->set_torrent(UTF8toWSTRING(copy()), false), 0);
    again->load_media_file();
    again->check_mediafile_status();
    libvelmora::msg_pipe::task_info info;
    again->get_info(info);
    // The loss is reported as load error 1, yet the task stays usable and still lists both files.
    EXPECT_EQ(info.load_task_error, 1);
    ASSERT_EQ(info.file_list.size(), 2u);
    for (auto const& f : info.file_list) EXPECT_EQ(f.file_status, 1282);
    // Only the missing file loses its pieces.
    EXPECT_EQ(info.file_list.front().file_progress, 0);
    // Piece 1 belongs to both files, but each file has its own bit array: clearing the bits of
    // a.mkv leaves b.srt complete.
    EXPECT_EQ(info.file_list.back().file_progress, 1000);
}

TEST_F(bt_task_life, CorruptPieceIsNeverMarked) {
    auto t = make_local();
    ASSERT_EQ(t->set_subfiles({L"a.mkv", L"sub//b.srt"}, UTF8toWSTRING(dir.path() + "/media")), 0);
    t->start({}, true);
    // Piece 1 is damaged in both of its blocks, so pieces 0 and 2 are the ones that can be
    // verified.
    auto const verified = download_all(*t, a + b, 32768, 1);
    EXPECT_EQ(std::count(verified.begin(), verified.end(), 1u), 0);
    EXPECT_LT(t->get_download_progress(), 1000);
    // Piece 1 spans both files: neither is complete.
    libvelmora::msg_pipe::task_info info;
    t->get_info(info);
    for (auto const& f : info.file_list) EXPECT_LT(f.file_progress, 1000);
}

// A sub-file whose name a finished file of the folder holds claims "b.1.srt" only when
// its first piece is stored, after the task recorded a piece of the other sub-file:
// the record still takes the claimed name with that piece (the claim moved storage's
// claim generation, so the task reads the names again).
TEST_F(bt_task_life, same_name_ALaterClaimIsRecordedWithItsFirstPiece) {
    auto t = make_local();
    std::string const media = dir.path() + "/media";
    // Has to exist before the files are chosen and started, so that the name is taken when the
    // task wants to claim it.
    bt_test::write_all(media + "/sub/b.srt", "the user's own file");
    ASSERT_EQ(t->set_subfiles({L"a.mkv", L"sub//b.srt"}, UTF8toWSTRING(media)), 0);
    ASSERT_EQ(t->start({}, true), 0);
    // Reads the name from the task's record. An empty disk_name means that the sub-file has no
    // name differing from its own.
    auto const recorded_disk_name = [&](std::wstring const& name) {
        task::sub_file_info recorded;
        EXPECT_EQ(task_peer::get_entity_sub_task(*t)->get_subfile_info_by_filename(name, recorded), 0);
        return recorded.disk_name;
    };
    auto const on_downloaded = [&](std::uint32_t piece) { t->on_downloaded(piece); };

    // Piece 0 lies in a.mkv alone, which takes its own name.
    ASSERT_TRUE(bt_test::store_pieces(hash, a + b, 32768, {0}, on_downloaded));
    EXPECT_EQ(recorded_disk_name(L"a.mkv"), L"");
    // Still empty although b.srt is already taken: no byte of this sub-file has been stored, so no
    // name has been claimed.
    EXPECT_EQ(recorded_disk_name(L"sub//b.srt"), L"");
    // Piece 1 reaches into b.srt: its file is claimed now, under the next free name.
    ASSERT_TRUE(bt_test::store_pieces(hash, a + b, 32768, {1}, on_downloaded));
    EXPECT_EQ(recorded_disk_name(L"sub//b.srt"), L"b.1.srt");
    EXPECT_EQ(recorded_disk_name(L"a.mkv"), L"");
    // The user's file keeps its content; the download went to b.1.srt beside it.
    EXPECT_EQ(bt_test::read_all(media + "/sub/b.srt"), "the user's own file");
    // The record on disk names it too.
    auto const reread = std::make_unique<task::persist_imp>(UTF8toWSTRING(dat()));
    task::sub_file_info stored;
    ASSERT_EQ(reread->get_subfile_info_by_filename(L"sub//b.srt", stored), 0);
    EXPECT_EQ(stored.disk_name, L"b.1.srt");
}

TEST_F(bt_task_life, FileChoice) {
    {
        auto t = make(task::task_type_magnet, L"magnet:?xt=urn:btih:" + hash40());
        // A magnet task has no file list before its metadata arrives, so a choice is refused with
        // 14, not with the 6 for an unknown name.
        EXPECT_EQ(t->set_subfiles({L"a.mkv"}, L"/x"), 14);
    }
    // The magnet task above used the same record path, and its file would otherwise still be there
    // for the local task.
    std::filesystem::remove(dat());
    auto t = make_local();
    // Sets a bit in the task's own list without a download. The count of 0 below shows that a
    // newly recorded entry starts with empty bits and does not take this one over.
    task_peer::get_torrent_files(*t)[0].bits->set_bit(0);
    // One unknown name turns the result into 6, but the known name in the same call is recorded
    // all the same.
    EXPECT_EQ(t->set_subfiles({L"a.mkv", L"nowhere.bin"}, UTF8toWSTRING(dir.path() + "/m1")), 6);
    task::sub_file_info recorded;
    ASSERT_EQ(task_peer::get_entity_sub_task(*t)->get_subfile_info_by_filename(L"a.mkv", recorded), 0);
    EXPECT_EQ(recorded.state, task::task_state_stopped);
    EXPECT_EQ(recorded.bits->count(), 0);
    EXPECT_EQ(t->set_subfiles({L"nowhere.bin"}, L""), 6);
    // A second choice keeps the first media folder and the recorded entry.
    EXPECT_EQ(t->set_subfiles({L"a.mkv", L"sub//b.srt"}, UTF8toWSTRING(dir.path() + "/m2")), 0);
    libvelmora::msg_pipe::task_info info;
    t->get_info(info);
    EXPECT_EQ(info.file_path, UTF8toWSTRING(dir.path() + "/m1"));
    // Names that the record lacks, asked for by the query.
    libvelmora::msg_pipe::task_info asked;
    // The caller puts the names it wants into file_list before the call, and the answer is filled
    // into the same entries. An unknown name stays in the list and carries error 6, the code
    // set_subfiles returns for it.
    asked.file_list.emplace_back();
    asked.file_list.back().file_name = L"zzz";
    t->get_info(asked);
    EXPECT_EQ(asked.file_list.front().file_status, 1282);
    EXPECT_EQ(asked.file_list.front().file_last_error, 6);
}

TEST_F(bt_task_life, MagnetTrackersOnceAndMetadataFromPeers) {
    std::wstring const uri = L"magnet:?xt=urn:btih:" + hash40() +
                             L"&tr=http%3A%2F%2F127.0.0.1%3A1%2Fa&tr=udp%3A%2F%2F127.0.0.1%3A2&tr=http%3A%2F%2F127.0.0.1%3A3%2Fc";
    auto t = make(task::task_type_magnet, uri, L"http://127.0.0.1/b.torrent");
    EXPECT_EQ(t->start({}, false), 0);
    // A second start does not send the trackers again, so announce keeps one list, but it does ask
    // for the torrent by the backup URL again, which is why that URL appears twice.
    EXPECT_EQ(t->start({}, false), 0);
    auto& j = *dl.journal;
    ASSERT_EQ(j.announce.size(), 1u);
    ASSERT_EQ(j.announce[0].size(), 3u);
    EXPECT_EQ(j.announce[0][1].url, "udp://127.0.0.1:2");
    for (auto const& e : j.announce[0]) {
        EXPECT_EQ(e.tier, 0);
        EXPECT_EQ(e.origin, 4);
    }
    EXPECT_EQ(t->get_magnet_tracker_number(), 3);
    EXPECT_EQ(j.torrent_urls, (std::vector<std::wstring>{L"http://127.0.0.1/b.torrent", L"http://127.0.0.1/b.torrent"}));
    // Without metadata there is nothing to schedule, so start has made no manage call so far.
    EXPECT_TRUE(j.manage.empty());

    // The scheduler hands over the info dictionary from peers.
    EXPECT_EQ(t->on_downloaded_torrent(info_dict.data(), int(info_dict.size()), nullptr, "", 0,
                                       task::torrent_dld_peers),
              0);
    EXPECT_EQ(task_peer::get_torrent_sub_task(*t)->get_torrent_status(), 1u);
    // Peers deliver the bare info dictionary. The task wraps it as the "info" entry of a one-key
    // dictionary, with the bytes unchanged so that the info hash still fits.
    EXPECT_TRUE(bt_test::read_all(copy()) == "d4:info" + info_dict + "e");
    // Size and piece length become known with the metadata, so the parameters go out now and not
    // at start.
    ASSERT_EQ(j.task_params.size(), 1u);
    EXPECT_EQ(j.task_params[0].size, 70000u);
    EXPECT_EQ(task_peer::get_torrent_files(*t).size(), 2u);
}

TEST_F(bt_task_life, MagnetWithoutTrackersAsksWithBackupUrl) {
    auto t = make(task::task_type_magnet, L"magnet:?xt=urn:btih:" + hash40(), L"http://127.0.0.1/x.torrent");
    EXPECT_EQ(t->start({}, true), 0);
    // With no "tr" in the link no list is sent at all, not even an empty one.
    EXPECT_TRUE(dl.journal->announce.empty());
    EXPECT_EQ(dl.journal->torrent_urls, std::vector<std::wstring>{L"http://127.0.0.1/x.torrent"});
    EXPECT_EQ(t->get_magnet_tracker_number(), 0);
    EXPECT_TRUE(dl.journal->manage.empty());
}

TEST_F(bt_task_life, StopSomeOrAllAndCompleteTaskByNetworkType) {
    auto t = make_local();
    ASSERT_EQ(t->set_subfiles({L"a.mkv", L"sub//b.srt"}, UTF8toWSTRING(dir.path() + "/media")), 0);
    ASSERT_EQ(t->start({}, true), 0);
    auto& j = *dl.journal;
    std::size_t const lists = j.items.size();
    // Stopping one of two files sends a new list of ranges but no manage call, as the other file
    // is still running.
    EXPECT_EQ(t->stop({L"a.mkv"}), 0);
    EXPECT_EQ(j.items.size(), lists + 1);
    EXPECT_EQ(j.manage, std::vector<int>{0});
    // Now no chosen file is left running, so the download task itself is stopped: a 1 joins the
    // journal.
    EXPECT_EQ(t->stop({L"a.mkv", L"sub//b.srt"}), 0);
    EXPECT_EQ(j.manage, (std::vector<int>{0, 1}));
    EXPECT_EQ(t->start({L"nope"}, true), 6);  // still dispatched and started
    EXPECT_EQ(j.manage, (std::vector<int>{0, 1, 0}));
    ASSERT_EQ(t->start({}, true), 0);

    download_all(*t, a + b, 32768);
    ASSERT_EQ(t->get_download_progress(), 1000);
    // With the task complete, stop under network types 1 and 3 returns 0 but sends nothing: the
    // journal stays at the four calls made so far. Under type 2 the same call adds the fifth, a
    // stop.
    for (int net : {1, 3}) {
        libvelmora::global_info::get_instance()->update_net_type(net);
        EXPECT_EQ(t->stop({}), 0);
        EXPECT_EQ(j.manage.size(), 4u) << net;
    }
    libvelmora::global_info::get_instance()->update_net_type(2);
    EXPECT_EQ(t->stop({}), 0);
    EXPECT_EQ(j.manage.size(), 5u);
    EXPECT_EQ(j.manage.back(), 1);
}

TEST_F(bt_task_life, DestroyRemovesCopyRecordAndBackup) {
    auto t = make_local();
    ASSERT_EQ(t->set_subfiles({L"a.mkv"}, UTF8toWSTRING(dir.path() + "/media")), 0);
    t->start({}, true);
    ASSERT_TRUE(std::filesystem::exists(copy()));
    ASSERT_TRUE(std::filesystem::exists(dat()));
    // Written by hand so that a backup surely exists and its removal is really tested.
    bt_test::write_all(dat() + ".bak", "{}");
    // A copy of the list, whose entries share their bit arrays. The size is read again after the
    // task is gone: 40000 bytes touch two pieces, hence 2.
    auto const held = dl.journal->items.back();  // the double keeps the ranges past the task
    EXPECT_EQ(t->destroy(true), 0);
    EXPECT_FALSE(std::filesystem::exists(copy()));
    EXPECT_FALSE(std::filesystem::exists(dat()));
    EXPECT_FALSE(std::filesystem::exists(dat() + ".bak"));
    // destroy also stops the running download; the last manage entry is a 1.
    EXPECT_EQ(dl.journal->manage.back(), 1);
    t.reset();
    EXPECT_EQ(dl.journal->deleted, 1);
    EXPECT_EQ(held[0].bits->size(), 2);  // still readable after the task is gone
    std::string buf(10, '\0');
    EXPECT_EQ(fio::read(hash, buf.data(), 0, 10, false), -1);  // storage forgot the task
}

TEST_F(bt_task_life, QueryTimesPlayStatusAndPlayUrl) {
    auto t = make_local();
    // Full progress gives 0, whatever the other values are, even with the second argument at 0.
    EXPECT_EQ(t->get_required_dl_time(1000, 0, 1282, 5), 0u);
    EXPECT_EQ(t->get_required_dl_time(10, 1000, 1281, 5000), 5u);
    // Differs from the call above in the state alone: 1281 gives 5, while 1282 gives the largest
    // 32-bit value, which stands for no estimate. A zero second argument ends the same way instead
    // of in a division by zero.
    EXPECT_EQ(t->get_required_dl_time(10, 1000, 1282, 5000), 0xFFFFFFFFu);
    EXPECT_EQ(t->get_required_dl_time(10, 0, 1281, 5000), 0xFFFFFFFFu);

    libvelmora::global_info::get_instance()->set_web_server_http_port(8123);
    std::wstring const prefix = L"http://127.0.0.1:8123/play?infohash=" + hash40() + L"&file_name=";
    // The name is encoded as a form value: a space becomes "+" and each slash "%2F", so the "//"
    // between folders survives the trip through the URL.
    EXPECT_EQ(t->get_play_url(L"Season 1//ep.mkv"), prefix + L"Season+1%2F%2Fep.mkv");
    // Wide characters are turned into UTF-8 first and then escaped byte by byte, so U+00E9 becomes
    // C3 A9.
    EXPECT_EQ(t->get_play_url(L"\u00e9.mkv"), prefix + L"%C3%A9.mkv");

    ASSERT_EQ(t->set_subfiles({L"a.mkv", L"sub//b.srt"}, UTF8toWSTRING(dir.path() + "/media")), 0);
    // Players are counted, not flagged: two starts and one end leave a.mkv playing. The end for
    // sub//b.srt, which had no start, must not be taken off that count.
    t->set_play_status(L"a.mkv", true);
    t->set_play_status(L"a.mkv", true);
    t->set_play_status(L"a.mkv", false);
    t->set_play_status(L"sub//b.srt", false);
    libvelmora::msg_pipe::task_info info;
    t->get_info(info);
    EXPECT_TRUE(info.is_playing);
    // The id is the one storage derives from the task's hash and the index of the file, 0 for
    // a.mkv.
    EXPECT_EQ(info.file_list.front().file_id, fio::get_file_header_hash(hash, 0));
    EXPECT_EQ(info.file_list.front().play_url, prefix + L"a.mkv");
    EXPECT_EQ(info.name, "Top");
    EXPECT_EQ(info.torrent_status, 1);
}

TEST_F(bt_task_life, PlayerReadOutsideTheSubFileIsRefusedBeforeTheScheduler) {
    auto t = make_local();
    ASSERT_EQ(t->set_subfiles({L"a.mkv", L"sub//b.srt"}, UTF8toWSTRING(dir.path() + "/media")), 0);
    t->start({}, true);
    std::string buf(100, '\0');
    struct row {
        std::wstring name;
        std::uint64_t offset;
        std::uint32_t length;
    };
    // a.mkv has 40000 bytes. The first row starts right at the end, and the second ends one byte
    // past it, at 40001. In the third, 2^64 - 6 + 10 wraps round to 4, so a plain check of offset
    // + length against the size would let it through.
    for (auto const& r : std::vector<row>{{L"a.mkv", 40000, 1},
                                          {L"a.mkv", 39990, 11},
                                          {L"a.mkv", ~std::uint64_t(0) - 5, 10},
                                          {L"unknown", 0, 10}})
        EXPECT_EQ(t->read_buffer(r.name, r.offset, r.length, buf.data()), -1);
    // A refused read must not move the download position, so the scheduler has heard nothing yet.
    EXPECT_TRUE(dl.journal->begin_idx.empty());
    // Nothing has been downloaded, so the result is left unchecked; what counts is that a read
    // within the file does reach the scheduler.
    t->read_buffer(L"sub//b.srt", 100, 10, buf.data());
    EXPECT_EQ(dl.journal->begin_idx, std::vector<std::uint32_t>{1});  // (40000 + 100) / 32768
}

}  // namespace
