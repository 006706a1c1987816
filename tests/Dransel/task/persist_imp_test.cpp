// The task record model: new and loaded records, members, sub-files and their shared
// piece bit arrays, and what reaches the record file.
#include "libvelmora/task/persist_imp.hpp"

#include "support/LineRecorder.hpp"
#include "libvelmora/task/persist_op.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "support/TempDir.hpp"

#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sys/stat.h>

namespace task = libvelmora::task;
namespace utility = libvelmora::utility;
namespace fs = std::filesystem;
using libvelmora::logger::testing::line_recorder;

namespace {

constexpr int kTaskModule = 11;
// A sub-file and the record itself use the same state numbers. One sub-file in kRunning is enough
// to make the whole record kRunning, whatever "state" the file holds.
constexpr std::int32_t kRunning = 1281;
constexpr std::int32_t kStopped = 1282;

// The bit count is given on its own and not worked out from len, so a test can build an array that
// does not fit its range. Copies of the result share one bit array through the shared_ptr: a test
// that keeps its copy after set_subfiles sees the marks the record makes, and can set bits behind
// the record's back.
task::sub_file_info sub_file(std::uint32_t index, std::wstring name, std::uint64_t offset,
                             std::uint64_t len, int bits, std::int32_t state = kStopped) {
    task::sub_file_info f;
    f.index = index;
    f.name = std::move(name);
    f.offset = offset;
    f.len = len;
    f.state = state;
    f.bits = std::make_shared<utility::bitfield>(bits);
    return f;
}

// The record file parsed, for looking at what reached the disk.
task::persist_op on_disk(std::string const& path) {
    // A separate persist_op reads the file afresh, so a check sees what was written and not what
    // the record object under test holds in memory.
    task::persist_op op;
    op.set_file_path(path);
    op.read();
    return op;
}

// Lists the top-level members only. Poco keeps them sorted by name unless told to preserve
// insertion order, so callers compare with a sorted list.
std::vector<std::string> member_names(std::string const& path) {
    Poco::JSON::Object const object = static_cast<Poco::JSON::Object>(on_disk(path));
    std::vector<std::string> names;
    object.getNames(names);
    return names;
}

// Each test gets a fresh fixture and so its own folder. dir must stay declared before path, and
// path before wpath, because each is initialised from the one above it.
class task_record_model : public ::testing::Test {
protected:
    support::TempDir dir;
    std::string const path = dir.file("C12FE1C06BBA254A9DC9F519B335AA7C1367A88A.dat");
    std::wstring const wpath = utility::string2wstring(path);

    // The constructor already writes the record and its backup copy, so a test can look at the
    // files as soon as this returns. Creation that fails throws persist_error.
    std::unique_ptr<task::persist_imp> make_new(std::int32_t type = 4) {
        return std::make_unique<task::persist_imp>(type, L"http://h/x.torrent", L"", wpath, L"", kStopped, 0,
                                                   "", L"");
    }
    // The one-argument constructor reads an existing record and throws persist_error when there is
    // none. It shares nothing in memory with a record made earlier, so what it returns can only
    // have come from the files.
    std::unique_ptr<task::persist_imp> load() { return std::make_unique<task::persist_imp>(wpath); }
    // A saved record with this text in both files.
    void save(std::string const& text) {
        // Both files get the text because a load can fall back to the backup copy: one left by an
        // earlier write could otherwise stand in for a damaged text under test.
        support::writeFile(path, text);
        support::writeFile(path + ".bak", text);
    }
};

}  // namespace

TEST_F(task_record_model, BareNewRecordHoldsStateTypeAndUrlOnly) {
    auto record = make_new(5);
    EXPECT_EQ(member_names(path), (std::vector<std::string>{"state", "type", "url"}));
    // The empty hash, media folder, source name and backup address and the zero source type are
    // left out of the file instead of being stored as empty values; the getters below give zero or
    // empty for what is absent.
    EXPECT_EQ(support::readFile(path), "{\"state\":1282,\"type\":5,\"url\":\"http://h/x.torrent\"}");
    EXPECT_EQ(support::readFile(path + ".bak"), support::readFile(path));
    EXPECT_EQ(record->get_dat_full_name(), wpath);
    EXPECT_EQ(record->get_piece_size(), 0u);
    EXPECT_EQ(record->get_task_size(), 0u);
    EXPECT_EQ(record->get_s_type(), 0);
    EXPECT_EQ(record->get_s_name(), "");
    EXPECT_EQ(record->get_file_name(), "");
    EXPECT_EQ(record->get_download_progress(), 0u);
}

