// Tests of the flat decoder: results, codes, failure offsets and the closed-off tree
// of malformed input; node lookups and position caches; copies and buffer switches;
// the error category and the diagnostic printer.
#include "libvelmora/utility_torrent/bdecode.hpp"

#include "libvelmora/utility_torrent/entry.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace libvelmora::utility;
namespace bdecode_errs = libvelmora::utility::bdecode_errors;

// Bencoded text of a decoded tree, via the value type's conversion and writer.
std::string rebencode(bdecode_node const& n) {
    entry e;
    e = n;
    std::vector<char> out;
    bencode(std::back_inserter(out), e);
    return std::string(out.begin(), out.end());
}

struct decode_result {
    int ret;
    boost::system::error_code ec;
    int pos = -1;
};

// The node refers to in's bytes: pass a literal or a string that outlives it.
decode_result decode(std::string_view in, bdecode_node& node, int depth = 100,
                     int items = 1000000) {
    decode_result r;
    r.ret = bdecode(in.data(), in.data() + in.size(), node, r.ec, &r.pos, depth, items);
    return r;
}

std::string nested_lists(int n) { return std::string(std::size_t(n), 'l') + std::string(std::size_t(n), 'e'); }

// One row: input and limits; expected code (0 success) and failure offset; the tree
// left behind as bencoded text; "" for the input itself after a success, or for the
// bare terminator (kind 5) after a failure.
struct decoder_case {
    std::string input;
    int depth;
    int items;
    bdecode_errs::error_code_enum code;
    int offset;
    std::string tree;
};

