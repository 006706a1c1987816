// The storage facade: chunked reads from the cache and the sub-files, absent tasks,
// null buffers, and the status word (including the file-error bit of a task whose
// pieces have no hash list to be checked against).
#include "libvelmora/file_io/file_io_interface.hpp"

#include "libvelmora/file_io/cache.hpp"
#include "support/LineRecorder.hpp"

#include "file_io_interface_fixture.hpp"

#include <algorithm>

using namespace file_io_test;

namespace {

class FileIoInterface : public storage_test {};

constexpr int file_module = 20;

std::vector<std::string> lines_starting(libvelmora::logger::testing::line_recorder const& rec,
                                        std::string const& prefix) {
    std::vector<std::string> out;
    for (auto const& [module, text] : rec.lines())
        if (module == file_module && text.rfind(prefix, 0) == 0) out.push_back(text);
    return out;
}

// A read from the middle of piece 0 over three pieces asks the cache for the tail of
// piece 0, all of piece 1 and the head of piece 2, and returns the right bytes.
TEST_F(FileIoInterface, ReadSpanningThreePiecesGoesChunkByChunk) {
    const std::uint32_t P = 32768;
    task_files t(infohash('\x31'), P, {4 * P}, tmp_.path());
    t.load();
    fio::update_free_memory(1ull << 30);
    for (std::uint32_t p = 0; p < 3; ++p) ASSERT_EQ(t.feed_piece(p), 0);

    libvelmora::logger::testing::line_recorder rec;
    std::string out(2 * P, '\0');
    ASSERT_EQ(fio::read(t.ih, out.data(), P / 2, 2 * P, false), 0);
    EXPECT_EQ(out, t.content.substr(P / 2, 2 * P));
    const std::string hex = libvelmora::utility::id2string(t.ih);
    EXPECT_TRUE(rec.has_line(file_module, "Read file Task for player|infohash:" + hex + "|offset:16384|len:65536|"));
    const auto asked = lines_starting(rec, "Read data from cache|");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NE(asked[0].find("piece_idx:0|offset:16384|len:16384|"), std::string::npos) << asked[0];
    EXPECT_NE(asked[1].find("piece_idx:1|offset:0|len:32768|"), std::string::npos) << asked[1];
    EXPECT_NE(asked[2].find("piece_idx:2|offset:0|len:16384|"), std::string::npos) << asked[2];

    // Length 0 reads nothing and answers 0; a chunk in no source fails the read after
    // the earlier chunks were copied.
    rec.clear();
    EXPECT_EQ(fio::read(t.ih, out.data(), 0, 0, false), 0);
    EXPECT_TRUE(lines_starting(rec, "Read data from cache|").empty());
    std::string partial(P + 10, 'x');
    EXPECT_EQ(fio::read(t.ih, partial.data(), 2 * P, P + 10, false), -1);
    EXPECT_EQ(partial.substr(0, P), t.content.substr(2 * P, P));
}

// Pieces verified and written are read back from the sub-files once the cache has
// dropped them.
TEST_F(FileIoInterface, ReadFromSubFilesAfterWriteOut) {
    const std::uint32_t P = 16384;
    task_files t(infohash('\x32'), P, {2 * P + 5, P}, tmp_.path());
    t.load();
    fio::update_free_memory(1ull << 30);
    for (std::uint32_t p = 0; p < t.pieces(); ++p) ASSERT_EQ(t.feed_piece(p), 0);
    fio::cache::instance().do_run();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> verdicts;
    fio::get_checked_piece(t.ih, verdicts);
    EXPECT_EQ(verdicts.size(), t.pieces());
    fio::close(t.ih);   // drops the cached copies and closes the handles
    std::string out(t.total(), '\0');
    ASSERT_EQ(fio::read(t.ih, out.data(), 0, static_cast<std::uint32_t>(t.total()), true), 0);
    EXPECT_EQ(out, t.content);
    EXPECT_EQ(slurp(t.file_path(0)), t.content.substr(0, 2 * P + 5));
    std::vector<std::uint32_t> present;
    EXPECT_EQ(fio::get_exist_files(t.ih, present), 0);
    EXPECT_EQ(present, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(fio::remove(t.ih, true), 0);
    EXPECT_FALSE(exists(t.file_path(0)));
}

TEST_F(FileIoInterface, AbsentTask) {
    const std::string ih = infohash('\x33');
    char buf[64] = {};
    EXPECT_EQ(fio::read(ih, buf, 0, 64, true), -1);
    EXPECT_EQ(fio::write(ih, buf, 0, 0, 64), -2);   // the cache finds no piece size
    std::vector<fio::subfile_info> infos;
    EXPECT_EQ(fio::update_download_info(ih, infos), -1);
    EXPECT_EQ(fio::get_file_header_hash(ih, 0), "");
    EXPECT_EQ(fio::get_status(ih) & ~fio::status_cache_full, 0u);
    std::vector<std::uint32_t> indices{3};
    EXPECT_EQ(fio::get_exist_files(ih, indices), 0);
    EXPECT_EQ(indices, std::vector<std::uint32_t>{3});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> verdicts{{9, 9}};
    fio::get_checked_piece(ih, verdicts);
    EXPECT_EQ(verdicts.size(), 1u);
    fio::close(ih);
    fio::create_zero_size_file(ih);
    fio::set_start_stop_file_list(ih, {L"x"}, true);
    EXPECT_EQ(fio::remove(ih, true), 0);
}

TEST_F(FileIoInterface, NullBuffers) {
    task_files t(infohash('\x34'), 16384, {20000}, tmp_.path());
    t.load();
    libvelmora::logger::testing::line_recorder rec;
    EXPECT_EQ(fio::write(t.ih, nullptr, 0, 0, 16384), -1);
    EXPECT_TRUE(lines_starting(rec, "Write file Task|").empty());
    EXPECT_TRUE(lines_starting(rec, "Write data to cache|").empty());
    EXPECT_EQ(fio::read(t.ih, nullptr, 0, 16, false), -1);
    EXPECT_EQ(lines_starting(rec, "Read file Task for player|").size(), 1u);
    EXPECT_TRUE(lines_starting(rec, "Read data from cache|").empty());
}

// Second load keeps the first layout; zero-size files are created on request.
TEST_F(FileIoInterface, LoadTwiceAndZeroSizeFiles) {
    task_files t(infohash('\x35'), 16384, {20000, 0}, tmp_.path());
    t.load();
    std::vector<fio::subfile_info> other{record(0, 0, 10, 4096, L"task//other")};
    EXPECT_EQ(fio::load(t.ih, other, L"task", wide(t.media_dir), 4096, 10), 0);
    fio::create_zero_size_file(t.ih);
    EXPECT_FALSE(exists(t.media_dir + "/task/other"));
    std::vector<std::uint32_t> present;
    fio::get_exist_files(t.ih, present);
    EXPECT_EQ(present, std::vector<std::uint32_t>{1});
}

// A task whose complete pieces find no hash list keeps getting verdict 2; its status
// carries the file-error bit so the task layer stops it.
TEST_F(FileIoInterface, NoHashListSetsTheFileErrorBit) {
    const std::uint32_t P = 16384;
    task_files t(infohash('\x36'), P, {2 * P}, tmp_.path());
    fio::load(t.ih, t.infos, L"task", wide(t.media_dir), P, t.total());   // no set_sha
    fio::set_start_stop_file_list(t.ih, {}, true);
    fio::update_free_memory(1ull << 30);
    EXPECT_EQ(fio::get_status(t.ih), 0u);
    ASSERT_EQ(t.feed_piece(0), 0);
    fio::cache::instance().do_run();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> verdicts;
    fio::get_checked_piece(t.ih, verdicts);
    EXPECT_EQ(verdicts, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 2}}));
    EXPECT_EQ(fio::get_status(t.ih), fio::status_file_error);

    // Another task with its hash list is unaffected.
    task_files u(infohash('\x37'), P, {P}, tmp_.path() + "/u");
    u.load();
    ASSERT_EQ(u.feed_piece(0), 0);
    fio::cache::instance().do_run();
    EXPECT_EQ(fio::get_status(u.ih), 0u);
}

// The cache-full bit is global: it shows on every task's status, present or absent.
TEST_F(FileIoInterface, CacheFullBit) {
    const std::uint32_t P = 16384;
    task_files t(infohash('\x38'), P, {2 * P}, tmp_.path());
    t.load();
    fio::update_free_memory(5 * P);   // room for one piece
    ASSERT_EQ(t.feed_piece(0), 0);
    EXPECT_EQ(fio::get_status(t.ih), 0u);
    ASSERT_EQ(fio::write(t.ih, t.content.data() + P, 1, 0, 16384), 0);   // first of a piece: cache is not full yet
    EXPECT_EQ(fio::get_status(t.ih), fio::status_cache_full);
    EXPECT_EQ(fio::get_status(infohash('\x39')), fio::status_cache_full);
}

}  // namespace
