// FILE_LIST bytes: round trips of real lists, the exact encoding, and a decoder that takes
// its one shape and reads everything else as no list.
#include "Corbelle/store/FileListCodec.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace corbelle {
namespace {

using namespace std::string_literals;

// Lists of file entries go through encode to bytes and back through decode, and the tests compare
// the result with the list they began with or with exact JSON text. The codec works on an array of
// objects with up to four known keys, where a value is text, an integer or a real and an absent
// field has no key. Encoding repairs values that JSON cannot hold, while decoding is strict and
// returns no list at all for input outside that shape.
FileListEntry file(FileListValue name, FileListValue size, FileListValue url, FileListValue id) {
    return FileListEntry{std::move(name), std::move(size), std::move(url), std::move(id)};
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(FileListCodec, RoundTripsLists) {
    FileList big;
    // The 64-bit counter matters for the shift below: the last size is 9999 << 30 =
    // 10736344498176, far beyond 32 bits.
    for (std::int64_t i = 0; i < 10000; ++i)
        big.push_back(file("file_" + std::to_string(i) + ".mkv", i << 30,
                           "http://127.0.0.1:9909/play?infohash=AB&file_name=" + std::to_string(i),
                           std::to_string(i)));
    // This is 1099511627777, too large for 32 bits but exact in a double, so the same number can
    // be listed once as an integer and once as a real.
    const std::int64_t twoPow40Plus1 = (std::int64_t{1} << 40) + 1;
    // The edge cases cover the empty list, both ends of the 64-bit range, the smallest positive
    // double (5e-324), a whole-number real, control characters, and entries with some or all
    // fields absent.
    const std::vector<FileList> lists = {
        {},
        big,
        {file("big.iso", twoPow40Plus1, "", "0"), file("big.iso", static_cast<double>(twoPow40Plus1), "", "1")},
        {file("电影 第01集.mkv", std::int64_t{1}, "http://h/play?file_name=%E7%94%B5", "7"),
         file("Ünïcödé ☃ 😀.txt", 2.5, "", "")},
        {file("quote \" backslash \\ slash / tab \t nl \n nul "s + '\0' + " ctl \x1f"s, std::int64_t{0}, "", ""),
         file("", -1.0, "", ""), file("x", std::numeric_limits<std::int64_t>::min(), "", ""),
         file("y", std::numeric_limits<std::int64_t>::max(), "", ""), file("z", 1e300, "", ""),
         file("w", 5e-324, "", ""), file("v", 5.0, "", "")},
        {FileListEntry{}, FileListEntry{std::nullopt, std::int64_t{3}, std::nullopt, std::nullopt}},
    };
    for (const FileList& list : lists) {
        const auto bytes = FileListCodec::encode(list);
        const auto back = FileListCodec::decode(bytes);
        // Only the first 200 bytes go into a failure message, since the list of 10000 files would
        // flood the output.
        ASSERT_TRUE(back.has_value()) << text(bytes).substr(0, 200);
        EXPECT_EQ(*back, list) << text(bytes).substr(0, 200);
    }
}

TEST(FileListCodec, WritesCompactJsonWithRealsKeptReal) {
    EXPECT_EQ(text(FileListCodec::encode({})), "[]");
    // The keys come in a fixed order, name, size, url, id, with no spaces between tokens.
    EXPECT_EQ(text(FileListCodec::encode({file("a", std::int64_t{1099511627777}, "u", "3")})),
              R"([{"file_name":"a","file_size":1099511627777,"play_url":"u","file_id":"3"}])");
    // Absent fields leave out their keys instead of writing null, which the decoder would reject.
    // The .0 is what makes 5 read back as a real and not as an integer.
    EXPECT_EQ(text(FileListCodec::encode({FileListEntry{std::nullopt, 5.0, std::nullopt, std::nullopt}})),
              R"([{"file_size":5.0}])");
    EXPECT_EQ(text(FileListCodec::encode({FileListEntry{"\x01\"", std::nullopt, std::nullopt, std::nullopt}})),
              R"([{"file_name":"\u0001\""}])");
}

TEST(FileListCodec, TextThatIsNotUtf8AndNonFiniteRealsBecomeValidJson) {
    const FileList list = {FileListEntry{"ok\xff\xc3(end"s, std::numeric_limits<double>::quiet_NaN(),
                                         "\xed\xa0\x80"s, std::numeric_limits<double>::infinity()}};
    const auto back = FileListCodec::decode(FileListCodec::encode(list));
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 1u);
    // The byte ff can never occur in UTF-8, and c3 needs a continuation byte but is followed by a
    // parenthesis. Each bad byte becomes one U+FFFD, and the parenthesis is kept.
    EXPECT_EQ((*back)[0].file_name, FileListValue("ok\xEF\xBF\xBD\xEF\xBF\xBD(end"s));
    // JSON has no NaN or infinity, so both are written as zero and stay reals.
    EXPECT_EQ((*back)[0].file_size, FileListValue(0.0));
    // These three bytes would spell a surrogate, which UTF-8 forbids; each byte is replaced on its
    // own, giving three U+FFFD.
    EXPECT_EQ((*back)[0].play_url, FileListValue("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"s));
    EXPECT_EQ((*back)[0].file_id, FileListValue(0.0));
}