TEST(bencode_decoder, TableOfInputsGivesCodeOffsetAndClosedTree) {
    std::string const twenty_one = "i" + std::string(21, '1') + "e";
    std::vector<decoder_case> const cases = {
        // Well-formed values; trailing bytes are never looked at.
        {"4:spam", 100, 1000000, bdecode_errs::no_error, -1, "4:spam"},
        {"i42eXYZ", 100, 1000000, bdecode_errs::no_error, -1, "i42e"},
        {"00000004:spam", 100, 1000000, bdecode_errs::no_error, -1, "4:spam"},
        {"i00e", 100, 1000000, bdecode_errs::no_error, -1, "i0e"},
        {"i-0e", 100, 1000000, bdecode_errs::no_error, -1, "i0e"},
        {"d1:ai1e1:bl3:xyzee", 100, 1000000, bdecode_errs::no_error, -1, "d1:ai1e1:bl3:xyzee"},
        // Empty and truncated input.
        {"", 100, 1000000, bdecode_errs::unexpected_eof, 0, ""},
        {"e", 100, 1000000, bdecode_errs::unexpected_eof, 0, ""},
        {"0:", 100, 1000000, bdecode_errs::unexpected_eof, 2, ""},
        {"0", 100, 1000000, bdecode_errs::expected_colon, 1, ""},
        {"12", 100, 1000000, bdecode_errs::expected_colon, 2, ""},
        {"5:spam", 100, 1000000, bdecode_errs::unexpected_eof, 1, ""},
        {"9999:ab", 100, 1000000, bdecode_errs::unexpected_eof, 4, ""},
        {"i12", 100, 1000000, bdecode_errs::unexpected_eof, 3, ""},
        {"i", 100, 1000000, bdecode_errs::unexpected_eof, 1, ""},
        {"i-", 100, 1000000, bdecode_errs::unexpected_eof, 2, ""},
        {"li1e", 100, 1000000, bdecode_errs::unexpected_eof, 4, "li1ee"},
        {"l4:spami1e", 100, 1000000, bdecode_errs::unexpected_eof, 10, "l4:spami1ee"},
        {"d1:ai1e1:b", 100, 1000000, bdecode_errs::unexpected_eof, 10, "d1:ai1e1:bdee"},
        {"d3:fooi1e", 100, 1000000, bdecode_errs::unexpected_eof, 9, "d3:fooi1ee"},
        {"ld1:a", 100, 1000000, bdecode_errs::unexpected_eof, 5, "ld1:adeee"},
        // Containers that end at the failure: integers close them at the "i".
        {"li12x", 100, 1000000, bdecode_errs::expected_digit, 4, "le"},
        {"l1:ai", 100, 1000000, bdecode_errs::unexpected_eof, 5, "l1:ae"},
        // Bad bytes.
        {"x", 100, 1000000, bdecode_errs::expected_value, 0, ""},
        {"lx", 100, 1000000, bdecode_errs::expected_value, 1, "le"},
        {"ie", 100, 1000000, bdecode_errs::expected_digit, 1, ""},
        {"i-e", 100, 1000000, bdecode_errs::expected_digit, 2, ""},
        {"i+1e", 100, 1000000, bdecode_errs::expected_digit, 1, ""},
        {"1x:a", 100, 1000000, bdecode_errs::expected_digit, 1, ""},
        {"di1ei2ee", 100, 1000000, bdecode_errs::expected_digit, 1, "de"},
        {"dle", 100, 1000000, bdecode_errs::expected_digit, 1, "de"},
        {"d1:ae", 100, 1000000, bdecode_errs::expected_value, 4, "d1:adee"},
        // Integer and length overflow is reported, never wrapped.
        {twenty_one, 100, 1000000, bdecode_errs::integer_overflow, 22, ""},
        {"l99999999999999999999:", 100, 1000000, bdecode_errs::integer_overflow, 19, "le"},
        {"4294967299:abc", 100, 1000000, bdecode_errs::unexpected_eof, 10, ""},
        // Length prefixes of at most 8 digits.
        {"000000004:spam", 100, 1000000, bdecode_errs::item_limit_exceeded, 10, ""},
        // Depth: with limit 10, nine nested lists decode and ten fail.
        {nested_lists(9), 10, 1000000, bdecode_errs::no_error, -1, ""},
        {nested_lists(10), 10, 1000000, bdecode_errs::depth_exceeded, 10, nested_lists(10)},
        {"le", 1, 1000000, bdecode_errs::depth_exceeded, 1, "le"},
        {"i1e", 0, 1000000, bdecode_errs::depth_exceeded, 0, ""},
        // Items: every value start and every "e" costs one.
        {"le", 100, 2, bdecode_errs::no_error, -1, "le"},
        {"li1ee", 100, 2, bdecode_errs::item_limit_exceeded, 4, "li1ee"},
        {"d1:ai1ee", 100, 3, bdecode_errs::item_limit_exceeded, 7, "d1:ai1ee"},
    };
    for (decoder_case const& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        bdecode_node node;
        decode_result const r = decode(c.input, node, c.depth, c.items);
        EXPECT_EQ(r.ret, c.code == bdecode_errs::no_error ? 0 : -1);
        EXPECT_EQ(r.ec.value(), int(c.code));
        if (c.code != bdecode_errs::no_error) {
            EXPECT_EQ(r.ec.category(), get_bdecode_category());
        }
        EXPECT_EQ(r.pos, c.offset);
        if (!c.tree.empty()) {
            EXPECT_EQ(rebencode(node), c.tree);
        } else if (c.code != bdecode_errs::no_error) {
            EXPECT_EQ(int(node.type()), 5);  // the terminator alone
        } else {
            EXPECT_EQ(rebencode(node), c.input);
        }
    }
}

TEST(bencode_decoder, RootCoversTheValueNotTheTrailingBytes) {
    bdecode_node node;
    std::string const in = "4:spamXY";
    ASSERT_EQ(decode(in, node).ret, 0);
    EXPECT_EQ(node.type(), bdecode_node::string_t);
    EXPECT_EQ(node.string_length(), 4);
    EXPECT_EQ(node.string_ptr(), in.data() + 2);
    EXPECT_EQ(node.data_section().first, in.data());
    EXPECT_EQ(node.data_section().second, 6);

    std::string const dict = "d4:infod1:xi1ee3:zzz0:e";
    ASSERT_EQ(decode(dict, node).ret, 0);
    bdecode_node const info = node.dict_find_dict("info");
    ASSERT_TRUE(info);
    EXPECT_EQ(std::string(info.data_section().first, std::size_t(info.data_section().second)),
              "d1:xi1ee");
    EXPECT_EQ(node.data_section().second, int(dict.size()));
    // The empty string value at the very end.
    EXPECT_EQ(node.dict_find_string("zzz").string_length(), 0);
}

