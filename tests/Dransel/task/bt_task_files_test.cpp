// How a BitTorrent task derives its sub-files from a torrent: names (top folder
// dropped, "//" between folders), piece bit array sizes at piece boundaries, pad files
// left out but counted, hostile path elements kept under the media folder, and peer
// reads beyond 4 GiB of content. The torrents are written by hand so that piece
// lengths, pad files and odd paths can be chosen freely.
#include "libvelmora/task/bt_task.hpp"

#include "bt_downloader_double.hpp"
#include "bt_torrent_fixture.hpp"
#include "libvelmora/file_io/file_fragment.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/task/bt_task_factory.hpp"
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "support/TempDir.hpp"
#include "support/task_peer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using libvelmora::task::task_peer;

namespace {

namespace task = libvelmora::task;
namespace utility = libvelmora::utility;
using utility::UTF8toWSTRING;
using utility::WSTRINGtoUTF8;

// Bencodes a string as byte count, colon, bytes, so "sub" becomes "3:sub". Because the count comes
// from size(), a string with a NUL inside goes out whole.
std::string bstr(std::string const& s) { return std::to_string(s.size()) + ":" + s; }

struct file_entry {
    std::vector<std::string> path;
    std::uint64_t length;
    // Written into the torrent as attr "p". The length of such an entry still counts towards the
    // total, so it shifts the offsets of the files behind it.
    bool pad = false;
};

// A multi-file torrent named "Top" with zeroed piece hashes.
std::string make_torrent_bytes(std::vector<file_entry> const& files, std::uint32_t piece_len) {
    std::uint64_t total = 0;
    std::string list = "l";
    // Inside each dictionary the keys are written in sorted order, as bencoding demands: attr,
    // length, path here, and files, name, piece length, pieces in the info dictionary below.
    for (auto const& f : files) {
        list += "d";
        if (f.pad) list += "4:attr1:p";
        list += "6:lengthi" + std::to_string(f.length) + "e4:pathl";
        for (auto const& p : f.path) list += bstr(p);
        list += "ee";
        total += f.length;
    }
    list += "e";
    // Rounds up so that a short last piece gets its hash too: 49157 bytes in pieces of 16384 give
    // 65540 / 16384 = 4 pieces, hence 80 hash bytes.
    std::uint64_t const pieces = (total + piece_len - 1) / piece_len;
    return "d4:infod5:files" + list + "4:name3:Top12:piece lengthi" + std::to_string(piece_len) + "e6:pieces" +
           bstr(std::string(std::size_t(pieces * 20), '\0')) + "ee";
}

class bt_task_files : public ::testing::Test {
protected:
    // Takes a torrent's bytes to a task with its file list: write the file, parse it for the info
    // hash, build a record around both, let the factory make the task, then hand it the torrent.
    std::unique_ptr<task::bt_task> load(std::string const& torrent) {
        std::string const path = dir.path() + "/t.torrent";
        bt_test::write_all(path, torrent);
        utility::torrent_info const t(UTF8toWSTRING(path));
        EXPECT_TRUE(t.is_valid());
        // Kept in the fixture because TearDown and the storage calls of the tests name the task by
        // this raw hash.
        hash = t.info_hash().to_string();
        auto* record = new task::persist_imp(10, UTF8toWSTRING(path), utility::id2wstring(hash),
                                             UTF8toWSTRING(dir.path() + "/r.dat"), L"", 1282, 0, "", L"");
        std::unique_ptr<task::bt_task> task(
            static_cast<task::bt_task*>(task::bt_task_factory::instance()->create_task(record)));
        EXPECT_EQ(task->set_torrent(UTF8toWSTRING(path), true), 0);
        return task;
    }
    // Runs after the test body's task is gone but before dir and dl are destroyed. The hash is
    // still empty if load did not get as far as reading it.
    void TearDown() override {
        if (!hash.empty()) libvelmora::file_io::remove(hash, false);
    }