TEST(FileListCodec, ReadsOtherWritersWithinTheShape) {
    const auto list = FileListCodec::decode(
        " \r\n\t[ { \"file_id\" : \"9\" , \"file_name\" : \"\\u00e9\\ud83d\\ude00\\/\" } , {} ] \n"s);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    // The two escapes form one surrogate pair: d83d gives 3d << 10 = f400, de00 adds 200, and with
    // 10000 the sum is 1f600, the emoji.
    EXPECT_EQ((*list)[0].file_name, FileListValue("é😀/"s));
    EXPECT_EQ((*list)[0].file_id, FileListValue("9"s));
    EXPECT_FALSE((*list)[0].file_size.has_value());
    EXPECT_EQ((*list)[1], FileListEntry{});
    // A number without a fraction or exponent is an integer, so -0 becomes plain integer 0 and
    // loses its sign.
    EXPECT_EQ(FileListCodec::decode(R"([{"file_size":-0}])"s)->at(0).file_size, FileListValue(std::int64_t{0}));
    // An exponent alone makes a number real, so 1E2 is 100.0 and not integer 100.
    EXPECT_EQ(FileListCodec::decode(R"([{"file_size":1E2}])"s)->at(0).file_size, FileListValue(100.0));
}

TEST(FileListCodec, AnythingElseReadsAsNoList) {
    // One fault anywhere rejects the whole input; no partial list comes back. Integers one step
    // outside the 64-bit range, such as 9223372036854775808, are refused instead of being turned
    // into reals, and 1e999 is refused because it overflows a double. Entries with a NUL are built
    // as std::string so that the bytes after it are kept.
    const std::string rejected[] = {
        "",
        " ",
        "{}",
        "null",
        "[",
        "[{}",
        "[{},]",
        "[,{}]",
        "[{}] x",
        "[{}][]",
        "\xEF\xBB\xBF[]",                        // byte-order mark
        R"([1])",
        R"([[]])",
        R"(["file_name"])",
        R"([{"other":"x"}])",
        R"([{"FILE_NAME":"x"}])",
        R"([{"file_nam\u0065":"x"}])",           // keys are spelled without escapes
        R"([{"file_name":"a","file_name":"b"}])", // duplicate key
        R"([{"file_name":null}])",
        R"([{"file_name":true}])",
        R"([{"file_name":["x"]}])",
        R"([{"file_name":{"a":1}}])",
        R"([{"file_name":"x",}])",
        R"([{"file_name" "x"}])",
        R"([{file_name:"x"}])",
        R"([{'file_name':'x'}])",
        R"([{"file_size":01}])",
        R"([{"file_size":+1}])",
        R"([{"file_size":1.}])",
        R"([{"file_size":.5}])",
        R"([{"file_size":1e}])",
        R"([{"file_size":-}])",
        R"([{"file_size":NaN}])",
        R"([{"file_size":Infinity}])",
        R"([{"file_size":1e999}])",
        R"([{"file_size":9223372036854775808}])",
        R"([{"file_size":-9223372036854775809}])",
        R"([{"file_name":"\x"}])",
        R"([{"file_name":"\u12"}])",
        R"([{"file_name":"\ud800"}])",
        R"([{"file_name":"\udc00"}])",
        R"([{"file_name":"\ud800\u0041"}])",
        "[{\"file_name\":\"tab\tinside\"}]",
        "[{\"file_name\":\"nul"s + '\0' + "inside\"}]",
        "[{\"file_name\":\"\xff\"}]",
        "[{\"file_name\":\"\xc0\xaf\"}]",         // overlong
        "[{\"file_name\":\"\xed\xa0\x80\"}]",     // surrogate in UTF-8
        "[{\"file_name\":\"\xf4\x90\x80\x80\"}]", // above U+10FFFF
        "[{\"file_name\":\"\xe4\xb8\"}]",         // cut short
        "[{\"file_name\":\"unterminated}]",
        "[{\"file_name\":\"x\"}" + std::string(1000, ' '),
    };
    for (const std::string& bytes : rejected) EXPECT_FALSE(FileListCodec::decode(bytes).has_value()) << bytes;
}

} // namespace
} // namespace corbelle