// Inputs of 2^29 bytes or more are refused before anything is read; one byte less is
// decoded. The pages are reserved, not touched.
TEST(bencode_decoder, InputOfTwoToTheTwentyNineBytesIsRefusedAtOnce) {
    std::size_t const size = std::size_t(1) << 29;
    void* const mem = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    char const* const p = static_cast<char const*>(mem);
    bdecode_node node;
    boost::system::error_code ec;
    int pos = -1;
    EXPECT_EQ(bdecode(p, p + size, node, ec, &pos), -1);
    EXPECT_EQ(ec, bdecode_errs::item_limit_exceeded);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(node.type(), bdecode_node::none_t);
    EXPECT_FALSE(node);

    pos = -1;
    EXPECT_EQ(bdecode(p, p + size - 1, node, ec, &pos), -1);
    EXPECT_EQ(ec, bdecode_errs::expected_value);  // a NUL byte
    EXPECT_EQ(pos, 0);
    munmap(mem, size);
}

TEST(bencode_decoder, IntegerValuesAndTheirLimits) {
    struct row {
        char const* input;
        std::int64_t value;
    };
    row const rows[] = {
        {"i0e", 0},
        {"i-0e", 0},
        {"i00012e", 12},
        {"i-42e", -42},
        {"i9223372036854775807e", INT64_MAX},
        {"i-9223372036854775807e", -INT64_MAX},
        // Magnitudes beyond 63 bits read as 0.
        {"i-9223372036854775808e", 0},
        {"i9223372036854775808e", 0},
        {"i99999999999999999999e", 0},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.input);
        bdecode_node node;
        ASSERT_EQ(decode(r.input, node).ret, 0);
        ASSERT_EQ(node.type(), bdecode_node::int_t);
        EXPECT_EQ(node.int_value(), r.value);
    }
}

TEST(bencode_decoder, DictionaryLookupsByKindAndKey) {
    static char const raw[] =
        "d1:ai1e1:ai2e1:dd1:xi9ee1:ll1:pi7ee1:s5:hello3:a\0bi3e3:num4:text1:zd1:ai1e1:bi2e1:ci3eee";
    std::string const buf(raw, sizeof(raw) - 1);
    bdecode_node node;
    ASSERT_EQ(decode(buf, node).ret, 0);
    ASSERT_EQ(node.type(), bdecode_node::dict_t);

    // Duplicate keys: the first wins.
    EXPECT_EQ(node.dict_find_int_value("a"), 1);
    EXPECT_EQ(node.dict_find(std::string("a")).int_value(), 1);

    EXPECT_EQ(node.dict_find_dict("d").dict_find_int_value("x"), 9);
    EXPECT_EQ(node.dict_find_dict(std::string("d")).dict_size(), 1);
    EXPECT_EQ(node.dict_find_list("l").list_size(), 2);
    EXPECT_EQ(node.dict_find_string_value("s"), "hello");
    EXPECT_EQ(node.dict_find_string("s").string_value(), "hello");
    EXPECT_EQ(node.dict_find_int("a").int_value(), 1);

    // Typed lookups of the wrong kind give the empty node or the default.
    EXPECT_FALSE(node.dict_find_dict("s"));
    EXPECT_FALSE(node.dict_find_list("d"));
    EXPECT_FALSE(node.dict_find_string("a"));
    EXPECT_FALSE(node.dict_find_int("num"));
    EXPECT_FALSE(node.dict_find("missing"));
    EXPECT_EQ(node.dict_find_string_value("d", "dflt"), "dflt");
    EXPECT_EQ(node.dict_find_int_value("num", 8), 8);
    EXPECT_EQ(node.dict_find_string_value("nothing"), "");
    EXPECT_EQ(node.dict_find_int_value("s", -5), -5);

    // A key holding a zero byte: only a std::string of the same bytes finds it.
    EXPECT_EQ(node.dict_find(std::string("a\0b", 3)).int_value(), 3);
    EXPECT_FALSE(node.dict_find(std::string("a\0", 2)));
    EXPECT_EQ(node.dict_find("a").int_value(), 1);
    EXPECT_FALSE(node.dict_find(std::string("a\0bc", 4)));
    // C-string keys must match the whole stored key.
    EXPECT_FALSE(node.dict_find("nu"));
    EXPECT_FALSE(node.dict_find("numb"));

    bdecode_node const list = node.dict_find_list("l");
    EXPECT_EQ(list.list_string_value_at(0), "p");
    EXPECT_EQ(list.list_string_value_at(1, "x"), "x");
    EXPECT_EQ(list.list_int_value_at(1), 7);
    EXPECT_EQ(list.list_int_value_at(0, 4), 4);

    EXPECT_EQ(node.dict_size(), 8);
    std::pair<std::string, bdecode_node> const last = node.dict_at(7);
    EXPECT_EQ(last.first, "z");
    EXPECT_EQ(last.second.dict_size(), 3);
    EXPECT_EQ(node.dict_at(5).first, std::string("a\0b", 3));
}

