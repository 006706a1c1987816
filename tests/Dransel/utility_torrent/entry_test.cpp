// Tests of the bencode value type: the writer in both output forms, the recursive
// reader and its leniencies, conversion from decoded nodes, accessors and their
// programming-error hook, equality and the printer.
#include "libvelmora/utility_torrent/entry.hpp"

#include "libvelmora/utility_torrent/bdecode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace libvelmora::utility;

// The bytes written by the back-inserter form; the raw-pointer form must write the
// same bytes and count into a buffer of exactly that size.
std::string encode(entry const& e) {
    std::vector<char> out;
    int const n = bencode(std::back_inserter(out), e);
    EXPECT_EQ(n, int(out.size()));
    // The extra byte holds a sentinel that the pointer form must leave alone. It also means the
    // buffer is never empty, even when the value encodes to nothing, as an empty preformatted
    // entry does.
    std::vector<char> raw(out.size() + 1, '\x5a');
    char* const p = raw.data();
    EXPECT_EQ(bencode(p, e), n);
    EXPECT_EQ(raw.back(), '\x5a');  // nothing past the count
    EXPECT_EQ(std::string(raw.data(), out.size()), std::string(out.begin(), out.end()));
    return std::string(out.begin(), out.end());
}

// Starting from an explicit dictionary makes an empty member list encode as "de"; a default entry
// would stay undefined and encode as "0:". Members go in through the subscript, so a key given
// twice keeps the later value.
entry dict_of(std::initializer_list<std::pair<std::string, entry>> members) {
    entry e(entry::dictionary_data);
    for (auto const& m : members) e[m.first] = m.second;
    return e;
}

entry list_of(std::initializer_list<entry> items) {
    entry e(entry::list_data);
    for (auto const& i : items) e.list().push_back(i);
    return e;
}

TEST(bencode_entry, WriterTable) {
    // The explicit length keeps the embedded NUL and the byte after it; construction from the bare
    // literal would stop after "a".
    std::string const binary("a\0\xff", 3);
    struct row {
        entry value;
        std::string bytes;
    };
    // An undefined value and an empty string both encode as "0:", so the encoding alone cannot
    // tell them apart. Preformatted bytes go out verbatim with no length prefix, even when they
    // are not bencoding. Dictionary keys come out sorted whatever the insertion order, with a
    // prefix before the longer key: "", "a", "ab".
    std::vector<row> const rows = {
        {entry(), "0:"},
        {entry(entry::list_data), "le"},
        {entry(entry::dictionary_data), "de"},
        {entry(std::string()), "0:"},
        {entry(entry::string_data), "0:"},
        {entry(entry::integer_data), "i0e"},
        {entry(0LL), "i0e"},
        {entry(-1LL), "i-1e"},
        {entry(INT64_MAX), "i9223372036854775807e"},
        {entry(INT64_MIN), "i-9223372036854775808e"},
        {entry(binary), std::string("3:a\0\xff", 5)},
        {entry(std::vector<char>{'n', 'o', 't', ' ', 'b', 'e', 'n'}), "not ben"},
        {entry(entry::preformatted_data), ""},
        {dict_of({{"b", entry(1LL)}, {"a", entry(2LL)}}), "d1:ai2e1:bi1ee"},
        {dict_of({{"ab", entry(1LL)}, {"a", entry(2LL)}, {"", entry(3LL)}}),
         "d0:i3e1:ai2e2:abi1ee"},
        // Unsigned byte order: 0x7f before 0x80.
        {dict_of({{"\x80", entry(1LL)}, {"\x7f", entry(2LL)}}), "d1:\x7fi2e1:\x80i1ee"},
        {list_of({entry(1LL), entry("x"), list_of({}), dict_of({{"k", entry()}})}),
         "li1e1:xled1:k0:ee"},
        {dict_of({{"pre", entry(std::vector<char>{'i', '5', 'e'})}}), "d3:prei5ee"},
    };
    for (row const& r : rows) {
        EXPECT_EQ(encode(r.value), r.bytes);
    }
}

