// The play item's defaults and the reading of its full path as a file path.
#include "ui/player/BaseItem.hpp"

#include <gtest/gtest.h>

namespace platform::ui::player {
namespace {

TEST(BaseItem, NewItemHasStatusZeroAndNoTextField) {
    const auto item = std::make_shared<BaseItem>();
    EXPECT_EQ(item->status, 0);
    for (const auto* field : {&item->full_path, &item->save_path, &item->file_name, &item->file_Id,
                              &item->play_url, &item->size, &item->insert_date, &item->insert_time,
                              &item->infoHash})
        EXPECT_FALSE(field->has_value());
}

TEST(BaseItem, FullPathReadsAsFilePath) {
    const struct {
        const char* fullPath;
        const char* path;
    } cases[] = {
        {"/home/u/Movies/a b.mp4", "/home/u/Movies/a b.mp4"},          // plain path unchanged
        {"/home/u/100%25.mp4", "/home/u/100%25.mp4"},                  // no decoding without the scheme
        {"file:///home/u/Movies/a%20b.mp4", "/home/u/Movies/a b.mp4"},  // scheme dropped, %20 decoded
        {"file:///tmp/%E7%94%B5%E5%BD%B1.mkv", "/tmp/\xE7\x94\xB5\xE5\xBD\xB1.mkv"},  // UTF-8 bytes
        {"file:///tmp/a%2Fb%2fc", "/tmp/a/b/c"},                       // either hex case
        {"file:///tmp/50%.mp4", "/tmp/50%.mp4"},                       // lone "%" kept
        {"file:///tmp/x%4", "/tmp/x%4"},                               // cut escape kept
        {"file:///tmp/x%zz", "/tmp/x%zz"},                             // not hexadecimal
        {"file://", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(filePathFromFullPath(c.fullPath), c.path) << c.fullPath;
}

}  // namespace
}  // namespace platform::ui::player

// The player's strict reading: a lone "%" or bytes that are no UTF-8 fail as a whole.
TEST(BaseItem, PercentDecodedIsStrict) {
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"file:///tmp/a%20b.mp4", "file:///tmp/a b.mp4"},
        {"/plain/path.mkv", "/plain/path.mkv"},
        {"%E4%B8%AD.mp4", "\xE4\xB8\xAD.mp4"},
        {"100%.mp4", std::nullopt},
        {"a%2", std::nullopt},
        {"a%zz", std::nullopt},
        {"%FF.mp4", std::nullopt},          // not UTF-8
        {"%C0%AF", std::nullopt},           // overlong "/"
        {"%ED%A0%80", std::nullopt},        // a surrogate
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ui::player::percentDecoded(c.text), c.decoded) << c.text;
}
