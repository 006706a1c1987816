// Reply records written as JSON: the exact text of each reply type, the key masks of
// a query reply, value forms, and records that are no command reply.
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include "reply_queue_fixture.hpp"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace libvelmora::msg_pipe;
using Poco::JSON::Array;
using Poco::JSON::Object;

// Twenty raw bytes, the form in which the records hold a task's hash. Each byte becomes two
// upper-case digits in the reply, so these 20 bytes read as the 40 characters of hex_key: 0x01
// gives "01", 0xab gives "AB".
std::string const raw_key("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67", 20);
std::string const hex_key = "0123456789ABCDEF0123456789ABCDEF01234567";

// Every test here goes through the real queue: a record is handed to package_json_resp and the
// text is read back with take_replies, so the queueing is checked along with the text.
class json_reply : public msg_pipe_test::reply_queue_test {
protected:
    // Writes the record and takes the one queued reply's text; checks the envelope.
    static std::string write(std::unique_ptr<resp_msg> record) {
        // Copied first, because the record is moved away on the next line and the reply's id can
        // only be compared with a value kept here.
        std::uint32_t const id = record->handler_id;
        EXPECT_EQ(message_pipe::instance()->package_json_resp(std::move(record)), 0);
        auto queued = take_replies();
        EXPECT_EQ(queued.size(), 1u);
        // EXPECT_EQ does not stop the function, so this return is what keeps front() from being
        // called on an empty container. The caller then gets an empty text and its own comparison
        // fails too.
        if (queued.size() != 1) return {};
        std::unique_ptr<resp_msg> reply = std::move(queued.front());
        auto const* json = dynamic_cast<json_resp const*>(reply.get());
        EXPECT_NE(json, nullptr);
        EXPECT_EQ(reply->status, 0);
        EXPECT_EQ(reply->handler_id, id);
        return json ? json->json_text : std::string();
    }

    // For tests that care about keys and values, not layout. extract throws when the top-level
    // value is not an object, which ends the calling test as a failure.
    static Object::Ptr write_parsed(std::unique_ptr<resp_msg> record) {
        return Poco::JSON::Parser().parse(write(std::move(record))).extract<Object::Ptr>();
    }
};

// The struct and the type number are chosen independently, so a test can also pair them wrongly,
// as OtherRecordsAreRefused does with manage_task_resp and 102.
template <typename Record>
std::unique_ptr<Record> record(std::int32_t type, std::uint32_t handler_id = 7) {
    auto r = std::make_unique<Record>();
    r->status = 0;
    r->type = type;
    r->handler_id = handler_id;
    return r;
}

// A set forgets the order of the keys, so a comparison through it only tells which keys exist.
// Their order is pinned down by ExactTextOfEachReplyType.
std::set<std::string> keys_of(Object::Ptr const& o) {
    std::set<std::string> keys;
    for (auto const& [key, value] : *o) keys.insert(key);
    return keys;
}

// Sets nearly every field, so a key missing from a reply comes from the masks and not from an
// empty record. file_required_download_time is left at its default, which QueryValuesAndTheirForms
// expects to read as 4294967295.
task_info filled_task() {
    task_info t;
    t.infohash = raw_key;
    t.torrent_status = 1;
    t.task_status = 1281;
    t.download_progress = 500;
    t.download_speed = 2048;
    t.last_error = -3;
    t.load_task_error = 4;
    t.required_download_time = 0xFFFFFFFFu;
    t.is_playing = true;
    t.file_path = L"/d/\u00e9";
    t.url = L"http://h/a b";
    // task_type and type get different numbers (10 and 9), so swapping the two in the writer shows
    // up in the value checks.
    t.task_type = 10;
    t.type = 9;
    t.name = "n\xc3\xa9";
    file_info f;
    // This is 2 to the power 33. A writer that cut the size to 32 bits would print 0.
    f.file_size = 8589934592ull;
    f.file_name = L"dir/m\u00e9.mp4";
    f.play_url = L"http://127.0.0.1:9909/play?x=1";
    f.file_id = "abc";
    f.file_progress = 1000;
    f.file_speed = 5;
    f.file_status = 1282;
    f.file_last_error = 6;
    t.file_list.push_back(f);
    return t;
}