TEST(bencode_entry, IntegerToStrWritesTheExactDecimalTextBackwards) {
    struct row {
        std::int64_t value;
        char const* text;
    };
    row const rows[] = {
        {0, "0"},   {7, "7"},   {-1, "-1"},   {10, "10"}, {-100, "-100"},
        {INT64_MAX, "9223372036854775807"},   {INT64_MIN, "-9223372036854775808"},
    };
    for (row const& r : rows) {
        // INT64_MIN is the longest text, a sign and 19 digits, so with the terminator it fills all
        // 21 bytes. The 'x' fill proves that the terminator was written by the call rather than
        // left over from a zeroed buffer.
        char buf[21];
        std::memset(buf, 'x', sizeof buf);
        char const* const p = detail::integer_to_str(buf, sizeof buf, r.value);
        EXPECT_STREQ(p, r.text);
        EXPECT_EQ(buf[20], '\0');
        EXPECT_EQ(p + std::strlen(r.text), buf + 20);  // right-aligned in the buffer
    }
}

// One row: input; the value read, as written by the writer, or "!" for an error
// (an undefined result); the consumed length.
struct reader_case {
    std::string input;
    std::string value;
    // Checked for failures too, where it tells how far the reader got before giving up: "5:abc"
    // stops after the colon, at 2.
    int consumed;
};

TEST(bencode_entry, RecursiveReaderTable) {
    // Integers beyond 64 bits clamp to the nearest extreme. 4294967299 is 2^32 + 3, so a length
    // cut to 32 bits would become 3 and wrongly accept "abc". A repeated key keeps its last value.
    // In "di1ei2ee" the non-string key ends the dictionary without an error, after 'd' and "i1e",
    // leaving the rest unread. Nesting is accepted to 100 lists; the 101st 'l' is refused and not
    // counted as consumed.
    std::vector<reader_case> const cases = {
        {"i12e", "i12e", 4},
        {"i12xe", "i12e", 5},
        {"i 7e", "i7e", 4},
        {"i+5e", "i5e", 4},
        {"i03e", "i3e", 4},
        {"i-0e", "i0e", 4},
        {"i" + std::string(25, '9') + "e", "i9223372036854775807e", 27},
        {"i-" + std::string(25, '9') + "e", "i-9223372036854775808e", 28},
        {"ie", "!", 2},
        {"i-e", "!", 3},
        {"ixe", "!", 3},
        {"i12", "!", 3},
        {"3:abc", "3:abc", 5},
        {"3x:abc", "3:abc", 6},
        {"03:abc", "3:abc", 6},
        {"0:", "0:", 2},
        {"5:abc", "!", 2},
        {"3abc", "!", 4},
        // Lengths beyond the bytes left, however many digits, are refused.
        {"4294967299:abc", "!", 11},
        {"99999999999999999999999999:abc", "!", 27},
        {"d1:ai1e1:ai2ee", "d1:ai2ee", 14},
        {"di1ei2ee", "de", 4},
        {"d1:ad", "!", 5},
        {"l", "!", 1},
        {"d", "!", 1},
        {"li1e", "!", 4},
        {"i5eXYZ", "i5e", 3},
        {"", "!", 0},
        {"x", "!", 0},
        {"l1:a4:spamd3:keyli1eeee", "l1:a4:spamd3:keyli1eeee", 23},
        {std::string(100, 'l') + std::string(100, 'e'),
         std::string(100, 'l') + std::string(100, 'e'), 200},
        {std::string(101, 'l') + std::string(101, 'e'), "!", 100},
    };
    for (reader_case const& c : cases) {
        SCOPED_TRACE("input: " + c.input.substr(0, 40));
        // No row expects -1, so a reader that returned without setting the length would fail the
        // check, even on empty input.
        int len = -1;
        entry const e = bdecode(c.input.data(), c.input.data() + c.input.size(), len);
        if (c.value == "!") {
            EXPECT_EQ(e.type(), entry::undefined_data);
        } else {
            EXPECT_EQ(encode(e), c.value);
        }
        EXPECT_EQ(len, c.consumed);
    }
}

