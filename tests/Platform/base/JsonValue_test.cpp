// The typed JSON value: its text form reads back with the same types, and the reader
// refuses anything outside the grammar.
#include "base/JsonValue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using platform::JsonValue;

// Checks JsonValue from both sides: what it writes must parse back to an equal value of the same
// type, and what it parses must follow the JSON grammar. Integers and doubles are distinct types
// throughout, so the text has to carry the difference. isWritable is the gate before write,
// turning down values whose text could not be read back, and the reader applies the same kMaxDepth
// limit to nesting.
TEST(JsonValue, TextFormReadsBackWithTheSameTypesAndValues) {
    const JsonValue values[] = {
        nullptr,
        true,
        false,
        2,
        2.0,
        1,
        -0.0,
        0.1,
        1e21,
        5e-324,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::uint64_t>::max(), // beyond int64: a double
        "",
        "quote \" backslash \\ slash / controls \x01\x1f\t\n",
        std::string("embedded\0nul", 12),
        "Grüße, 東京, \xF0\x9F\x98\x80",
        JsonValue::Array{},
        JsonValue::Object{},
        JsonValue::Array{1, 1.0, true, "1", nullptr, JsonValue::Array{JsonValue::Object{{"k", 2}}}},
        JsonValue::Object{{"b", 2.5}, {"a", JsonValue::Array{false}}, {"ключ", "значение"}},
    };
    for (const JsonValue& v : values) {
        ASSERT_TRUE(v.isWritable());
        const std::string text = v.write();
        auto back = JsonValue::parse(text);
        ASSERT_TRUE(back.has_value()) << text;
        // The ASSERT above ends the test on a failed parse, so dereferencing the optional is valid
        // from here on.
        EXPECT_EQ(back->type(), v.type()) << text;
        EXPECT_EQ(*back, v) << text;
    }
    EXPECT_NE(JsonValue(2), JsonValue(2.0));
    EXPECT_NE(JsonValue(true), JsonValue(1));
    EXPECT_EQ(JsonValue(2.0).write(), "2.0");
    // Doubles compare -0.0 equal to 0.0, so the round trip above would not notice a lost sign; the
    // sign bit has to be looked at directly.
    EXPECT_TRUE(std::signbit(*JsonValue::parse(JsonValue(-0.0).write())->doubleValue()));
    EXPECT_EQ(JsonValue(std::numeric_limits<std::uint64_t>::max()).type(), JsonValue::Type::Double);
}

TEST(JsonValue, ReaderAcceptsOnlyTheGrammar) {
    struct Row {
        std::string text;
        std::optional<JsonValue> expected;
    };
    // An array nested exactly kMaxDepth deep is the last one accepted; deepBad adds a single level
    // and must fail.
    const std::string deepOk = std::string(JsonValue::kMaxDepth, '[') + std::string(JsonValue::kMaxDepth, ']');
    const std::string deepBad = "[" + deepOk + "]";
    // Accepted rows also fix the resulting type: 2.5e1 reads as the double 25.0, -0 as the integer
    // 0, and 2^64, too big for int64, as a double. A repeated key keeps its last value. A number
    // beyond the range of double, such as 1e400, is refused and does not become infinity.
    const Row rows[] = {
        {" {\"a\" : [1 , 2.5e1,-0] }\r\n", JsonValue::Object{{"a", JsonValue::Array{1, 25.0, 0}}}},
        {"18446744073709551616", 18446744073709551616.0},
        {"\"\\ud83d\\ude00\\u00e9\\/\"", "\xF0\x9F\x98\x80\xC3\xA9/"},
        {"{\"k\":1,\"k\":2}", JsonValue::Object{{"k", 2}}},
        {"", std::nullopt},
        {"{", std::nullopt},
        {"[1,]", std::nullopt},
        {"{\"a\":1,}", std::nullopt},
        {"01", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"+1", std::nullopt},
        {"1e", std::nullopt},
        {"1e400", std::nullopt},
        {"NaN", std::nullopt},
        {"tru", std::nullopt},
        {"{} x", std::nullopt},
        {"{a:1}", std::nullopt},
        {"\"raw\x01control\"", std::nullopt},
        {"\"bad \xFF byte\"", std::nullopt},
        {"\"overlong \xC0\xAF\"", std::nullopt},
        {"\"encoded surrogate \xED\xA0\x80\"", std::nullopt},
        {"\"\\ud800 alone\"", std::nullopt},
        {"\"\\udc00\"", std::nullopt},
        {"\"\\x41\"", std::nullopt},
        {"\"unterminated", std::nullopt},
        {deepBad, std::nullopt},
    };
    for (const Row& row : rows) {
        auto parsed = JsonValue::parse(row.text);
        EXPECT_EQ(parsed.has_value(), row.expected.has_value()) << row.text.substr(0, 40);
        if (parsed && row.expected) {
            EXPECT_EQ(*parsed, *row.expected) << row.text;
        }
    }
    EXPECT_TRUE(JsonValue::parse(deepOk).has_value());
}

TEST(JsonValue, ValuesWithoutAFaithfulTextFormAreNotWritable) {
    JsonValue deep = JsonValue::Array{};
    // Counting starts at 1 because the empty array is already one level. With a limit of 3 the
    // loop would wrap twice and end at three levels, right on the limit.
    for (int i = 1; i < JsonValue::kMaxDepth; ++i) {
        JsonValue::Array outer;
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    EXPECT_TRUE(deep.isWritable());
    EXPECT_FALSE(JsonValue(JsonValue::Array{deep}).isWritable());
    EXPECT_FALSE(JsonValue(std::nan("")).isWritable());
    EXPECT_FALSE(JsonValue(JsonValue::Array{1, std::numeric_limits<double>::infinity()}).isWritable());
    EXPECT_FALSE(JsonValue("\xFF").isWritable());
    // Keys are checked like string values: C3 opens a two-byte sequence that never ends, so one
    // such key makes the whole object unwritable.
    EXPECT_FALSE(JsonValue(JsonValue::Object{{"\xC3", 1}}).isWritable());
}