    support::TempDir dir;
    bt_test::scoped_downloader_double dl;
    std::string hash;
};

TEST_F(bt_task_files, NamesBitsAndPadFiles) {
    // Offsets: a 0, sub/b 16384, c 16385, pad 46385, empty 49152, d 49152.
    auto t = load(make_torrent_bytes({{{"a"}, 16384},
                                      {{"sub", "b"}, 1},
                                      {{"c"}, 30000},
                                      {{".pad", "2767"}, 2767, true},
                                      {{"empty"}, 0},
                                      {{"d"}, 5}},
                                     16384));
    // The index is the position in the torrent with pad files counted, so "empty" has 4 although
    // it is fourth in the list. Bits are the pieces a file touches: c covers bytes 16385 to 46384,
    // pieces 1 and 2, hence 2. An empty file still gets one bit.
    struct expected {
        std::wstring name;
        std::uint32_t index;
        std::uint64_t offset;
        int bits;
    };
    std::vector<expected> const want{{L"a", 0, 0, 1},         {L"sub//b", 1, 16384, 1}, {L"c", 2, 16385, 2},
                                     {L"empty", 4, 49152, 1}, {L"d", 5, 49152, 1}};
    auto const& files = task_peer::get_torrent_files(*t);
    // Must stop the test on a mismatch, since the loop indexes both lists by the same i.
    ASSERT_EQ(files.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(WSTRINGtoUTF8(want[i].name));
        EXPECT_EQ(files[i].name, want[i].name);
        EXPECT_EQ(files[i].index, want[i].index);
        EXPECT_EQ(files[i].offset, want[i].offset);
        EXPECT_EQ(files[i].bits->size(), want[i].bits);
        EXPECT_EQ(files[i].state, 1282);
    }
    // A name without a folder comes back unchanged; with folders the first element is dropped and
    // the rest joined by "//".
    EXPECT_EQ(task::bt_task::get_subfile_name(L"x.mkv"), L"x.mkv");
    EXPECT_EQ(task::bt_task::get_subfile_name(L"Top/a/b.mkv"), L"a//b.mkv");
    // 16384 + 1 + 30000 + 2767 + 0 + 5: the pad file is missing from the list but not from the
    // size.
    EXPECT_EQ(t->get_task_size(), 49157u);
}

TEST_F(bt_task_files, HostilePathElementsStayUnderTheMediaFolder) {
    // In turn: climbing out by "..", an element with a leading slash, an empty first element, and
    // a NUL inside a name. The NUL case needs the explicit length 4, as a plain literal would end
    // at "n".
    auto t = load(make_torrent_bytes({{{"..", "..", "etc", "passwd"}, 10},
                                      {{"/abs", "x"}, 10},
                                      {{"", "y"}, 10},
                                      {{std::string("n\0ul", 4)}, 10},
                                      {{"ok"}, 10}},
                                     16384));
    // Resolved the same way as the full paths below, because lexically_relative compares text and
    // a symlink in the temporary path would spoil the result. The weak form accepts a folder that
    // does not exist yet.
    std::filesystem::path const media = std::filesystem::weakly_canonical(dir.path() + "/media");
    std::vector<std::wstring> names;
    for (auto const& f : task_peer::get_torrent_files(*t)) {
        std::string const name = WSTRINGtoUTF8(f.name);
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name.front(), '/');
        EXPECT_EQ(name.find('\0'), std::string::npos);
        // Joining with an absolute right side discards media altogether, so a name that kept its
        // leading slash would show up here as a path outside the folder.
        std::filesystem::path const full = std::filesystem::weakly_canonical(media / std::filesystem::path(name));
        auto const rel = full.lexically_relative(media);
        EXPECT_FALSE(rel.empty());
        // A path outside media yields a relative path that begins with "..", such as
        // "../etc/passwd".
        EXPECT_NE(rel.begin()->string(), "..");
        names.push_back(f.name);
    }
    // Odd paths are renamed rather than dropped: all five files remain selectable.
    EXPECT_EQ(names.size(), 5u);
    // Choosing them all writes nothing outside the media folder.
    ASSERT_EQ(t->set_subfiles(names, UTF8toWSTRING(media.string())), 0);
    EXPECT_EQ(t->start({}, true), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/etc"));
}

TEST_F(bt_task_files, PeerReadBeyondFourGibibytes) {
    // 5 GiB in pieces of 1 MiB makes 5120 pieces, with offsets in the upper part that do not fit
    // 32 bits.
    std::uint64_t const big = 5ull << 30;
    auto t = load(make_torrent_bytes({{{"big.bin"}, big}}, 1u << 20));
    std::string const media = dir.path() + "/media";
    ASSERT_EQ(t->set_subfiles({L"big.bin"}, UTF8toWSTRING(media)), 0);
    ASSERT_EQ(t->start({}, true), 0);
    // A sparse file with a marker just past 4 GiB + 1 MiB, under the name an unfinished
    // sub-file has in storage.
    std::string const file = media + "/big.bin" + WSTRINGtoUTF8(libvelmora::file_io::file_fragment::temp_suffix);
    // 4296015972. Cut to 32 bits this would be 1048676, which lies in the hole of the sparse file
    // and reads as zeroes, so a lost high part cannot pass for the marker.
    std::uint64_t const at = (4ull << 30) + (1u << 20) + 100;
    std::filesystem::create_directories(media);
    {
        // Tries "r+b" first to keep a file that is already there; "w+b" creates one but would
        // empty an existing file.
        FILE* f = std::fopen(file.c_str(), "r+b");
        if (f == nullptr) f = std::fopen(file.c_str(), "w+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, off_t(at), SEEK_SET), 0);
        std::fwrite("marker", 1, 6, f);
        // Extends the file to its full 5 GiB without writing the gap. The marker may still sit in
        // the stdio buffer; fclose puts it at its own offset, below the new end.
        ASSERT_EQ(ftruncate(fileno(f), off_t(big)), 0);
        std::fclose(f);
    }
    // 4296015972 >> 20 = 4097, and the low 20 bits leave offset 100 inside that piece for the read
    // below.
    std::uint32_t const piece = std::uint32_t(at >> 20);
    // Storage serves a piece from disk once the record holds it as verified.
    t->on_downloaded(piece);
    // Comes after on_downloaded, so the record already holds piece 4097 when the media file is
    // loaded.
    t->load_media_file();
    libvelmora::file_io::close(hash);
    char buf[6] = {};
    ASSERT_EQ(t->read_piece(buf, piece, std::uint32_t(at & 0xFFFFF), 6), 0);
    EXPECT_EQ(std::string(buf, 6), "marker");
}

}  // namespace