TEST_F(task_record_model, MembersRoundTripThroughTheFile) {
    // Accented and Chinese characters check the conversion between the wide strings in memory and
    // the UTF-8 text in the file.
    std::wstring const url = L"magnet:?xt=urn:btih:C12F&dn=\u00e9t\u00e9 \u4e2d";
    {
        task::persist_imp record(5, url, L"C12FE1C06BBA254A9DC9F519B335AA7C1367A88A", wpath,
                                 L"/media/\u00e9", kStopped, 3, "source \xE4\xB8\xAD", L"http://backup/");
        record.set_piece_size(262144);
        // The largest unsigned 64-bit value: a trip through a signed integer or a double would
        // change it.
        record.set_task_size(18446744073709551615ull);
        record.set_file_name("name.bin");
        // The state given here survives the load because this record has no sub-files; with
        // sub-files, loading works the state out from theirs.
        record.set_state(kRunning);
    }
    auto record = load();
    EXPECT_EQ(record->get_task_type(), 5);
    EXPECT_EQ(record->get_url(), url);
    EXPECT_EQ(record->get_hash(), L"C12FE1C06BBA254A9DC9F519B335AA7C1367A88A");
    EXPECT_EQ(record->get_media_dir(), L"/media/\u00e9");
    EXPECT_EQ(record->get_s_type(), 3);
    EXPECT_EQ(record->get_s_name(), "source \xE4\xB8\xAD");
    EXPECT_EQ(record->get_backup_url(), L"http://backup/");
    EXPECT_EQ(record->get_piece_size(), 262144u);
    EXPECT_EQ(record->get_task_size(), 18446744073709551615ull);
    EXPECT_EQ(record->get_file_name(), "name.bin");
    EXPECT_EQ(record->get_state(), kRunning);

    // Every setter writes at once.
    record->set_task_type(10);
    record->set_media_dir(L"/m");
    record->set_url(L"u");
    record->set_hash(L"h");
    record->set_backup_url(L"b");
    // The record is still alive here, so the text must have been written by the setters themselves
    // and not by a destructor.
    EXPECT_EQ(on_disk(path).to_string(),
              "{\"b_url\":\"b\",\"file_name\":\"name.bin\",\"hash\":\"h\",\"m_path\":\"/m\",\"piece\":262144,"
              "\"s_name\":\"source \xE4\xB8\xAD\",\"s_type\":3,\"size\":18446744073709551615,\"state\":1281,"
              "\"type\":10,\"url\":\"u\"}");
}

TEST_F(task_record_model, StateDefaultsTo1282) {
    // A missing state, a zero and a value of the wrong type all fall back to the default. Other
    // numbers are kept, as 1283 is in the loading test below.
    for (std::string const text : {"{}", "{\"state\":0}", "{\"state\":\"x\"}"}) {
        save(text);
        EXPECT_EQ(load()->get_state(), kStopped) << text;
    }
}