TEST(bencode_entry, ConversionFromDecodedNodesMergesIntoExistingValues) {
    // The text is copied into a string owned by the caller because the decoded node refers to the
    // buffer it was decoded from. A string local to the lambda would be gone before the assignment
    // reads the node.
    auto node_of = [](std::string const& text, std::string& keep) {
        keep = text;
        bdecode_node n;
        boost::system::error_code ec;
        // An ASSERT macro would not compile here, since it returns void from a lambda that returns
        // a node.
        EXPECT_EQ(bdecode(keep.data(), keep.data() + keep.size(), n, ec), 0);
        return n;
    };
    std::string buf1;
    std::string buf2;
    std::string buf3;

    // A list node appends to an existing list.
    entry l = list_of({entry("x")});
    l = node_of("li1e1:ye", buf1);
    EXPECT_EQ(encode(l), "l1:xi1e1:ye");

    // A dictionary node merges: b kept, a converted into (merged as dictionaries).
    entry d = dict_of({{"a", dict_of({{"old", entry(1LL)}})}, {"b", entry(2LL)}});
    d = node_of("d1:ad3:newi5eee", buf2);
    EXPECT_EQ(encode(d), "d1:ad3:newi5e3:oldi1ee1:bi2ee");

    // Strings and integers are replaced; an undefined value takes the node's type.
    entry s("old");
    s = node_of("3:new", buf3);
    EXPECT_EQ(s.string(), "new");
    entry u;
    u = node_of("i-9e", buf3);
    EXPECT_EQ(u.integer(), -9);

    // A node of another type than the target is a programming error.
    entry i(4LL);
    // The refused conversion must leave the target as it was, which the next line checks.
    EXPECT_THROW(i = node_of("le", buf1), entry_type_error);
    EXPECT_EQ(i.integer(), 4);
    entry member_clash = dict_of({{"a", entry(1LL)}});
    // Both outer values are dictionaries, so the clash appears only one level down, where the
    // string "x" meets the integer already stored under "a".
    EXPECT_THROW(member_clash = node_of("d1:a1:xe", buf2), entry_type_error);

    // A repeated key merges into the member the first one made: same kinds merge,
    // different kinds refuse.
    entry dup;
    // The second "a" appends 2 to the list [1], while the second "b" replaces 1 with 3. The
    // recursive reader differs here: for a repeated key it keeps just the last value.
    dup = node_of("d1:ali1ee1:bi1e1:ali2ee1:bi3ee", buf1);
    EXPECT_EQ(encode(dup), "d1:ali1ei2ee1:bi3ee");
    entry clash;
    EXPECT_THROW(clash = node_of("d1:ai1e1:a3:xyze", buf2), entry_type_error);

    // The empty node makes the value undefined.
    entry gone(5LL);
    // No type clash is raised although the target holds an integer: an empty node resets whatever
    // was there.
    gone = bdecode_node();
    EXPECT_EQ(gone.type(), entry::undefined_data);
}

TEST(bencode_entry, AccessorsCreateFromUndefinedAndRefuseOtherTypes) {
    entry e;
    e["k"] = entry(1LL);  // an undefined value becomes a dictionary
    EXPECT_EQ(e.type(), entry::dictionary_data);
    EXPECT_EQ(e["missing"].type(), entry::undefined_data);  // inserted
    EXPECT_EQ(e.dict().size(), 2u);
    entry const& ce = e;
    EXPECT_EQ(ce["k"].integer(), 1);
    EXPECT_EQ(ce[std::string("k")].integer(), 1);
    // A const entry cannot insert the missing key as the writable subscript does, so it throws;
    // find_key is the lookup that reports absence with a null pointer.
    EXPECT_THROW(ce["absent"], entry_type_error);
    EXPECT_EQ(ce.find_key("absent"), nullptr);
    EXPECT_EQ(ce.find_key(std::string("k"))->integer(), 1);
    EXPECT_THROW(ce["k"].string(), entry_type_error);
    EXPECT_THROW(ce.list(), entry_type_error);

    entry f;
    EXPECT_EQ(f.find_key("x"), nullptr);
    EXPECT_EQ(f.type(), entry::dictionary_data);  // writable find_key went through dict()

    entry n(3LL);
    EXPECT_THROW(n.string(), entry_type_error);
    EXPECT_THROW(n["x"], entry_type_error);
    // Null means only that a dictionary lacks the key. Asking a value of another type throws, in
    // the const form below as well.
    EXPECT_THROW(n.find_key("x"), entry_type_error);
    entry const cn(3LL);
    EXPECT_THROW(cn.find_key("x"), entry_type_error);
    EXPECT_EQ(n.integer(), 3);

    entry pre;
    pre.preformatted().push_back('e');
    EXPECT_EQ(pre.type(), entry::preformatted_data);
    entry lst;
    lst.list().emplace_back(entry("a"));
    EXPECT_EQ(encode(lst), "l1:ae");
}

