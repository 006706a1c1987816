// The two percent-decoders over the same texts: the lenient one keeps what it cannot
// read, the strict one gives nothing for a malformed escape or bytes that are not UTF-8.
#include "Corbelle/common/PercentDecode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(PercentDecode, LenientKeepsMalformedEscapesStrictRefusesThemAndBadUtf8) {
    const struct {
        std::string text;
        std::string lenient;
        std::optional<std::string> strict;
    } cases[] = {
        {"a%20b", "a b", std::string("a b")},
        {"%E4%B8%ad", "\xE4\xB8\xAD", std::string("\xE4\xB8\xAD")},
        {"100%", "100%", std::nullopt},
        {"%4", "%4", std::nullopt},
        {"%41", "A", std::string("A")},
        {"%zz%41", "%zzA", std::nullopt},
        {"%FF", "\xFF", std::nullopt},          // one byte that is no UTF-8
        {"%C0%AF", "\xC0\xAF", std::nullopt},   // an overlong "/"
        {"a%00b", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"", "", std::string()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(corbelle::percentDecode(c.text), c.lenient) << c.text;
        EXPECT_EQ(corbelle::percentDecodeStrict(c.text), c.strict) << c.text;
    }
}
