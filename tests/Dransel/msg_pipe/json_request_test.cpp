// Request texts turned into command records: which texts are refused as a whole, and
// how each key's value lands in its record field.
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace libvelmora::msg_pipe;

// A refused text gives a null pointer, so tests that go on to read fields check for it first.
std::unique_ptr<req_msg> parse(std::string const& text) { return message_pipe::parse_json_request(text); }

// Throws when the record is null or of another struct, which gtest reports as a failed test
// instead of a crash. The reference points into the record, so the unique_ptr must outlive it.
template <typename Record>
Record const& as(std::unique_ptr<req_msg> const& record) {
    auto const* r = dynamic_cast<Record const*>(record.get());
    if (r == nullptr) throw std::runtime_error("not the expected record");
    return *r;
}

std::string const hash_upper = "0123456789ABCDEF0123456789ABCDEF01234567";
std::string const hash_lower = "0123456789abcdef0123456789abcdef01234567";

// Texts that give no record at all (the pipe answers them with its failure reply).
TEST(json_request, RefusedRequests) {
    // Each text breaks one rule. Several numbers are chosen so that cutting them down would make
    // them look valid: cmd 4294967297 would become 1 in 32 bits, and file_mode 4294967296 would
    // become 0. task_type 2147483648 is one more than a signed 32-bit field can hold.
    std::vector<std::string> const refused{
        "",
        "not json",
        "[1,2]",
        "{\"cmd\":1,\"param\":{}} trailing",
        "{\"cmd\":6,\"param\":{}}",
        "{\"cmd\":0,\"param\":{}}",
        "{\"cmd\":-1,\"param\":{}}",
        "{\"cmd\":4294967297,\"param\":{}}",
        "{\"cmd\":1}",
        "{\"cmd\":null,\"param\":{}}",
        "{\"param\":{}}",
        "{\"cmd\":1,\"param\":null}",
        "{\"cmd\":1,\"param\":[]}",
        "{\"cmd\":1,\"param\":\"x\"}",
        "{\"cmd\":{},\"param\":{}}",
        // a boolean is no number
        "{\"cmd\":true,\"param\":{}}",
        "{\"cmd\":false,\"param\":{}}",
        "{\"cmd\":3,\"param\":{\"infohash\":\"0123456789012345678901234567890123456789\",\"key_id\":true}}",
        // command 1: a bad element refuses the whole request, good ones included
        "{\"cmd\":1,\"param\":{\"task_list\":[{\"task_type\":2,\"url\":\"http://a/b\"},{\"url\":\"http://a/c\"}]}}",
        "{\"cmd\":1,\"param\":{\"task_list\":[{\"task_type\":2,\"url\":\"http://a/b\"},{\"task_type\":2}]}}",
        "{\"cmd\":1,\"param\":{\"task_list\":[{\"task_type\":null,\"url\":\"http://a/b\"}]}}",
        "{\"cmd\":1,\"param\":{\"task_list\":[{\"task_type\":2,\"url\":null}]}}",
        "{\"cmd\":1,\"param\":{\"task_list\":[{\"task_type\":\"two\",\"url\":\"http://a/b\"}]}}",
        "{\"cmd\":1,\"param\":{\"task_list\":[{\"task_type\":2,\"url\":[\"http://a/b\"]}]}}",
        "{\"cmd\":1,\"param\":{\"task_list\":[{\"task_type\":2147483648,\"url\":\"http://a/b\"}]}}",
        "{\"cmd\":1,\"param\":{\"task_list\":[7]}}",
        "{\"cmd\":1,\"param\":{\"task_list\":[null]}}",
        "{\"cmd\":1,\"param\":{\"task_list\":\"x\"}}",
        "{\"cmd\":1,\"param\":{\"task_list\":5}}",
        // command 2
        "{\"cmd\":2,\"param\":{\"mode\":1}}",
        "{\"cmd\":2,\"param\":{\"file_mode\":1}}",
        "{\"cmd\":2,\"param\":{\"mode\":-1,\"file_mode\":0}}",
        "{\"cmd\":2,\"param\":{\"mode\":0,\"file_mode\":4294967296}}",
        "{\"cmd\":2,\"param\":{\"mode\":0,\"file_mode\":0,\"infohash_list\":[{}]}}",
        "{\"cmd\":2,\"param\":{\"mode\":0,\"file_mode\":0,\"infohash_list\":[\"" + hash_upper + "\"]}}",
        "{\"cmd\":2,\"param\":{\"mode\":0,\"file_mode\":0,\"infohash_list\":3}}",
        // command 3
        "{\"cmd\":3,\"param\":{\"key_id\":1}}",
        "{\"cmd\":3,\"param\":{\"infohash\":\"" + hash_upper + "\"}}",
        "{\"cmd\":3,\"param\":{\"infohash\":\"" + hash_upper + "\",\"key_id\":8,\"file_list\":\"a.mkv\"}}",
        "{\"cmd\":3,\"param\":{\"infohash\":\"" + hash_upper + "\",\"key_id\":8,\"file_list\":{}}}",
        "{\"cmd\":3,\"param\":{\"infohash\":\"" + hash_upper + "\",\"key_id\":8,\"file_list\":[{}]}}",
        // command 4
        "{\"cmd\":4,\"param\":{\"global_params\":[{\"key_id\":0}]}}",
        "{\"cmd\":4,\"param\":{\"global_params\":[{\"value\":0}]}}",
        "{\"cmd\":4,\"param\":{\"global_params\":[{\"key_id\":0,\"value\":-1}]}}",
        "{\"cmd\":4,\"param\":{\"global_params\":[{\"key_id\":0,\"value\":4294967296}]}}",
        "{\"cmd\":4,\"param\":{\"global_params\":{\"key_id\":0,\"value\":1}}}",
        // command 5
        "{\"cmd\":5,\"param\":{}}",
        "{\"cmd\":5,\"param\":{\"message\":12}}",
        "{\"cmd\":5,\"param\":{\"message\":null}}",
        "{\"cmd\":5,\"param\":{\"message\":[\"x\"]}}",
    };
    // The text itself is the failure message, since the list has no labels.
    for (std::string const& text : refused) EXPECT_EQ(parse(text), nullptr) << text;
}