// Position and size caches: any order of access gives the same elements as a fresh
// walk, and sizes asked after, before or between accesses agree.
TEST(bencode_decoder, PositionCacheAnswersInAnyOrder) {
    std::string in = "l";
    std::string dict = "d";
    int const n = 40;
    for (int i = 0; i < n; ++i) {
        std::string const item = i % 3 == 0   ? "i" + std::to_string(i) + "e"
                                 : i % 3 == 1 ? "l" + std::string(std::size_t(i % 4), 'l') +
                                                    "i" + std::to_string(i) + "e" +
                                                    std::string(std::size_t(i % 4) + 1, 'e')
                                              : "d1:vi" + std::to_string(i) + "ee";
        in += item;
        char key[8];
        std::snprintf(key, sizeof key, "%03d", i);
        dict += "3:" + std::string(key) + item;
    }
    in += "e";
    dict += "e";

    auto value_of = [](bdecode_node const& item) -> std::int64_t {
        bdecode_node cur = item;
        while (cur.type() == bdecode_node::list_t) cur = cur.list_at(0);
        if (cur.type() == bdecode_node::dict_t) return cur.dict_find_int_value("v", -1);
        return cur.int_value();
    };

    bdecode_node list_root;
    bdecode_node dict_root;
    ASSERT_EQ(decode(in, list_root).ret, 0);
    ASSERT_EQ(decode(dict, dict_root).ret, 0);

    std::mt19937 rng(7);
    std::vector<int> order;
    for (int i = 0; i < n; ++i) order.push_back(i);
    // Forward, backward, then random orders, with sizes asked in between.
    std::vector<std::vector<int>> orders = {order, std::vector<int>(order.rbegin(), order.rend())};
    for (int k = 0; k < 4; ++k) {
        std::shuffle(order.begin(), order.end(), rng);
        orders.push_back(order);
    }
    orders.push_back({2, 3, 1, 3, 0, 39, 38, 39});
    for (auto const& seq : orders) {
        bdecode_node const l = list_root;  // a fresh copy starts with an empty cache
        bdecode_node const d = dict_root;
        for (std::size_t k = 0; k < seq.size(); ++k) {
            int const i = seq[k];
            EXPECT_EQ(value_of(l.list_at(i)), i);
            std::pair<std::string, bdecode_node> const m = d.dict_at(i);
            EXPECT_EQ(std::stoi(m.first), i);
            EXPECT_EQ(value_of(m.second), i);
            if (k == 1 || k == seq.size() - 1) {
                EXPECT_EQ(l.list_size(), n);
                EXPECT_EQ(d.dict_size(), n);
            }
        }
    }
}

TEST(bencode_decoder, CopiesOwnTheirTokensAndViewsShareThem) {
    std::string const in = "d1:ali1ei2ee1:bi3ee";
    bdecode_node child_copy;
    bdecode_node root_copy;
    {
        bdecode_node root;
        ASSERT_EQ(decode(in, root).ret, 0);
        root_copy = root;
        bdecode_node const copied(root);
        EXPECT_EQ(copied.dict_find_int_value("b"), 3);
    }
    // The original root is gone: the copy owns its own tokens.
    EXPECT_EQ(root_copy.dict_find_int_value("b"), 3);
    child_copy = root_copy.dict_find_list("a");
    bdecode_node const view = root_copy.non_owning();
    EXPECT_EQ(view.dict_find_list("a").list_int_value_at(1), 2);
    EXPECT_EQ(child_copy.list_int_value_at(0), 1);
    // non_owning of a view is the same view.
    EXPECT_EQ(child_copy.non_owning().list_int_value_at(1), 2);

    // swap: views made before keep working, the array storage does not move.
    bdecode_node other;
    ASSERT_EQ(decode("l4:spame", other).ret, 0);
    bdecode_node const before = other.list_at(0);
    root_copy.swap(other);
    EXPECT_EQ(before.string_value(), "spam");
    EXPECT_EQ(root_copy.list_string_value_at(0), "spam");
    EXPECT_EQ(other.dict_find_int_value("b"), 3);
    EXPECT_EQ(child_copy.list_int_value_at(1), 2);

    // clear: an empty node, but the buffer pointer stays.
    other.clear();
    EXPECT_FALSE(other);
    EXPECT_EQ(other.type(), bdecode_node::none_t);
    EXPECT_EQ(other.data_section().first, in.data());
    EXPECT_EQ(other.data_section().second, 0);
    bdecode_node const empty;
    EXPECT_EQ(empty.data_section().first, nullptr);
    EXPECT_FALSE(empty);

    // Self-assignment keeps the node usable.
    bdecode_node& alias = root_copy;
    root_copy = alias;
    EXPECT_EQ(root_copy.list_string_value_at(0), "spam");
}

