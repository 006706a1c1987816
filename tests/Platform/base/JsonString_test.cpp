// The shared JSON string writer: the exact bytes of each escape, both digit cases, bad
// UTF-8 reported and replaced, and the same bytes into either kind of buffer.
#include "base/JsonString.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;
using platform::JsonHexCase;

// Pins down the exact bytes the JSON string writer produces and the UTF-8 rules behind them.
// Tables of input and expected literal run through appendJsonString, whose result tells whether
// the input was well-formed UTF-8, while the output is a complete quoted literal either way. The
// helpers must share that idea of validity: isValidUtf8 has to reject the texts the writer
// reports, and utf8SequenceLength gives 0 wherever no well-formed sequence starts.
TEST(JsonString, EscapesExactlyQuoteBackslashAndControlCharacters) {
    struct Row {
        std::string text;
        std::string lower; // literal with lower-case hex digits
        std::string upper; // literal with upper-case hex digits
    };
    const Row rows[] = {
        {"", R"("")", R"("")"},
        {"plain text", R"("plain text")", R"("plain text")"},
        {"\" \\ / \x7F", "\"\\\" \\\\ / \x7F\"", "\"\\\" \\\\ / \x7F\""},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
        {"\0\x01\x0B\x1A\x1F"s, R"("\u0000\u0001\u000b\u001a\u001f")", R"("\u0000\u0001\u000B\u001A\u001F")"},
        {"caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x98\x80\"",
         "\"caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x98\x80\""},
        {"a\n\xC3\xA9\x1F\"z", "\"a\\n\xC3\xA9\\u001f\\\"z\"", "\"a\\n\xC3\xA9\\u001F\\\"z\""},
    };
    for (const Row& row : rows) {
        std::string lower = "prefix:";
        std::string upper;
        EXPECT_TRUE(platform::appendJsonString(lower, row.text));
        EXPECT_TRUE(platform::appendJsonString(upper, row.text, JsonHexCase::Upper));
        EXPECT_EQ(lower, "prefix:" + row.lower) << "appends, never replaces";
        EXPECT_EQ(upper, row.upper);
    }
}

TEST(JsonString, EachByteThatIsNotUtf8BecomesOneReplacementAndIsReported) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Row {
        std::string text;
        std::string literal;
    };
    // Replacement goes byte by byte, not once per broken sequence. In F4 90 80 80 the lead byte
    // fails, then 90, 80 and 80 fail as continuation bytes without a lead, so four bytes give four
    // replacements.
    const Row rows[] = {
        {"ok\xFF", "\"ok" + fffd + "\""},
        {"\xC3(", "\"" + fffd + "(\""},                            // cut short by an ASCII byte
        {"\xC0\xAF", "\"" + fffd + fffd + "\""},                   // overlong '/'
        {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},        // encoded surrogate
        {"\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""}, // above U+10FFFF
        {"\xE6\x9D", "\"" + fffd + fffd + "\""},                   // cut short by the end
        {"\x80\n\xC3\xA9", "\"" + fffd + "\\n\xC3\xA9\""},         // escapes go on after it
    };
    for (const Row& row : rows) {
        std::string out;
        EXPECT_FALSE(platform::appendJsonString(out, row.text));
        EXPECT_EQ(out, row.literal);
        EXPECT_FALSE(platform::isValidUtf8(row.text));
    }
}

TEST(JsonString, BothBuffersGetTheSameBytes) {
    const std::string texts[] = {"", "a\"b\\c\x01\xC3\xA9\xFF\xF0\x9F\x98\x80"s, "\0\x1F\x7F"s};
    for (const std::string& text : texts) {
        for (const JsonHexCase hexCase : {JsonHexCase::Lower, JsonHexCase::Upper}) {
            std::string s;
            std::vector<std::uint8_t> v{'x'};
            const bool fromString = platform::appendJsonString(s, text, hexCase);
            EXPECT_EQ(platform::appendJsonString(v, text, hexCase), fromString);
            // The vector began with one 'x' and the string began empty, so equality here also
            // proves that the vector form keeps what the buffer already held.
            EXPECT_EQ(std::string(v.begin(), v.end()), "x" + s);
        }
    }
}

TEST(JsonString, SequenceLengthFollowsTheWellFormedTable) {
    struct Row {
        std::string bytes;
        std::size_t length;
    };
    const Row rows[] = {
        {"A", 1},           {"\x7F", 1},           {"\x80", 0},           {"\xC1\xBF", 0},
        {"\xC2\x80", 2},    {"\xDF\xBF", 2},       {"\xC2\x7F", 0},       {"\xE0\x9F\x80", 0},
        {"\xE0\xA0\x80", 3}, {"\xED\x9F\xBF", 3},  {"\xED\xA0\x80", 0},   {"\xEF\xBF\xBF", 3},
        {"\xEF\xBF\xC0", 0}, {"\xF0\x8F\xBF\xBF", 0}, {"\xF0\x90\x80\x80", 4}, {"\xF4\x8F\xBF\xBF", 4},
        {"\xF4\x90\x80\x80", 0}, {"\xF5\x80\x80\x80", 0}, {"\xF0\x90\x80", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(platform::utf8SequenceLength(row.bytes, 0), row.length) << testing::PrintToString(row.bytes);
        // No row is empty and none holds more than one sequence, so a text is valid exactly when
        // the length at position 0 covers all of it. A length of 0 therefore has to go with an
        // invalid text.
        EXPECT_EQ(platform::isValidUtf8(row.bytes), row.length == row.bytes.size())
            << testing::PrintToString(row.bytes);
    }
    // The position counts: the same sequence further into the text.
    EXPECT_EQ(platform::utf8SequenceLength("ab\xE6\x9D\xB1", 2), 3u);
    // Only two of the three bytes that E6 calls for are left, so the end of the text must yield 0
    // and not a partial length.
    EXPECT_EQ(platform::utf8SequenceLength("ab\xE6\x9D", 2), 0u);
}