TEST(bencode_entry, CopiesAreDeepAndAssignmentHandlesAliasing) {
    entry original = dict_of({{"l", list_of({entry("a"), dict_of({{"x", entry(1LL)}})})}});
    entry copy = original;
    // The change is made two containers down, so a copy that shared its nested list or dictionary
    // would show the 2 in the original too.
    copy["l"].list().back()["x"] = entry(2LL);
    EXPECT_EQ(encode(original), "d1:ll1:ad1:xi1eeee");
    EXPECT_EQ(encode(copy), "d1:ll1:ad1:xi2eeee");

    // Assigning a value from inside itself.
    entry nest = dict_of({{"inner", dict_of({{"deep", list_of({entry(7LL)})}})}});
    // The source lives inside the tree being replaced. An assignment that destroyed the old
    // contents before taking the new ones would read freed memory; the same holds for the list
    // element and the string reference below.
    nest = nest["inner"];
    EXPECT_EQ(encode(nest), "d4:deepli7eee");
    nest = nest["deep"].list().front();
    EXPECT_EQ(nest.integer(), 7);
    entry holder = list_of({entry("s")});
    holder = holder.list().front().string();
    EXPECT_EQ(holder.string(), "s");

    entry self(5LL);
    entry& alias = self;
    self = alias;
    EXPECT_EQ(self.integer(), 5);

    // Each assignment replaces the type.
    entry changing;
    changing = entry::dictionary_type{{"a", entry(1LL)}};
    changing = std::string("str");
    changing = entry::list_type{entry(1LL)};
    changing = std::vector<char>{'x'};
    changing = 9LL;
    EXPECT_EQ(changing.type(), entry::integer_data);
    EXPECT_EQ(changing.integer(), 9);
}

TEST(bencode_entry, EqualityIsDeepAndTypeStrict) {
    EXPECT_EQ(entry(), entry());
    EXPECT_NE(entry(1LL), entry("1"));
    EXPECT_NE(entry(1LL), entry(2LL));
    EXPECT_EQ(entry("ab"), entry(std::string("ab")));
    // The strings differ only after the NUL, so a comparison that stopped there would call them
    // equal.
    EXPECT_NE(entry(std::string("a\0b", 3)), entry(std::string("a\0c", 3)));
    EXPECT_NE(list_of({entry(1LL)}), list_of({entry(1LL), entry(1LL)}));
    EXPECT_EQ(dict_of({{"a", list_of({entry("x")})}}), dict_of({{"a", list_of({entry("x")})}}));
    EXPECT_NE(dict_of({{"a", entry(1LL)}}), dict_of({{"b", entry(1LL)}}));
    EXPECT_NE(dict_of({{"a", entry(1LL)}}), dict_of({{"a", entry(2LL)}}));
    EXPECT_NE(entry(entry::dictionary_data), entry(entry::list_data));
    EXPECT_EQ(entry(std::vector<char>{'a'}), entry(std::vector<char>{'a'}));
    EXPECT_NE(entry(std::vector<char>{'a'}), entry("a"));
    // Both encode as "0:", yet equality compares types as well, so comparing values is stricter
    // than comparing their encodings.
    EXPECT_NE(entry(), entry(std::string()));
}

TEST(bencode_entry, PrinterShowsTreesLineByLine) {
    entry const e = dict_of({{"a", entry(1LL)}, {"b", list_of({entry("x")})}});
    // Each level indents by one more space: the dictionary at 0, its keys at 1, the nested list at
    // 2, its item at 3. A scalar follows its key on the same line, while a container starts on a
    // line of its own.
    EXPECT_EQ(e.to_string(),
              "dictionary\n"
              " [a]   1\n"
              " [b]\n"
              "  list\n"
              "   x\n");
    // A single unprintable byte turns the whole string into uppercase hex, printable characters
    // included, so "a\x7f" prints as 617F. Valid UTF-8 gets no exception, and dictionary keys
    // follow the same rule.
    EXPECT_EQ(entry(std::string("\xc3\xa9")).to_string(), "C3A9\n");
    EXPECT_EQ(entry(std::string("a\x7f")).to_string(), "617F\n");
    EXPECT_EQ(entry(std::string("a b~")).to_string(), "a b~\n");
    EXPECT_EQ(entry(-42LL).to_string(), "-42\n");
    EXPECT_EQ(entry().to_string(), "<uninitialized>\n");
    EXPECT_EQ(entry(std::vector<char>{'i', '1', 'e'}).to_string(), "<preformatted>\n");
    EXPECT_EQ(dict_of({{std::string("\x01k"), entry("v")}, {"d", dict_of({})}}).to_string(),
              "dictionary\n"
              " [016B]   v\n"
              " [d]\n"
              "  dictionary\n");
}

TEST(bencode_entry, IsPrintCoversSpaceToTilde) {
    // The counter is an int because a char could never reach 256. Where char is signed, values
    // from 0x80 up convert to negative ones, 0x80 to -128, and must still be reported as
    // unprintable.
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(is_print(char(c)), c >= 0x20 && c <= 0x7e) << c;
    }
}

}  // namespace
