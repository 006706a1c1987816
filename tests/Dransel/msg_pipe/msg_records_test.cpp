// The query records' initial values and copies.
#include "libvelmora/msg_pipe_records/msg_records.hpp"

#include <gtest/gtest.h>

namespace {

using namespace libvelmora::msg_pipe;

TEST(MsgRecords, NewFileEntryHasNoEstimateAndNoError) {
    file_info file;
    // The estimate starts at the largest 32-bit value and not at zero, so an entry nobody has
    // filled in cannot be read as having no time left.
    EXPECT_EQ(file.file_required_download_time, 0xFFFFFFFFu);
    EXPECT_EQ(file.file_last_error, 0);
    EXPECT_EQ(file.file_size, 0u);
    EXPECT_TRUE(file.file_name.empty());
    EXPECT_TRUE(file.play_url.empty());
    EXPECT_TRUE(file.file_id.empty());
}

TEST(MsgRecords, TaskEntryCopiesItsFileListDeeply) {
    task_info info;
    info.infohash = std::string(20, '\x01');
    info.file_list.emplace_back();
    info.file_list.back().file_name = L"a.bin";
    task_info copy = info;
    // Renaming the file in the copy is the actual probe: if the two lists shared entries, info
    // would read b.bin as well.
    copy.file_list.back().file_name = L"b.bin";
    EXPECT_EQ(info.file_list.back().file_name, L"a.bin");
    EXPECT_EQ(copy.infohash, info.infohash);
}

}  // namespace
