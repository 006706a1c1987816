// The XML tokenizer over a table of small documents: each case lists the tokens in
// order as "kind:name[=value]".
#include "libvelmora/upnp/xml_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace upnp = libvelmora::upnp;

namespace {

// Each document in a table is fed to upnp::xml_parse, whose callback turns every reported token
// into one string, and the finished list must equal the expected one in content and order. The
// token kinds 0 to 8 index a table of names here, so that table has to stay in the numeric order
// of the parser's kinds. A kind outside that range becomes "?", which shows up as a mismatch
// instead of reading past the table.
char const* kind_name(int kind) {
    static char const* const names[] = {"start",   "end",     "empty", "decl",   "text",
                                        "attr",    "comment", "error", "content"};
    return kind >= 0 && kind <= 8 ? names[kind] : "?";
}

// Tokenizes a copy of `doc` in a buffer of exactly its size, so ASan sees any read past
// the end, and checks every token points inside it.
std::vector<std::string> tokens(std::string const& doc) {
    std::vector<char> buffer(doc.begin(), doc.end());
    char const* const begin = buffer.data();
    char const* const end = begin + buffer.size();
    std::vector<std::string> out;
    // The callback gets pointers with lengths, not terminated strings, so every copy below uses
    // the length. That is also what lets a NUL byte inside a text token survive.
    upnp::xml_parse(begin, end, [&](int kind, char const* name, int name_len, char const* value, int value_len) {
        EXPECT_GE(name_len, 0);
        EXPECT_GE(value_len, 0);
        std::string token = kind_name(kind);
        token += ':';
        // For an error the name is a message such as "unexpected end of file", not a slice of the
        // document, so the bounds check is left to the other kinds.
        if (kind == upnp::parse_error) {
            token.append(name, static_cast<std::size_t>(name_len));
        } else {
            EXPECT_TRUE(name >= begin && name + name_len <= end) << token;
            token.append(name, static_cast<std::size_t>(name_len));
        }
        // A null value means the token has none and must come with length 0; a value that is
        // present but empty would still add the '='.
        if (value != nullptr) {
            EXPECT_TRUE(value >= begin && value + value_len <= end) << token;
            token += '=';
            token.append(value, static_cast<std::size_t>(value_len));
        } else {
            EXPECT_EQ(value_len, 0);
        }
        out.push_back(token);
    });
    return out;
}

struct xml_case {
    char const* what;
    std::string doc;
    std::vector<std::string> expected;
};

}  // namespace

TEST(XmlParse, ReportsTheTokensOfEachDocument) {
    using namespace std::string_literals;
    // An error need not end the parse: in the first case y=2 gives an error token, then "t" and
    // the end tag still follow. The NUL case needs the s suffix, since a plain literal would be
    // cut at its first NUL.
    std::vector<xml_case> const cases = {
        {"quoted then unquoted attribute", "<a x='1' y=2>t</a>",
         {"start:a", "attr:x=1", "error:unquoted attribute value", "text:t", "end:a"}},
        {"empty tag without a space", "<br/>", {"empty:br"}},
        {"empty tag with attribute", "<img src=\"x\" />", {"empty:img", "attr:src=x"}},
        {"declaration", "<?xml version=\"1.0\"?>", {"decl:xml", "attr:version=1.0"}},
        {"declaration of one question mark", "<?>", {"decl:"}},
        {"CDATA holding a '<'", "<![CDATA[a<b]]>", {"text:a<b"}},
        {"CDATA in lower case", "<![cdata[x]]>y", {"text:x", "text:y"}},
        {"CDATA holding ']]' before its end", "<![CDATA[a]]b]]>", {"text:a]]b"}},
        {"CDATA without its end", "<![CDATA[abc", {"error:unexpected end of file"}},
        {"CDATA opening cut in the last 9 bytes", "<![CDATA[", {"error:unexpected end of file"}},
        {"CDATA opening cut shorter", "x<![CDA", {"text:x", "error:unexpected end of file"}},
        {"lone '<' with a name at the end", "<abc", {"error:unexpected end of file"}},
        {"lone '<' at the end", "t<", {"text:t", "error:unexpected end of file"}},
        {"DOCTYPE", "<!DOCTYPE html>", {"start:!DOCTYPE", "content:html"}},
        {"comment with spaces", "<!-- a b -->", {"comment: a b "}},
        {"too short to be a comment", "<!---->", {"start:!----"}},
        {"missing end quote", "<a x='1>t", {"start:a", "error:missing end quote on attribute", "text:t"}},
        {"equals with nothing after", "<a x=>", {"start:a", "error:unquoted attribute value"}},
        {"spaces around equals", "<a x = \"v\" y='w'>", {"start:a", "attr:x=v", "attr:y=w"}},
        {"end tag and empty end tag", "</a></>", {"end:a", "end:"}},
        {"empty tag brackets", "<>", {"start:"}},
        {"whitespace text is a token", "<a> \n</a>", {"start:a", "text: \n", "end:a"}},
        {"text only", "plain", {"text:plain"}},
        {"NUL bytes inside", "<a>\0b</a>"s, {"start:a", "text:\0b"s, "end:a"}},
        {"nested document",
         "<root><service><serviceType>urn:x</serviceType><controlURL>/c</controlURL></service></root>",
         {"start:root", "start:service", "start:serviceType", "text:urn:x", "end:serviceType", "start:controlURL",
          "text:/c", "end:controlURL", "end:service", "end:root"}},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the label tells which one failed.
    for (auto const& c : cases) EXPECT_EQ(tokens(c.doc), c.expected) << c.what;
}

// With begin equal to end there is no token at all, not even the end-of-file error that an
// unfinished tag gives.
TEST(XmlParse, EmptyRangeReportsNothing) {
    EXPECT_TRUE(tokens("").empty());
}