// Every accepted command gets its number as the record type; the handler id is left
// for the pipe to copy.
TEST(json_request, AcceptedRequestsCarryTheirCommandNumber) {
    struct row { std::string text; std::int32_t type; };
    // These texts mark the other side of the limits above. Unknown keys and the order of keys do
    // not matter, a list given as null counts as no list, key_id may be negative, and 4294967295
    // is the largest value the masks and parameters can take.
    std::vector<row> const rows{
        {"{\"cmd\":1,\"param\":{}}", 1},
        {"{\"param\":{\"task_list\":[]},\"cmd\":1,\"other\":[1,{}]}", 1},
        {"{\"cmd\":1,\"param\":{\"task_list\":null}}", 1},
        {"{\"cmd\":1,\"param\":{\"task_list\":\"\"}}", 1},   // an empty text is no tasks
        {"{\"cmd\":2,\"param\":{\"mode\":0,\"file_mode\":0}}", 2},
        {"{\"cmd\":2,\"param\":{\"mode\":4294967295,\"file_mode\":4294967295,\"infohash_list\":[]}}", 2},
        {"{\"cmd\":3,\"param\":{\"infohash\":\"" + hash_upper + "\",\"key_id\":-7,\"file_list\":null}}", 3},
        {"{\"cmd\":4,\"param\":{}}", 4},
        {"{\"cmd\":4,\"param\":{\"global_params\":[{\"key_id\":-1,\"value\":4294967295}]}}", 4},
        {"{\"cmd\":5,\"param\":{\"message\":\"\"}}", 5},
    };
    for (row const& r : rows) {
        auto record = parse(r.text);
        // ASSERT and not EXPECT, because the next line reads through the pointer.
        ASSERT_NE(record, nullptr) << r.text;
        EXPECT_EQ(record->type, r.type) << r.text;
    }
}

