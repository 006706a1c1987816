/*
 * Runs key tables over bencoded messages and checks the verdict, the error text and the filled
 * output slots together. The helper check decodes a text, verifies it and returns verdict and
 * text, while the nodes come back in the caller's array, where slot i belongs to table entry i.
 * The other tests cover the error buffer's limit, the rules for key tables and the encoded error
 * reply.
 */
#include "libvelmora/bt_dht/msg.hpp"

#include "libvelmora/utility_torrent/bdecode.hpp"
#include "libvelmora/utility_torrent/entry.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace libvelmora::bt {
namespace {

using utility::bdecode_node;
using K = key_desc_t;

// Decoding has to succeed, so that a refusal seen in a test comes from the key table and not from
// malformed bencoding.
bdecode_node decode(std::string const& text) {
    bdecode_node n;
    boost::system::error_code ec;
    EXPECT_EQ(utility::bdecode(text.data(), text.data() + text.size(), n, ec), 0) << text;
    return n;
}

struct checked {
    bool ok;
    std::string error;
};

template <int N>
checked check(std::string const& text, key_desc_t const (&desc)[N], bdecode_node (&out)[N]) {
    // The buffer and the decoded tree must outlive the output nodes.
    static std::string keep;
    // One text and one tree serve all calls with the same N, so the next such call replaces what
    // earlier output nodes refer to. Read the slots before calling check again.
    static bdecode_node root;
    for (auto& o : out) o.clear();
    keep = text;
    root = decode(keep);
    char error[200] = "";
    bool const ok = dht_detail::verify_message(root, desc, out, error);
    return {ok, error};
}

TEST(DhtVerifyMessage, RefusesWhatIsNotADictionary) {
    for (std::string const text : {"li1ee", "4:spam", "i42e"}) {
        bdecode_node out[2];
        auto const r = check(text, dht_detail::find_node_desc, out);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "not a dictionary") << text;
        EXPECT_FALSE(out[0]);
        EXPECT_FALSE(out[1]);
    }
}

// The slots follow the table: 0 is "q", 1 is "ro", 2 is "a" and 3 is the "id" inside "a".
TEST(DhtVerifyMessage, QueryTableFaultsAndTheirTexts) {
    struct {
        char const* text;
        bool ok;
        char const* error;
    } const cases[] = {
        {"d1:ad2:id20:aaaaaaaaaaaaaaaaaaaae1:q4:pinge", true, ""},
        // A required string holding an integer is reported as missing.
        {"d1:ad2:id20:aaaaaaaaaaaaaaaaaaaae1:qi1ee", false, "missing 'q' key"},
        {"d1:q4:pinge", false, "missing 'a' key"},
        {"d1:ad2:id19:aaaaaaaaaaaaaaaaaaae1:q4:pinge", false, "invalid value for 'id'"},
        {"d1:ad2:idi5ee1:q4:pinge", false, "missing 'id' key"},
        // An optional key of the wrong type: no error, an empty slot.
        {"d1:ad2:id20:aaaaaaaaaaaaaaaaaaaae1:q4:ping2:ro2:xxe", true, ""},
    };
    for (auto const& c : cases) {
        bdecode_node out[4];
        auto const r = check(c.text, dht_detail::query_desc, out);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_FALSE(out[1]) << c.text;  // "ro" absent or of the wrong type
        // A wrong length is not a wrong type: 19 bytes are still a string, so the value is called
        // invalid, while an integer under "id" counts as a missing key.
        if (std::string(c.error) == "invalid value for 'id'") {
            EXPECT_TRUE(out[2]);   // "a" was found
            EXPECT_FALSE(out[3]);  // the 19-byte id was emptied
        }
    }
    bdecode_node out[4];
    ASSERT_TRUE(check("d1:ad2:id20:aaaaaaaaaaaaaaaaaaaae1:q4:ping2:roi1ee", dht_detail::query_desc, out).ok);
    EXPECT_EQ(out[0].string_value(), "ping");
    EXPECT_EQ(out[1].int_value(), 1);
    EXPECT_EQ(out[3].string_value(), std::string(20, 'a'));
}

// The size 6 acts as a divisor: 12 bytes pass, 7 leave a remainder of 1 and fail. Zero is a
// multiple too, so an empty string passes and still fills its slot.
TEST(DhtVerifyMessage, SizeMultipleTakesWholeMultiplesOnly) {
    static constexpr key_desc_t desc[] = {
        {"nodes", bdecode_node::string_t, 6, K::key_size_multiple},
        {"x", 0, 0, K::key_optional},
    };
    for (int len : {0, 6, 12, 7, 5}) {
        std::string const text = "d5:nodes" + std::to_string(len) + ":" + std::string(std::size_t(len), 'n') + "e";
        bdecode_node out[2];
        auto const r = check(text, desc, out);
        bool const whole = len % 6 == 0;
        EXPECT_EQ(r.ok, whole) << len;
        EXPECT_EQ(bool(out[0]), whole) << len;
        if (!whole) EXPECT_EQ(r.error, "invalid value for 'nodes'");
    }
}