TEST_F(json_reply, ExactTextOfEachReplyType) {
    struct row { std::string name; std::function<std::unique_ptr<resp_msg>()> make; std::string text; };
    // The texts fix the whole layout: one space of indent per level, keys in alphabetical order,
    // and an empty list written as an opening bracket, a blank line and a closing bracket. Rows
    // hold a function instead of a record because a unique_ptr cannot be copied into the vector
    // from the initializer list.
    std::vector<row> const rows{
        {"set global parameters", [] { return record<resp_msg>(104); },
         "{\n \"cmd\": 104,\n \"status\": 0\n}"},
        {"report", [] { return record<resp_msg>(105); },
         "{\n \"cmd\": 105,\n \"status\": 0\n}"},
        {"manage",
         [] {
             auto r = record<manage_task_resp>(103);
             r->infohash = raw_key;
             r->error_code = 8;
             return r;
         },
         "{\n \"cmd\": 103,\n \"data\": {\n  \"error_code\": 8,\n  \"infohash\": \"" + hex_key +
             "\"\n },\n \"status\": 0\n}"},
        {"add, second refused",
         [] {
             auto r = record<add_tasks_resp>(101);
             r->task_list.push_back({raw_key, 0});
             // A refused task has no hash to report, yet it keeps its place in the list and its
             // "infohash" key, with an empty text as the value.
             r->task_list.push_back({"", 6});
             return r;
         },
         "{\n \"cmd\": 101,\n \"data\": {\n  \"task_list\": [\n   {\n    \"error_code\": 0,\n"
         "    \"infohash\": \"" + hex_key + "\"\n   },\n   {\n    \"error_code\": 6,\n"
         "    \"infohash\": \"\"\n   }\n  ]\n },\n \"status\": 0\n}"},
        {"add, no tasks", [] { return record<add_tasks_resp>(101); },
         "{\n \"cmd\": 101,\n \"data\": {\n  \"task_list\": [\n\n  ]\n },\n \"status\": 0\n}"},
        {"query, mode 0",
         [] {
             auto r = record<query_task_info_resp>(102);
             // The task is fully filled but both masks are 0, so only "infohash" may appear and
             // "file_list" must be missing altogether.
             r->task_info_list.push_back(filled_task());
             return r;
         },
         "{\n \"cmd\": 102,\n \"data\": {\n  \"file_mode\": 0,\n  \"mode\": 0,\n  \"task_info_list\": [\n"
         "   {\n    \"infohash\": \"" + hex_key + "\"\n   }\n  ]\n },\n \"status\": 0\n}"},
        {"query, progress and file progress",
         [] {
             auto r = record<query_task_info_resp>(102);
             // The sum 65 is echoed as "mode". Bit 1 puts "download_progress" into the task, while
             // bit 64 puts "load_task_finished" beside the list, one level above the tasks.
             r->mode = 1 | 64;
             r->file_mode = 1;
             r->load_task_finished = true;
             r->task_info_list.push_back(filled_task());
             return r;
         },
         "{\n \"cmd\": 102,\n \"data\": {\n  \"file_mode\": 1,\n  \"load_task_finished\": true,\n"
         "  \"mode\": 65,\n  \"task_info_list\": [\n   {\n    \"download_progress\": 500,\n"
         "    \"file_list\": [\n     {\n      \"file_progress\": 1000\n     }\n    ],\n"
         "    \"infohash\": \"" + hex_key + "\"\n   }\n  ]\n },\n \"status\": 0\n}"},
    };
    for (row const& r : rows) EXPECT_EQ(write(r.make()), r.text) << r.name;
}