TEST_F(task_record_model, CreationAndLoadingFailuresThrowAndLog) {
    // The parent folders do not exist and the constructor does not make them, so the very first
    // write fails.
    std::wstring const nowhere = utility::string2wstring(dir.file("missing/folder/x.dat"));
    line_recorder log;
    EXPECT_THROW(task::persist_imp(4, L"u", L"", nowhere, L"", kStopped, 0, "", L""), task::persist_error);
    EXPECT_TRUE(log.has_line(kTaskModule, "dat create fail|meta_path=" + dir.file("missing/folder/x.dat") + "|"));

    // The braces matter: with round brackets this statement would declare a variable named wpath
    // instead of loading a record. The load must also come before anything creates a file at this
    // path.
    EXPECT_THROW(task::persist_imp{wpath}, task::persist_error);
    EXPECT_TRUE(log.has_line(kTaskModule, "dat read fail|meta_path=" + path + "|"));

    // A source name that is not UTF-8 could not be stored as received: no record.
    EXPECT_THROW(task::persist_imp(4, L"u", L"", wpath, L"", kStopped, 1, "bad \xFF name", L""),
                 task::persist_error);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(task_record_model, DamagedSubFileEntriesAreDropped) {
    // Entries 0 and 10 are the ones that survive. Entry 8 claims 9 bits, which need two bytes, but
    // "FF" holds one; entry 9 claims 2147483647 bits, about 256 MiB, against the same single byte,
    // so the claimed size has to be checked against the text. Entry 10 has no len or offset and
    // uses lower-case hex, and neither is a reason to drop it.
    save("{\"files\":["
         "{\"bf\":\"80\",\"bits\":1,\"index\":0,\"len\":5,\"name\":\"good\",\"offset\":0,\"state\":1282},"
         "{\"bits\":1,\"index\":1,\"len\":5,\"name\":\"no bf\",\"offset\":5},"
         "{\"bf\":\"80\",\"bits\":1,\"index\":2,\"len\":5,\"offset\":10},"
         "{\"bf\":\"\",\"bits\":1,\"index\":3,\"name\":\"empty bf\"},"
         "{\"bf\":\"80\",\"bits\":0,\"index\":4,\"name\":\"zero bits\"},"
         "{\"bf\":\"80\",\"bits\":-3,\"index\":5,\"name\":\"negative bits\"},"
         "{\"bf\":\"8\",\"bits\":1,\"index\":6,\"name\":\"odd bf\"},"
         "{\"bf\":\"ZZ\",\"bits\":1,\"index\":7,\"name\":\"not hex\"},"
         "{\"bf\":\"FF\",\"bits\":9,\"index\":8,\"name\":\"short bf\"},"
         "{\"bf\":\"FF\",\"bits\":2147483647,\"index\":9,\"name\":\"huge bits\"},"
         "{\"bf\":\"ffff\",\"bits\":9,\"index\":10,\"name\":\"lower hex, long bf\",\"state\":1281}"
         "],\"state\":1282}");
    auto record = load();
    std::vector<libvelmora::file_io::subfile_info> files;
    record->get_subfile_list(files);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, L"good");
    EXPECT_EQ(files[1].name, L"lower hex, long bf");
    EXPECT_EQ(files[1].bitfield.size(), 9);
    // "ffff" gives 16 set bits for a sub-file of 9. If the 7 spare bits stayed set, the count
    // would be 16 and progress would come out too high.
    EXPECT_EQ(files[1].bitfield.count(), 9) << "trailing bits past 9 are cleared";
    // The stored state was 1282, but the surviving entry 10 is running, so the record is too.
    EXPECT_EQ(record->get_state(), kRunning);

    // "files" that is not an array of objects: no sub-files at all.
    save("{\"files\":[{\"bf\":\"80\",\"bits\":1,\"name\":\"a\"},7]}");
    files.clear();
    // The well-formed entry "a" is lost as well: an element that is not an object voids the whole
    // array, while a damaged object is dropped alone.
    load()->get_subfile_list(files);
    EXPECT_TRUE(files.empty());
}

TEST_F(task_record_model, LoadingRecomputesAndRewritesTheState) {
    save("{\"files\":["
         "{\"bf\":\"00\",\"bits\":2,\"index\":0,\"len\":5,\"name\":\"a\",\"offset\":0,\"state\":1282},"
         "{\"bf\":\"00\",\"bits\":2,\"index\":1,\"len\":5,\"name\":\"b\",\"offset\":5,\"state\":1281}"
         "],\"state\":1282,\"type\":4}");
    // Sub-file b is running while the record says stopped. The load corrects the state in memory
    // and writes it back to the record file and its backup copy.
    auto record = load();
    EXPECT_EQ(record->get_state(), kRunning);
    EXPECT_EQ(on_disk(path).get<std::int32_t>("state"), kRunning);
    EXPECT_EQ(on_disk(path + ".bak").get<std::int32_t>("state"), kRunning);

    // A state that needs no change is not written again; a record read from its backup
    // copy is, which makes its record file again.
    std::string const whole = support::readFile(path);
    // A write puts a new file in place of the old one, which changes the inode number, so an equal
    // st_ino shows that the load did not write even the same text again.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    record = load();
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Only the record file is cut short. The backup copy still holds the text saved in whole, so
    // the load takes that and writes the record file anew.
    support::writeFile(path, "{\"files\":");
    record = load();
    EXPECT_EQ(support::readFile(path), whole);

    // Without sub-files the load writes nothing.
    save("{\"state\":1283}");
    // With the backup copy gone, a write during the load would show by bringing it back.
    fs::remove(path + ".bak");
    EXPECT_EQ(load()->get_state(), 1283);
    EXPECT_FALSE(fs::exists(path + ".bak"));
}