// "w" closes the level that "r" opens, and "v" closes the one that "s" opens. An absent dictionary
// skips the entries up to its matching close: slots 0 to 4 for "r", slots 2 and 3 for "s".
TEST(DhtVerifyMessage, AbsentOptionalDictionaryLeavesItsChildrenEmpty) {
    // "r" optional with a nested optional "s", then a required top-level "y".
    static constexpr key_desc_t desc[] = {
        {"r", bdecode_node::dict_t, 0, K::key_optional | K::key_opens_dict},
        {"id", bdecode_node::string_t, 20, 0},
        {"s", bdecode_node::dict_t, 0, K::key_optional | K::key_opens_dict},
        {"v", bdecode_node::int_t, 0, K::key_closes_dict},
        {"w", bdecode_node::int_t, 0, K::key_closes_dict},
        {"y", bdecode_node::string_t, 1, 0},
    };
    static_assert(dht_detail::key_table_is_valid(desc));

    bdecode_node out[6];
    auto r = check("d1:y1:re", desc, out);
    EXPECT_TRUE(r.ok) << r.error;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(out[i]) << i;
    EXPECT_EQ(out[5].string_value(), "r");

    // Present: its children are required again; the nested absent one is skipped.
    r = check("d1:rd2:id20:bbbbbbbbbbbbbbbbbbbb1:wi3ee1:y1:re", desc, out);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(out[1].string_value(), std::string(20, 'b'));
    EXPECT_FALSE(out[2]);
    EXPECT_FALSE(out[3]);
    EXPECT_EQ(out[4].int_value(), 3);
    EXPECT_TRUE(out[5]);

    // "r" is present, so its "id" is required although "r" itself is optional. The check stops
    // there and never fills the slot of the valid "y".
    r = check("d1:rd1:wi3ee1:y1:re", desc, out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "missing 'id' key");
    EXPECT_FALSE(out[5]);  // slots after the fault stay empty
}

// Six bytes hold five characters and the terminating zero, which leaves "not a" of "not a
// dictionary".
TEST(DhtVerifyMessage, ErrorTextIsCutToTheBuffer) {
    bdecode_node const m = decode("i1e");
    bdecode_node out[2];
    char error[6];
    EXPECT_FALSE(dht_detail::verify_message(m, dht_detail::find_node_desc, out, 2, error, 6));
    EXPECT_EQ(std::string(error), "not a");
}

TEST(DhtKeyTables, EveryCompiledInTableKeepsTheRules) {
    for (auto const& t : dht_detail::node_key_tables)
        EXPECT_TRUE(dht_detail::key_table_is_valid(t.desc, t.size)) << t.name;

    using dht_detail::key_table_is_valid;
    // The first three tables break one rule each: only a dictionary can be opened, an opened level
    // has to be closed by the end, and an entry cannot close a level that was never opened.
    static constexpr key_desc_t opens_non_dict[] = {{"a", bdecode_node::list_t, 0, K::key_opens_dict},
                                                    {"b", 0, 0, K::key_closes_dict}};
    static constexpr key_desc_t unclosed[] = {{"a", bdecode_node::dict_t, 0, K::key_opens_dict}, {"b", 0, 0, 0}};
    static constexpr key_desc_t closes_top[] = {{"a", 0, 0, 0}, {"b", 0, 0, K::key_closes_dict}};
    // The depth limit counts the top dictionary: "a" to "d" open four levels below it, five in
    // all. The next table opens one more and closes it properly, so depth alone makes it invalid.
    static constexpr key_desc_t five_levels[] = {
        {"a", 1, 0, K::key_opens_dict}, {"b", 1, 0, K::key_opens_dict}, {"c", 1, 0, K::key_opens_dict},
        {"d", 1, 0, K::key_opens_dict}, {"e", 0, 0, K::key_closes_dict}, {"f", 0, 0, K::key_closes_dict},
        {"g", 0, 0, K::key_closes_dict}, {"h", 0, 0, K::key_closes_dict}};
    static constexpr key_desc_t six_levels[] = {
        {"a", 1, 0, K::key_opens_dict},  {"b", 1, 0, K::key_opens_dict},  {"c", 1, 0, K::key_opens_dict},
        {"d", 1, 0, K::key_opens_dict},  {"x", 1, 0, K::key_opens_dict},  {"y", 0, 0, K::key_closes_dict},
        {"e", 0, 0, K::key_closes_dict}, {"f", 0, 0, K::key_closes_dict}, {"g", 0, 0, K::key_closes_dict},
        {"h", 0, 0, K::key_closes_dict}};
    EXPECT_FALSE(key_table_is_valid(opens_non_dict));
    EXPECT_FALSE(key_table_is_valid(unclosed));
    EXPECT_FALSE(key_table_is_valid(closes_top));
    EXPECT_TRUE(key_table_is_valid(five_levels));
    EXPECT_FALSE(key_table_is_valid(six_levels));
}

// The reply holds "e" as a list of code and text, in that order, and "y" set to "e" to mark an
// error.
TEST(DhtIncomingError, BencodesCodeThenText) {
    utility::entry reply;
    incoming_error(reply, "invalid token");
    std::string out;
    utility::bencode(std::back_inserter(out), reply);
    EXPECT_EQ(out, "d1:eli203e13:invalid tokene1:y1:ee");
}

}  // namespace
}  // namespace libvelmora::bt