TEST(bencode_decoder, SwitchUnderlyingBufferMovesARootToACopyOfItsBytes) {
    std::string first = "d4:name5:alpha4:sizei5ee";
    bdecode_node root;
    ASSERT_EQ(decode(first, root).ret, 0);
    bdecode_node const old_view = root.dict_find("name");
    std::string const second = first;
    root.switch_underlying_buffer(second.data());
    first.assign(first.size(), 'X');  // the old bytes change
    EXPECT_EQ(root.dict_find_string_value("name"), "alpha");
    EXPECT_EQ(root.dict_find_int_value("size"), 5);
    EXPECT_EQ(root.data_section().first, second.data());
    // Views made before the switch keep the old pointer.
    EXPECT_EQ(old_view.string_ptr(), first.data() + 9);

    // A view ignores the switch.
    bdecode_node view = root.non_owning();
    view.switch_underlying_buffer(first.data());
    EXPECT_EQ(view.dict_find_string_value("name"), "alpha");
}

TEST(bencode_decoder, ReusedRootDecodesAgainAndReserveKeepsWorking) {
    bdecode_node root;
    root.reserve(64);
    ASSERT_EQ(decode("li1ei2ei3ee", root).ret, 0);
    EXPECT_EQ(root.list_size(), 3);
    EXPECT_EQ(decode("d1:x", root).ret, -1);
    EXPECT_EQ(rebencode(root), "d1:xdee");
    ASSERT_EQ(decode("3:abc", root).ret, 0);
    EXPECT_EQ(root.string_value(), "abc");
}

TEST(bencode_decoder, ErrorCategoryNamesAndMessages) {
    boost::system::error_category const& cat = get_bdecode_category();
    EXPECT_STREQ(cat.name(), "bdecode error");
    EXPECT_EQ(&cat, &get_bdecode_category());
    std::vector<std::string> const texts = {
        "no error",
        "expected digit in bencoded string",
        "expected colon in bencoded string",
        "unexpected end of file in bencoded string",
        "expected value (list, dict, int or string) in bencoded string",
        "bencoded nesting depth exceeded",
        "bencoded item count limit exceeded",
        "integer overflow",
    };
    for (int i = 0; i < int(texts.size()); ++i) {
        boost::system::error_code const ec = bdecode_errs::make_error_code(bdecode_errs::error_code_enum(i));
        EXPECT_EQ(ec.value(), i);
        EXPECT_EQ(&ec.category(), &cat);
        EXPECT_EQ(ec.message(), texts[std::size_t(i)]);
    }
    EXPECT_EQ(cat.message(-1), "Unknown error");
    EXPECT_EQ(cat.message(8), "Unknown error");
    boost::system::error_condition const cond = cat.default_error_condition(3);
    EXPECT_EQ(cond.value(), 3);
    EXPECT_EQ(&cond.category(), &cat);
    // The enumeration converts to an error code of this category.
    boost::system::error_code ec = bdecode_errs::depth_exceeded;
    EXPECT_EQ(ec, bdecode_errs::make_error_code(bdecode_errs::depth_exceeded));
    EXPECT_NE(ec, boost::system::error_code(5, boost::system::generic_category()));
}

std::string printed(std::string const& in, bool single_line = false, int indent = 0) {
    bdecode_node node;
    boost::system::error_code ec;
    bdecode(in.data(), in.data() + in.size(), node, ec);
    return print_entry(node, single_line, indent);
}

