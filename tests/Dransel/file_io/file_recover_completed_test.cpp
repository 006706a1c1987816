// A sub-file completed under its final name while the task's record still lacks its
// last pieces (the process was killed between the write of the last piece and the
// task's recording of it): the layout built from that record finds the file, hands the
// lacking pieces out as verdicts, and never takes a file that is not this download.
#include "libvelmora/file_io/file.hpp"

#include "layout_fixture.hpp"
#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/file_io/check_sum.hpp"

#include <gtest/gtest.h>

using libvelmora::file_io::cache;
using libvelmora::file_io::check_sum;
using libvelmora::file_io::file;
using namespace file_layout_test;

namespace {

constexpr std::uint32_t piece_100 = 100;
constexpr std::uint64_t length = 250;   // pieces 0, 1 and 2 (50 bytes)

struct file_recover_completed : ::testing::Test {
    support::TempDir tmp;
    std::string const content = random_bytes(length, 7);
    std::string const hashes = piece_hashes(content, piece_100);

    std::string at(std::string const& rel) const { return tmp.path() + "/" + rel; }

    // A layout of one sub-file "f" whose record marks pieces 0 and 1 only.
    std::unique_ptr<file> make(bool with_hashes) {
        auto info = record(0, 0, length, piece_100, L"f");
        info.bitfield.set_bit(0);
        info.bitfield.set_bit(1);
        auto layout = std::make_unique<file>(infohash(), std::vector{info}, L"t", wide(tmp.path()), piece_100, length);
        if (with_hashes) check_sum::instance().add_SHA1(infohash(), shared_bytes(hashes));
        return layout;
    }

    std::vector<cache::checked_piece> verdicts() {
        std::vector<cache::checked_piece> out;
        cache::instance().get_checked_piece(infohash(), out);
        return out;
    }

    void TearDown() override { cache::instance().delete_file_cache(infohash()); }
};

TEST_F(file_recover_completed, OwnCompletedFileIsFoundAndItsLackingPieceReported) {
    support::writeFile(at("f"), content);
    auto layout = make(true);
    std::vector<std::uint32_t> present;
    EXPECT_EQ(layout->get_exist_files(present), 0);
    EXPECT_EQ(present, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(verdicts(), (std::vector<cache::checked_piece>{{2, 0}}));
    EXPECT_EQ(slurp(at("f")), content);
    EXPECT_FALSE(exists(at("f.qv!")));

    // The layout now reads the file under its final name, the lacking piece included.
    std::string piece(50, '\0');
    layout->set_start_stop_file_list({}, true);
    EXPECT_EQ(layout->read(piece.data(), 2, 0, 50), 0);
    EXPECT_EQ(piece, content.substr(200));
    // Asked again, it is present as it is, and nothing is reported twice.
    present.clear();
    layout->get_exist_files(present);
    EXPECT_EQ(present, (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(verdicts().empty());
}

TEST_F(file_recover_completed, AnythingElseStaysMissingAndUntouched) {
    std::string foreign = content;
    foreign[230] ^= 0x5A;   // differs in the lacking piece only
    struct case_ {
        char const* what;
        std::string final_bytes;
        bool with_hashes;
    } const cases[] = {
        {"a foreign file of the same length", foreign, true},
        {"a foreign file of another length", content + "x", true},
        {"no piece hashes to check against", content, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        support::writeFile(at("f"), c.final_bytes);
        auto layout = make(c.with_hashes);
        std::vector<std::uint32_t> present;
        layout->get_exist_files(present);
        EXPECT_TRUE(present.empty());
        EXPECT_TRUE(verdicts().empty());
        EXPECT_EQ(slurp(at("f")), c.final_bytes);
        // Writing goes on into the temporary file, as for any missing sub-file: on
        // completion the other file is moved aside, never written into.
        layout->set_start_stop_file_list({}, true);
        bool flush = false;
        EXPECT_EQ(layout->write(content.data() + 200, 200, 50, flush), 0);
        EXPECT_EQ(slurp(at("f.1")), c.final_bytes);
        layout.reset();
        check_sum::instance().delete_SHA1(infohash());
        for (char const* name : {"f", "f.1", "f.qv!"}) ::unlink(at(name).c_str());
    }
}

TEST_F(file_recover_completed, TemporaryFilePresentNeedsNoRecovery) {
    support::writeFile(at("f.qv!"), content.substr(0, 200));
    support::writeFile(at("f"), content);
    auto layout = make(true);
    std::vector<std::uint32_t> present;
    layout->get_exist_files(present);
    EXPECT_EQ(present, (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(verdicts().empty());
    EXPECT_EQ(slurp(at("f.qv!")), content.substr(0, 200));
}

}  // namespace