TEST_F(task_record_model, WritePieceMarksRunningSubFilesThatCoverThePiece) {
    auto record = make_new();
    // 2,500,000 bytes with 256 KiB pieces: pieces 0 to 9.
    record->set_subfiles({sub_file(0, L"a", 0, 2500000, 10, kRunning)});
    EXPECT_EQ(record->write_piece(262144, 9), 0);
    {
        task::sub_file_info info;
        ASSERT_EQ(record->get_subfile_info_by_filename(L"a", info), 0);
        EXPECT_TRUE(info.bits->get_bit(9));
        EXPECT_EQ(info.bits->count(), 1);
    }
    // Bits are stored from the high end of each byte. Bit 9 is the second bit of the second byte,
    // 0100 0000, so the ten bits read 00 40.
    EXPECT_NE(support::readFile(path).find("\"bf\":\"0040\""), std::string::npos);

    // Piece 10 lies past the sub-file: nothing changes and nothing is written.
    fs::remove(path);
    // Both files are removed so that a write of any kind would show as a file that exists again. A
    // piece outside the range, even -1, still returns 0.
    fs::remove(path + ".bak");
    EXPECT_EQ(record->write_piece(262144, 10), 0);
    EXPECT_EQ(record->write_piece(262144, -1), 0);
    EXPECT_FALSE(fs::exists(path));

    // A stopped sub-file is never marked.
    record->set_subfiles({sub_file(0, L"s", 0, 2500000, 10, kStopped)});
    fs::remove(path);
    record->write_piece(262144, 3);
    EXPECT_FALSE(fs::exists(path));
    // The progress confirms that the stopped sub-file's array was left alone in memory too, not
    // just on disk.
    EXPECT_EQ(record->get_download_progress(), 0u);
}

TEST_F(task_record_model, PieceBoundaries) {
    auto record = make_new();
    std::uint32_t const P = 262144;
    // a ends exactly where piece 2 begins; b starts there.
    auto a = sub_file(0, L"a", 0, 2 * P, 2, kRunning);
    // Bit 0 of a sub-file stands for the piece its first byte lies in, not for piece 0 of the
    // task. b starts at 524288, which is 2 * P, so piece 2 is its bit 0.
    auto b = sub_file(1, L"b", 2 * P, 100, 1, kRunning);
    record->set_subfiles({a, b});
    record->write_piece(P, 2);
    EXPECT_EQ(a.bits->count(), 0) << "the piece that begins at the boundary is the second's only";
    EXPECT_TRUE(b.bits->get_bit(0));

    // c ends inside piece 1, d starts inside it: both hold piece 1.
    auto c = sub_file(0, L"c", 0, 300000, 2, kRunning);
    // d runs from byte 300000 to 799999, which is pieces 1 to 3, hence three bits. Piece 1 is
    // therefore bit 1 of c but bit 0 of d.
    auto d = sub_file(1, L"d", 300000, 500000, 3, kRunning);
    record->set_subfiles({c, d});
    record->write_piece(P, 1);
    EXPECT_TRUE(c.bits->get_bit(1));
    EXPECT_TRUE(d.bits->get_bit(0));
    // One bit in each array and no more: the neighbours, pieces 0, 2 and 3, stay unmarked.
    EXPECT_EQ(c.bits->count() + d.bits->count(), 2);

    // An empty sub-file covers the piece at its offset only; an array shorter than the
    // range it claims is never written past its end.
    auto empty = sub_file(0, L"e", 3 * P, 0, 1, kRunning);
    // The length spans pieces 0 to 9 but the array has two bits, so pieces 3 and 9 pass the range
    // check and must be stopped by the array's own size.
    auto short_bits = sub_file(1, L"f", 0, 10 * P, 2, kRunning);
    record->set_subfiles({empty, short_bits});
    record->write_piece(P, 3);
    record->write_piece(P, 9);
    EXPECT_TRUE(empty.bits->get_bit(0));
    EXPECT_EQ(short_bits.bits->count(), 0);
}