// Each row sends the same filled task with other masks and compares the key sets at three levels:
// the data object, the task and its file.
TEST_F(json_reply, QueryKeysFollowTheMasks) {
    // These 14 keys match the mask 0x3FFF: of its 14 bits, 64 belongs to "load_task_finished" in
    // the data object, which leaves 13 task keys, and "infohash" is there without a bit. The nine
    // file keys below match the nine bits of 0x1FF.
    std::set<std::string> const all_task_keys{
        "infohash", "download_progress", "download_speed", "file_path", "task_status", "last_error",
        "torrent_status", "required_download_time", "load_task_error", "is_playing", "url", "type",
        "name", "task_type"};
    std::set<std::string> const all_file_keys{
        "file_progress", "file_speed", "file_name", "file_status", "play_url", "file_last_error",
        "file_size", "file_required_download_time", "file_id"};
    struct row {
        std::uint32_t mode, file_mode;
        std::set<std::string> data_keys, task_keys, file_keys;   // file_keys only with "file_list"
    };
    std::set<std::string> const base{"file_mode", "mode", "task_info_list"};
    std::set<std::string> with_load = base;
    with_load.insert("load_task_finished");
    std::set<std::string> all_with_files = all_task_keys;
    // "file_list" hangs on file_mode being nonzero, not on a mode bit. With mode 0xFFFFFFFF and
    // file_mode 0 it is absent, and with mode 0 and file_mode 3 it is present.
    all_with_files.insert("file_list");
    std::vector<row> const rows{
        {0, 0, base, {"infohash"}, {}},
        {64, 0, with_load, {"infohash"}, {}},
        {0xFFFFFFFFu, 0, with_load, all_task_keys, {}},
        {0x3FFFu, 0x1FFu, with_load, all_with_files, all_file_keys},
        {0, 3, base, {"infohash", "file_list"}, {"file_progress", "file_speed"}},
        {0xFFFFC000u, 0xFFFFFE00u, base, {"infohash", "file_list"}, {}},   // bits above the tables
    };
    for (row const& r : rows) {
        auto reply = record<query_task_info_resp>(102);
        reply->mode = r.mode;
        reply->file_mode = r.file_mode;
        reply->task_info_list.push_back(filled_task());
        Object::Ptr const data = write_parsed(std::move(reply))->getObject("data");
        EXPECT_EQ(keys_of(data), r.data_keys) << r.mode;
        Object::Ptr const task = data->getArray("task_info_list")->getObject(0);
        EXPECT_EQ(keys_of(task), r.task_keys) << r.mode;
        // With file_mode 0 there is no "file_list", and getArray would give a null pointer that
        // must not be followed.
        if (r.file_mode != 0) {
            Array::Ptr const files = task->getArray("file_list");
            ASSERT_EQ(files->size(), 1u);
            EXPECT_EQ(keys_of(files->getObject(0)), r.file_keys) << r.file_mode;
        }
    }
}