// Three tasks with fewer and fewer fields show what is copied, what null does and what an absent
// key leaves behind. Unknown keys such as "extra" are passed over.
TEST(json_request, AddTaskFieldsInRequestOrder) {
    auto record = parse(
        "{\"cmd\":1,\"param\":{\"task_list\":["
        "{\"task_type\":2,\"url\":\"http://h/\\u00e9t\\u00e9.bin\",\"infohash\":\"" + hash_lower + "\","
        "\"type\":7,\"name\":\"caf\\u00e9\",\"save_path\":\"/tmp/d\\u00e9\",\"backup_url\":\"ftp://b/x\"},"
        "{\"task_type\":5,\"url\":\"magnet:?xt=x\",\"type\":null},"
        "{\"task_type\":10,\"url\":\"/t.torrent\",\"name\":null,\"extra\":true}]}}");
    ASSERT_NE(record, nullptr);
    auto const& add = as<add_task>(record);
    ASSERT_EQ(add.task_list.size(), 3u);
    auto it = add.task_list.begin();
    // The list holds pointers to tasks: it++ hands back the old position, the first star gives the
    // pointer and the second the task. The references stay good as long as the record lives.
    single_task const& first = **it++;
    EXPECT_EQ(first.task_type, 2);
    EXPECT_EQ(first.url, L"http://h/\u00e9t\u00e9.bin");
    // Here the hash stays 40 characters of text, unlike in the query and manage records, where it
    // is decoded to 20 bytes.
    EXPECT_EQ(first.infohash, std::wstring(hash_lower.begin(), hash_lower.end()));   // unchanged case
    EXPECT_EQ(first.type, 7);
    EXPECT_EQ(first.name, "caf\xc3\xa9");   // the UTF-8 text as given
    EXPECT_EQ(first.save_path, L"/tmp/d\u00e9");
    EXPECT_EQ(first.backup_url, L"ftp://b/x");
    single_task const& second = **it++;
    EXPECT_EQ(second.task_type, 5);
    EXPECT_EQ(second.type, 0);   // null counts as absent
    EXPECT_TRUE(second.infohash.empty());
    single_task const& third = **it;
    EXPECT_EQ(third.task_type, 10);
    EXPECT_EQ(third.type, 0);
    // The name was null and the two fields after it were absent, and both come out as an empty
    // text.
    EXPECT_TRUE(third.name.empty());
    EXPECT_TRUE(third.save_path.empty());
    EXPECT_TRUE(third.backup_url.empty());
}