TEST_F(task_record_model, NineBitsRoundTripAs8080) {
    auto record = make_new();
    auto f = sub_file(3, L"nine", 0, 9, 9, kRunning);
    f.bits->set_bit(0);
    // Bit 8 is the first bit of the second byte, so bits 0 and 8 give 1000 0000 twice, 80 80.
    // Reading bits from the low end would give 01 01.
    f.bits->set_bit(8);
    record->set_subfiles({f});
    std::vector<task::persist_op> files;
    ASSERT_TRUE(on_disk(path).get("files", files));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].to_string(),
              "{\"bf\":\"8080\",\"bits\":9,\"index\":3,\"len\":9,\"name\":\"nine\",\"offset\":0,\"state\":1281}");
    // The first record is dropped so that the bits checked below come from the file alone.
    record.reset();
    task::sub_file_info info;
    ASSERT_EQ(load()->get_subfile_info_by_filename(L"nine", info), 0);
    ASSERT_EQ(info.bits->size(), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(info.bits->get_bit(i), i == 0 || i == 8) << i;

    // Ten pieces all present: FFC0.
    auto ten = sub_file(0, L"ten", 0, 10, 10, kRunning);
    // Ten set bits fill the first byte and the top two bits of the second, 1111 1111 1100 0000, so
    // the six unused bits are stored as zeros.
    for (int i = 0; i < 10; ++i) ten.bits->set_bit(i);
    load()->set_subfiles({ten});
    EXPECT_NE(support::readFile(path).find("\"bf\":\"FFC0\",\"bits\":10"), std::string::npos);
}

TEST_F(task_record_model, ProgressAndMissingSize) {
    auto record = make_new();
    record->set_piece_size(1000);
    auto a = sub_file(0, L"a", 0, 3000, 3);
    a.bits->set_bit(1);
    record->set_subfiles({a});
    // Progress is in thousandths and rounded down: 1 of 3 pieces gives 1 * 1000 / 3 = 333. The
    // missing size is the pieces not yet held times the piece size, here 2 * 1000.
    EXPECT_EQ(record->get_download_progress(), 333u);
    EXPECT_EQ(record->get_undownload_size(), 2000u);
    auto b = sub_file(1, L"b", 3000, 1000, 1);
    b.bits->set_bit(0);
    record->set_subfiles({a, b});
    // Bits are summed over the sub-files before dividing: 2 of 4 pieces give 500. Averaging 333
    // and 1000 would give another figure. The sub-files are stopped and still count.
    EXPECT_EQ(record->get_download_progress(), 500u);
    EXPECT_EQ(record->get_undownload_size(), 2000u);
    // Only an empty file chosen: it holds no piece, so nothing is left to fetch and the
    // task is whole (it stayed at 0 for ever).
    auto empty = sub_file(2, L"empty", 4000, 0, 0, kRunning);
    record->set_subfiles({empty});
    // There are no bits at all here, so the share cannot be had by dividing; a task with nothing
    // to fetch counts as complete.
    EXPECT_EQ(record->get_download_progress(), 1000u);
    EXPECT_EQ(record->get_undownload_size(), 0u);
    // As a torrent's files come, an empty file with the one bit of the piece at its
    // offset: that bit says nothing of it, alone or beside other files.
    auto empty_with_bit = sub_file(3, L"empty too", 4000, 0, 1, kRunning);
    record->set_subfiles({empty_with_bit});
    EXPECT_EQ(record->get_download_progress(), 1000u);
    EXPECT_EQ(record->get_undownload_size(), 0u);
    record->set_subfiles({a, empty_with_bit});
    // If the empty file's clear bit counted, this would be 1 of 4 pieces, 250, with 3000 bytes
    // missing.
    EXPECT_EQ(record->get_download_progress(), 333u);
    EXPECT_EQ(record->get_undownload_size(), 2000u);
}

TEST_F(task_record_model, ResetBitfield) {
    auto record = make_new();
    auto a = sub_file(0, L"a", 0, 10, 2);
    auto b = sub_file(1, L"b", 10, 10, 2);
    auto c = sub_file(2, L"c", 20, 10, 2);
    // The arrays are shared with the record, so this refills them in its memory without a call to
    // it and without a write.
    auto fill = [&] {
        for (auto* f : {&a, &b, &c}) f->bits->set_bit(0);
    };
    fill();
    record->set_subfiles({a, b, c});

    // The list names the sub-files that still have their data, by index; the bits of the others
    // are cleared.
    EXPECT_EQ(record->reset_bitfield({0, 1, 2}), 0) << "every sub-file still has data";
    EXPECT_EQ(a.bits->count() + b.bits->count() + c.bits->count(), 3);

    // The result is a code and not a count: 0 when nothing was cleared, 1 when some sub-files
    // were, 2 when all were. Three sub-files are cleared further down and the answer is still 2.
    EXPECT_EQ(record->reset_bitfield({0, 2}), 1);
    EXPECT_EQ(b.bits->count(), 0);
    EXPECT_EQ(a.bits->count(), 1);
    EXPECT_NE(support::readFile(path).find("\"bf\":\"00\",\"bits\":2,\"index\":1"), std::string::npos);

    // b is again missing from the list but has no bits left, so the call has nothing to clear and
    // reports 0.
    EXPECT_EQ(record->reset_bitfield({0, 2}), 0) << "nothing left to clear";

    fill();
    EXPECT_EQ(record->reset_bitfield({}), 2);
    EXPECT_EQ(a.bits->count() + b.bits->count() + c.bits->count(), 0);

    fill();
    // Index 7 belongs to no sub-file, so it protects none and the call acts as with an empty list.
    EXPECT_EQ(record->reset_bitfield({7}), 2) << "every sub-file cleared";
}