TEST_F(json_reply, QueryValuesAndTheirForms) {
    auto reply = record<query_task_info_resp>(102);
    reply->mode = 0xFFFFFFFFu;
    reply->file_mode = 0xFFFFFFFFu;
    reply->task_info_list.push_back(filled_task());
    task_info bare;   // a task without files still gets an (empty) "file_list"
    // Bytes with the top bit set are negative where char is signed, so this hash checks that each
    // one still becomes "FF" and nothing longer.
    bare.infohash = std::string(20, '\xff');
    reply->task_info_list.push_back(bare);
    std::string const text = write(std::move(reply));
    // Unsigned fields stay unsigned, signed ones keep their sign.
    EXPECT_NE(text.find("\"mode\": 4294967295,"), std::string::npos);
    EXPECT_NE(text.find("\"required_download_time\": 4294967295,"), std::string::npos);
    EXPECT_NE(text.find("\"file_required_download_time\": 4294967295,"), std::string::npos);
    EXPECT_NE(text.find("\"file_size\": 8589934592,"), std::string::npos);
    EXPECT_NE(text.find("\"last_error\": -3,"), std::string::npos);
    // The only negative number set in the record is -3, so a "-1" could only come from 0xFFFFFFFF
    // printed as a signed value, or from a default that reached the text.
    EXPECT_EQ(text.find("-1"), std::string::npos);

    Object::Ptr const data = Poco::JSON::Parser().parse(text).extract<Object::Ptr>()->getObject("data");
    // The flag was not set, but its bit is in the mask, so the key has to be present with the
    // value false.
    EXPECT_FALSE(data->getValue<bool>("load_task_finished"));
    Array::Ptr const tasks = data->getArray("task_info_list");
    ASSERT_EQ(tasks->size(), 2u);
    Object::Ptr const task = tasks->getObject(0);
    EXPECT_EQ(task->getValue<std::string>("infohash"), hex_key);
    EXPECT_EQ(task->getValue<std::string>("file_path"), "/d/\xc3\xa9");
    EXPECT_EQ(task->getValue<std::string>("url"), "http://h/a b");
    EXPECT_EQ(task->getValue<std::string>("name"), "n\xc3\xa9");
    EXPECT_TRUE(task->getValue<bool>("is_playing"));
    EXPECT_EQ(task->getValue<int>("task_status"), 1281);
    EXPECT_EQ(task->getValue<int>("task_type"), 10);
    EXPECT_EQ(task->getValue<int>("type"), 9);
    Object::Ptr const file = task->getArray("file_list")->getObject(0);
    EXPECT_EQ(file->getValue<std::string>("file_name"), "dir/m\xc3\xa9.mp4");
    EXPECT_EQ(file->getValue<std::string>("play_url"), "http://127.0.0.1:9909/play?x=1");
    EXPECT_EQ(file->getValue<std::string>("file_id"), "abc");
    EXPECT_EQ(file->getValue<int>("file_status"), 1282);
    EXPECT_EQ(file->getValue<int>("file_last_error"), 6);
    Object::Ptr const second = tasks->getObject(1);
    EXPECT_EQ(second->getValue<std::string>("infohash"), std::string(40, 'F'));
    EXPECT_EQ(second->getArray("file_list")->size(), 0u);
}

// Text that needs escaping stays valid JSON and reads back the same.
TEST_F(json_reply, TextsAreEscaped) {
    auto reply = record<query_task_info_resp>(102);
    // 1024 asks for "url" and 4096 for "name", one wide and one narrow text, so both kinds of text
    // pass through the escaping.
    reply->mode = 1024 | 4096;
    task_info t;
    t.infohash = raw_key;
    t.url = L"http://h/\"q\"\\\n\t\u0001";
    t.name = "a\"b</script>";
    reply->task_info_list.push_back(t);
    Object::Ptr const task = write_parsed(std::move(reply))->getObject("data")->getArray("task_info_list")->getObject(0);
    // Compared after parsing, so any valid way of escaping passes. The wide U+0001 has to come
    // back as the single byte 0x01.
    EXPECT_EQ(task->getValue<std::string>("url"), "http://h/\"q\"\\\n\t\x01");
    EXPECT_EQ(task->getValue<std::string>("name"), "a\"b</script>");
}

// A record that is no command reply is refused and nothing is queued; the record is
// destroyed either way (the leak checker watches).
TEST_F(json_reply, OtherRecordsAreRefused) {
    std::vector<std::unique_ptr<resp_msg>> records;
    // 100 and 106 lie just outside 101 to 105, the range of numbers the accepted records use.
    records.push_back(record<resp_msg>(100));
    records.push_back(record<resp_msg>(106));
    records.push_back(record<resp_msg>(0));
    records.push_back(record<resp_msg>(101));                   // type without its record
    records.push_back(record<manage_task_resp>(102));           // record of another type
    records.push_back(nullptr);
    for (auto& r : records) EXPECT_EQ(message_pipe::instance()->package_json_resp(std::move(r)), -1);
    // Checked once after all six records, so a single reply queued by any of them makes the test
    // fail.
    EXPECT_TRUE(take_replies().empty());
}

}  // namespace