TEST(json_request, QueryEntriesDecodeHashesAndNamedFiles) {
    auto record = parse(
        "{\"cmd\":2,\"param\":{\"mode\":4294967295,\"file_mode\":3,\"infohash_list\":["
        "{\"infohash\":\"" + hash_upper + "\",\"file_list\":[\"a.mkv\",\"sub/\\u00e9.srt\"]},"
        "{\"infohash\":\"" + hash_lower + "\",\"file_list\":\"a.mkv\"},"
        "{\"infohash\":\"" + hash_upper.substr(0, 39) + "\"},"
        "{\"infohash\":\"" + hash_upper.substr(0, 38) + "zz\",\"file_list\":null}]}}");
    ASSERT_NE(record, nullptr);
    auto const& query = as<query_task_info>(record);
    EXPECT_EQ(query.mode, 4294967295u);
    EXPECT_EQ(query.file_mode, 3u);
    // All four entries are kept although two have a malformed hash. Such a hash only empties the
    // field, whereas an entry without the "infohash" key refuses the whole request.
    ASSERT_EQ(query.task_info_list.size(), 4u);
    auto it = query.task_info_list.begin();
    task_info const& named = *it++;
    // Forty digits make 20 bytes, two digits each: the first pair "01" gives 0x01 and the last
    // pair "67" gives 0x67.
    ASSERT_EQ(named.infohash.size(), 20u);
    EXPECT_EQ(static_cast<unsigned char>(named.infohash[0]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(named.infohash[19]), 0x67);
    ASSERT_EQ(named.file_list.size(), 2u);
    EXPECT_EQ(named.file_list.front().file_name, L"a.mkv");
    EXPECT_EQ(named.file_list.back().file_name, L"sub/\u00e9.srt");
    // A request only names files, so the other fields keep their defaults, and for this one the
    // default is the largest 32-bit value.
    EXPECT_EQ(named.file_list.back().file_required_download_time, 0xFFFFFFFFu);
    task_info const& lower = *it++;
    EXPECT_EQ(lower.infohash, named.infohash);   // either case names the same task
    EXPECT_TRUE(lower.file_list.empty());        // a text in place of the list: every file
    EXPECT_TRUE((it++)->infohash.empty());       // odd length: names no task
    EXPECT_TRUE(it->infohash.empty());           // not hexadecimal
}

// A manage request is stricter about "file_list" than a query: a plain text in its place is
// refused here, while the query test above accepts it as no names.
TEST(json_request, ManageFields) {
    auto record = parse("{\"cmd\":3,\"param\":{\"infohash\":\"" + hash_lower +
                        "\",\"key_id\":8,\"save_path\":\"/m/\\u00e9\",\"file_list\":[\"x/1.mp4\",\"2.mp4\"]}}");
    ASSERT_NE(record, nullptr);
    auto const& manage = as<manage_task>(record);
    EXPECT_EQ(manage.infohash.size(), 20u);
    EXPECT_EQ(manage.key_id, 8);
    EXPECT_EQ(manage.save_path, L"/m/\u00e9");
    // The extra parentheses keep the macro from taking the comma inside the braces as the start of
    // another argument. The comparison also fixes the order of the names.
    EXPECT_EQ(manage.file_list, (std::list<std::wstring>{L"x/1.mp4", L"2.mp4"}));

    // The last digit is missing, so the hash cannot be decoded. The request still gives a record,
    // with an empty hash, because the key itself is present.
    auto odd = parse("{\"cmd\":3,\"param\":{\"infohash\":\"" + hash_upper.substr(0, 39) + "\",\"key_id\":1}}");
    ASSERT_NE(odd, nullptr);
    EXPECT_TRUE(as<manage_task>(odd).infohash.empty());
    EXPECT_TRUE(as<manage_task>(odd).file_list.empty());
}

TEST(json_request, GlobalParamsAndReportMessage) {
    // The keys are signed and the values unsigned, so -3 and 4294967295 must both survive
    // unchanged, and the pairs must stay in request order.
    auto record = parse(
        "{\"cmd\":4,\"param\":{\"global_params\":[{\"key_id\":0,\"value\":4294967295},"
        "{\"key_id\":-3,\"value\":0},{\"key_id\":5,\"value\":8388608}]}}");
    ASSERT_NE(record, nullptr);
    using pair = std::pair<std::int32_t, std::uint32_t>;
    EXPECT_EQ(as<set_global_param>(record).global_params,
              (std::list<pair>{{0, 4294967295u}, {-3, 0u}, {5, 8388608u}}));

    auto report = parse("{\"cmd\":5,\"param\":{\"message\":\"a|b%1%\\n\\u00e9\"}}");
    ASSERT_NE(report, nullptr);
    // The bar and the percent signs must arrive as they were sent, the escaped line break becomes
    // a real one, and the escaped letter becomes its two UTF-8 bytes.
    EXPECT_EQ(as<report_msg>(report).message, "a|b%1%\n\xc3\xa9");
}

// Deeply nested text is refused at the parser, before it can exhaust the stack; a
// request of the deepest legitimate shape still passes.
TEST(json_request, NestingIsBounded) {
    // A depth of 40 shows that a limit exists well before the stack is at risk, and 100000 shows
    // that the refusal itself copes with hostile depths.
    for (std::size_t depth : {40u, 100000u}) {
        std::string text = "{\"cmd\":5,\"param\":{\"message\":\"m\",\"x\":";
        // The brackets are balanced, the message is valid and "x" is an unknown key, so nothing
        // but the depth can be the reason for refusing the text.
        text += std::string(depth, '[') + std::string(depth, ']') + "}}";
        EXPECT_EQ(parse(text), nullptr) << depth;
        std::string objects = "{\"cmd\":5,\"param\":{\"message\":\"m\",\"x\":";
        // The same with objects, to show that they count towards the limit as arrays do: the 1
        // sits in the innermost object and as many braces close the chain as were opened.
        for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
        objects += "1" + std::string(depth, '}') + "}}";
        EXPECT_EQ(parse(objects), nullptr) << depth;
    }
    // Five levels deep: the request, "param", the hash list, its entry and the file list. A limit
    // must therefore allow at least 5 levels and refuse the 42 that the smaller depth above
    // produces, two outer objects plus 40.
    auto deepest = parse("{\"cmd\":2,\"param\":{\"mode\":0,\"file_mode\":0,\"infohash_list\":[{\"infohash\":\"" +
                         hash_upper + "\",\"file_list\":[\"a\"]}]}}");
    EXPECT_NE(deepest, nullptr);
}

}  // namespace