TEST_F(task_record_model, FileStatus) {
    auto record = make_new();
    // No sub-files and an empty list: the given state is the record's.
    EXPECT_EQ(record->set_file_status({}, kRunning), 0);
    EXPECT_EQ(on_disk(path).get<std::int32_t>("state"), kRunning);
    EXPECT_EQ(record->set_file_status({}, kStopped), 0);
    EXPECT_EQ(record->get_state(), kStopped);

    // The first and third sub-files share the name "a", which shows below that a name reaches only
    // the first match.
    record->set_subfiles({sub_file(0, L"a", 0, 1, 1), sub_file(1, L"b", 1, 1, 1), sub_file(2, L"a", 2, 1, 1)});
    // An unknown name makes the result -1 but does not undo or stop the rest: b is set to running.
    EXPECT_EQ(record->set_file_status({L"b", L"nope"}, kRunning), -1) << "the others still apply";
    EXPECT_EQ(record->get_state(), kRunning);
    std::vector<libvelmora::downloader::download_info> info;
    record->get_download_info(info);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0].state, kStopped);
    EXPECT_EQ(info[1].state, kRunning);

    EXPECT_EQ(record->set_file_status({L"a"}, kRunning), 0);
    info.clear();
    record->get_download_info(info);
    EXPECT_EQ(info[0].state, kRunning);
    EXPECT_EQ(info[2].state, kStopped) << "only the first sub-file of a name";

    // Once there are sub-files, an empty list means every one of them, including the second "a"
    // that no name could reach.
    EXPECT_EQ(record->set_file_status({}, kStopped), 0);
    EXPECT_EQ(record->get_state(), kStopped);
    std::vector<task::persist_op> files;
    ASSERT_TRUE(on_disk(path).get("files", files));
    for (auto const& f : files) EXPECT_EQ(f.get<std::int32_t>("state"), kStopped);
    EXPECT_EQ(on_disk(path).get<std::int32_t>("state"), kStopped);
}

TEST_F(task_record_model, LookupsByName) {
    auto record = make_new();
    // The names differ only in case, so a lookup that ignored case would return the wrong offset
    // or size.
    record->set_subfiles({sub_file(4, L"dir//A", 100, 50, 1), sub_file(5, L"dir//a", 150, 60, 1)});
    EXPECT_EQ(record->get_offset_by_filename(L"dir//a"), 150u);
    EXPECT_EQ(record->get_size_by_filename(L"dir//A"), 50u);
    EXPECT_EQ(record->get_offset_by_filename(L"missing"), 0u);
    // A miss gives the largest 64-bit value, since 0 is a valid size for an empty sub-file. The
    // offset lookup answers a miss with 0, which the first sub-file may have as well.
    EXPECT_EQ(record->get_size_by_filename(L"missing"), ~std::uint64_t{0});
    EXPECT_EQ(record->get_size_by_filename(L"dir//"), ~std::uint64_t{0}) << "whole names only";
    task::sub_file_info info;
    // A marker value, to show that a failed lookup leaves the caller's struct as it was.
    info.index = 99;
    EXPECT_EQ(record->get_subfile_info_by_filename(L"DIR//A", info), -1);
    EXPECT_EQ(info.index, 99u);

    // The question is whether the given names cover every sub-file of the record: unknown extra
    // names do no harm, one sub-file left out makes it false.
    EXPECT_TRUE(record->contain_all_sub_files({L"dir//a", L"dir//A"}));
    EXPECT_TRUE(record->contain_all_sub_files({L"x", L"dir//a", L"dir//A"}));
    EXPECT_FALSE(record->contain_all_sub_files({L"dir//a"}));
    EXPECT_FALSE(record->contain_all_sub_files({L"dir//a", L"x"}));
}