TEST(bencode_decoder, PrintEntryLaysOutShortAndLongTrees) {
    EXPECT_EQ(printed("d1:ai1e1:bl3:xyzee"), "{ 'a': 1, 'b': [ 'xyz' ] }");
    EXPECT_EQ(printed("le"), "[]");
    EXPECT_EQ(printed("de"), "{}");
    EXPECT_EQ(printed("i-12e"), "-12");
    EXPECT_EQ(printed("1:\xff"), "'\\xff'");
    EXPECT_EQ(printed(""), "");  // the terminator of a failed empty decode
    EXPECT_EQ(print_entry(bdecode_node()), "none");

    std::string const forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    EXPECT_EQ(printed("40:" + forty, true), "'abcdefghijklmn...0123456789ABCD'");
    EXPECT_EQ(printed("40:" + forty, false), "'" + forty + "'");
    std::string const thirty(30, 'q');
    EXPECT_EQ(printed("30:" + thirty, true), "'" + thirty + "'");
    std::string const binary = std::string(12, '\x01') + std::string(13, '\x80');
    EXPECT_EQ(printed("25:" + binary, true),
              "'\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01...\\x80\\x80\\x80\\x80\\x80\\x80\\x80\\x80\\x80'");
    // Dictionary keys print in single-line mode.
    EXPECT_EQ(printed("d40:" + forty + "i1ee"), "{ 'abcdefghijklmn...0123456789ABCD': 1 }");

    // Too wide for 200 columns: one element a line, indented by the caller's indent.
    std::string big = "l";
    std::string expected = "[\n  ";
    for (int i = 0; i < 20; ++i) {
        big += "10:0123456789";
        expected += "'0123456789'";
        expected += i < 19 ? ",\n  " : "\n  ";
    }
    big += "e";
    expected += "]";
    EXPECT_EQ(printed(big, false, 2), expected);
    // The single-line flag keeps it on one line.
    EXPECT_EQ(printed(big, true).substr(0, 18), "[ '0123456789', '0");
    // Indents are capped at 197 spaces.
    std::string const capped = printed(big, false, 500);
    EXPECT_EQ(capped.substr(0, 2), "[\n");
    EXPECT_EQ(capped.find_first_not_of(' ', 2), 2u + 197u);
}

TEST(bencode_decoder, PrintHelpersEscapeAndEstimateWidths) {
    EXPECT_EQ(escape_string("\x01" "a\x7f\x80 ~", 6), "\\x01a\\x7f\\x80 ~");
    EXPECT_EQ(print_string("a\nb", 3, false), "'a\\x0ab'");
    EXPECT_EQ(print_string("", 0, true), "''");

    struct row {
        char const* input;
        int limit;
        int width;
    };
    row const rows[] = {
        {"i0e", 200, 2},       {"i12345e", 200, 7},  {"i-5e", 200, 2},
        {"3:abc", 200, 6},     {"li1ei2ee", 200, 14}, {"d1:ai1ee", 200, 13},
        {"le", 200, 4},        {"3:abc", 5, -1},     {"li1ei2ee", 13, -1},
        {"d1:ai1ee", 12, -1},  {"d1:ai1ee", 13, 13},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.input);
        bdecode_node node;
        ASSERT_EQ(decode(r.input, node).ret, 0);
        EXPECT_EQ(line_longer_than(node, r.limit), r.width);
    }
    EXPECT_EQ(line_longer_than(bdecode_node(), 200), 4);
}

// Wrong use of a kind-specific accessor stops a sanitizer build with a message.
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_TEST_NODE_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_TEST_NODE_CHECKS 1
#endif
#endif

#ifdef VELMORA_TEST_NODE_CHECKS
TEST(bencode_decoder_DeathTest, MisusedAccessorsStopTheSanitizerBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    bdecode_node node;
    ASSERT_EQ(decode("li1ee", node).ret, 0);
    EXPECT_DEATH(node.dict_find("a"), "dict_find on a node of kind 2");
    EXPECT_DEATH(node.list_at(1), "element 1 is out of range");
    EXPECT_DEATH(node.list_at(0).string_value(), "string_value on a node of kind 4");
    EXPECT_DEATH(bdecode_node().int_value(), "int_value on a node of kind 0");
}
#endif

}  // namespace