TEST_F(task_record_model, SubFileListsAndSharedArrays) {
    auto record = make_new();
    auto a = sub_file(0, L"a", 0, 10, 4, kRunning);
    record->set_subfiles({a});

    std::vector<libvelmora::file_io::subfile_info> storage;
    record->get_subfile_list(storage);
    ASSERT_EQ(storage.size(), 1u);
    EXPECT_EQ(storage[0].length, 10u);
    storage[0].bitfield.set_bit(1);   // a copy: the record does not see it
    EXPECT_EQ(a.bits->count(), 0);

    std::vector<libvelmora::downloader::download_info> ranges;
    record->get_download_info(ranges);
    ASSERT_EQ(ranges.size(), 1u);
    // With a piece size of 1 the piece number equals the byte offset, so piece 2 is bit 2 of this
    // sub-file at offset 0.
    record->write_piece(1, 2);
    EXPECT_TRUE(ranges[0].bits->get_bit(2)) << "the scheduler sees the live array";

    task::sub_file_info found;
    ASSERT_EQ(record->get_subfile_info_by_filename(L"a", found), 0);
    // This compares pointers: the lookup hands out the record's own array, not an equal copy.
    EXPECT_EQ(found.bits, a.bits);

    // Removing the sub-file clears its bits; every holder's array stays valid (ASan).
    a.bits.reset();
    // With the test's other two handles gone, ranges[0] is the one left outside the record.
    // Deleting the sub-file must clear the array in place and leave it at its size for that
    // holder.
    found.bits.reset();
    EXPECT_EQ(record->delete_sub_files({L"a"}), 0);
    EXPECT_EQ(ranges[0].bits->size(), 4);
    EXPECT_EQ(ranges[0].bits->count(), 0);
    // A new set of sub-files brings arrays of its own; the array handed out earlier is neither
    // resized nor reused.
    record->set_subfiles({sub_file(1, L"b", 0, 1, 1)});
    EXPECT_EQ(ranges[0].bits->size(), 4);
}

// Removing every sub-file must not let the old ones come back at the next load.
TEST_F(task_record_model, DeletingEverySubFileEmptiesFilesOnDisk) {
    auto record = make_new();
    record->set_subfiles({sub_file(0, L"a", 0, 1, 1), sub_file(1, L"b", 1, 1, 1)});
    // The unknown "zz" makes the result -1, yet "a" is removed and the file rewritten.
    EXPECT_EQ(record->delete_sub_files({L"a", L"zz"}), -1);
    std::vector<task::persist_op> files;
    ASSERT_TRUE(on_disk(path).get("files", files));
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(record->delete_sub_files({L"b"}), 0);
    files.clear();
    // "files" must be present as an empty array. Had the write skipped an empty list, the old
    // entry for b would still be on disk and return with the next load.
    ASSERT_TRUE(on_disk(path).get("files", files));
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(record->contain_all_sub_files({}));

    std::vector<libvelmora::file_io::subfile_info> loaded;
    load()->get_subfile_list(loaded);
    EXPECT_TRUE(loaded.empty());

    // An empty set_subfiles writes nothing and leaves "files" as it was.
    auto again = load();
    again->set_subfiles({sub_file(0, L"c", 0, 1, 1)});
    std::string const before = support::readFile(path);
    again->set_subfiles({});
    EXPECT_EQ(support::readFile(path), before);
}

TEST_F(task_record_model, RandomSubFileSetsReloadEqual) {
    // A fixed seed keeps the random sequence the same from run to run, so a failure can be
    // repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 25; ++round) {
        std::vector<task::sub_file_info> files;
        int const count = 1 + static_cast<int>(rng() % 40);
        std::uint64_t offset = 0;
        for (int i = 0; i < count; ++i) {
            // 1 to 70 bits reach from a single partly used byte to nine bytes, with whole-byte
            // sizes such as 8 and 64 in between.
            int const bits = 1 + static_cast<int>(rng() % 70);
            std::wstring name = L"d" + std::to_wstring(round) + L"//f" + std::to_wstring(i);
            // The last character lies outside the 16-bit range and takes four bytes in UTF-8, a
            // case the shorter characters do not cover.
            if (rng() % 3 == 0) name += L" \u00e9\u4e2d\U0001F600";
            std::uint64_t const len = rng() % 5000000;
            auto f = sub_file(static_cast<std::uint32_t>(rng() % 100000), name, offset, len, bits,
                              rng() % 2 ? kRunning : kStopped);
            for (int b = 0; b < bits; ++b)
                if (rng() % 2) f.bits->set_bit(b);
            offset += len;
            files.push_back(f);
        }
        auto record = make_new();
        record->set_piece_size(16384);
        record->set_subfiles(files);
        record.reset();

        auto loaded = load();
        std::vector<libvelmora::downloader::download_info> ranges;
        loaded->get_download_info(ranges);
        ASSERT_EQ(ranges.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(ranges[i].index, static_cast<std::int32_t>(files[i].index));
            EXPECT_EQ(ranges[i].state, files[i].state);
            EXPECT_EQ(ranges[i].offset, files[i].offset);
            EXPECT_EQ(ranges[i].len, files[i].len);
            ASSERT_EQ(ranges[i].bits->size(), files[i].bits->size());
            // Whole bytes are compared, so the unused bits at the end of the last byte must match
            // too, not just the bits in use.
            EXPECT_EQ(std::string(ranges[i].bits->data(), ranges[i].bits->num_bytes()),
                      std::string(files[i].bits->data(), files[i].bits->num_bytes()));
            task::sub_file_info info;
            ASSERT_EQ(loaded->get_subfile_info_by_filename(files[i].name, info), 0);
        }
        std::uint32_t set = 0, total = 0;
        for (auto const& f : files) {
            set += static_cast<std::uint32_t>(f.bits->count());
            total += static_cast<std::uint32_t>(f.bits->size());
        }
        // The division rounds down as in the record. At most 40 * 70 bits times 1000 is 2,800,000,
        // which fits in 32 bits.
        EXPECT_EQ(loaded->get_download_progress(), set * 1000 / total);
        // Both files go, so no round can load a record or backup copy left by the one before.
        fs::remove(path);
        fs::remove(path + ".bak");
    }
}

TEST_F(task_record_model, FileNameThatIsNotUtf8KeepsTheOldRecord) {
    auto record = make_new(2);
    record->set_file_name("old.bin");
    std::string const before = support::readFile(path);
    // The byte FF never occurs in UTF-8. The constructor refuses such a source name by throwing;
    // this setter keeps the old value and does not throw.
    record->set_file_name("bad\xFF.bin");
    EXPECT_EQ(support::readFile(path), before);
    // The name in memory must go back to the old one as well: if the bad one stayed, each later
    // write would meet it again and fail.
    EXPECT_EQ(record->get_file_name(), "old.bin");
    record->set_task_size(5);   // later writes still work
    EXPECT_EQ(load()->get_task_size(), 5u);
}

TEST_F(task_record_model, DelPersistFileRemovesBoth) {
    auto record = make_new();
    EXPECT_EQ(record->del_persistFile(), 0);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".bak"));
    // Files that are already gone count as success, so the call can be repeated.
    EXPECT_EQ(record->del_persistFile(), 0);
}

// A name piece storage claimed on disk (the sub-file's own was taken) is kept with the
// sub-file and comes back on loading; a sub-file on its own name stores exactly the
// seven members of before.
TEST_F(task_record_model, same_name_DiskNameStoredOnlyWhenItDiffers) {
    auto record = make_new();
    record->set_subfiles({sub_file(0, L"content.bin", 0, 9, 1, kRunning), sub_file(1, L"b", 9, 9, 1, kRunning)});
    std::string const before = support::readFile(path);
    // An empty map changes nothing: no empty disk_name member may appear in the file.
    record->set_disk_names({});
    EXPECT_EQ(support::readFile(path), before);
    record->set_disk_names({{0, L"content.1.bin"}});
    std::vector<task::persist_op> files;
    ASSERT_TRUE(on_disk(path).get("files", files));
    ASSERT_EQ(files.size(), 2u);
    // Key 0 picked the first sub-file, which keeps its own name beside the one on disk; lookups by
    // name are not affected by the claimed one.
    EXPECT_EQ(files[0].to_string(), "{\"bf\":\"00\",\"bits\":1,\"disk_name\":\"content.1.bin\",\"index\":0,\"len\":9,"
                                    "\"name\":\"content.bin\",\"offset\":0,\"state\":1281}");
    EXPECT_EQ(files[1].to_string(),
              "{\"bf\":\"00\",\"bits\":1,\"index\":1,\"len\":9,\"name\":\"b\",\"offset\":9,\"state\":1281}");
    record.reset();
    std::vector<libvelmora::file_io::subfile_info> list;
    load()->get_subfile_list(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].disk_name, L"content.1.bin");
    // A sub-file stored without the member loads with an empty disk_name, which stands for being
    // on its own name.
    EXPECT_EQ(list[1].disk_name, L"");
}
