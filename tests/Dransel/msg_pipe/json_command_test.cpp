// JSON commands carried through the message pipe to the real task layer and the
// engine's settings, and the exact replies that come back. Tasks are HTTP tasks added
// by command 1; they stay stopped, so nothing touches the network.
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/task/task_container.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "support/TempDir.hpp"
#include "support/msg_pipe_peer.hpp"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <string>
#include <vector>

namespace {

using namespace libvelmora::msg_pipe;
using libvelmora::global_info;
using libvelmora::task::task_container;
using Poco::JSON::Object;

// Each hash has 40 upper-case hex digits, the form in which replies give them. hash_a sorts before
// hash_b, which the order checks rely on, and hash_c never becomes a task.
std::string const hash_a = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1";
std::string const hash_b = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB2";
std::string const hash_c = "0123456789ABCDEF0123456789ABCDEF01234567";

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // negative, so the character goes through unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// What the pipe answered one command with.
struct answer {
    // Stays -1 when run() did not get exactly one reply, so it matches neither success nor
    // failure.
    int status = -1;          // 0 with a JSON text, 1 the generic failure
    bool is_json = false;
    std::string text;
};

// Drives the pipe by hand, one command at a time: run() queues the text, makes one pass and takes
// the reply, run_parsed() reads it as JSON, and add_results() and all_tasks() pick out what the
// tests compare. The pipe and the task container are shared by the whole process, so each test
// clears them on the way in and on the way out.
class json_command : public ::testing::Test {
protected:
    void SetUp() override {
        reset_pipe();
        // Without this load the container would report "load_task_finished" as false, and the
        // golden replies expect true.
        task_container::instance()->load_task(libvelmora::utility::get_control_path());
    }
    void TearDown() override {
        task_container::release();
        reset_pipe();
    }

    static void reset_pipe() {
        auto* pipe = message_pipe::instance();
        // An empty runner and empty bridges bring back the built-in handling, so what one test
        // installs does not reach the next.
        pipe->set_json_command_runner({});
        pipe->set_task_bridges({});
        while (msg_pipe_peer::pending_requests(*pipe) > 0) pipe->do_run();
        // Replies left over from earlier work would be counted by the next run(), which expects
        // exactly one. The receiver owns what recv_msg() hands out and must delete it.
        std::list<resp_msg*> left;
        recv_msg(left);
        for (auto* r : left) delete r;
    }

    // Sends the text as a "/command" request would, runs one pass and takes the reply.
    answer run(std::string const& text) {
        // send_msg() takes the raw pointer over; the request is not touched or deleted here
        // afterwards.
        auto* request = new json_msg();
        // Every command gets a new id, the first being 1001, and the reply must carry the same
        // one. A stale reply would show up as a mismatch.
        request->handler_id = ++next_id_;
        request->type = req_json;
        request->json_text = text;
        send_msg(request);
        message_pipe::instance()->do_run();
        std::list<resp_msg*> replies;
        recv_msg(replies);
        answer a;
        // An ASSERT cannot be used in a function that returns a value, so the count is checked
        // without stopping and a wrong number of replies is freed by hand below.
        EXPECT_EQ(replies.size(), 1u) << text;
        if (replies.size() != 1) {
            for (auto* r : replies) delete r;
            return a;
        }
        std::unique_ptr<resp_msg> reply(replies.front());
        EXPECT_EQ(reply->handler_id, next_id_);
        a.status = reply->status;
        // The generic failure is not a json_resp, so the cast gives null and only the status is
        // filled in.
        if (auto const* json = dynamic_cast<json_resp const*>(reply.get())) {
            a.is_json = true;
            a.text = json->json_text;
        }
        return a;
    }

    Object::Ptr run_parsed(std::string const& text) {
        answer const a = run(text);
        EXPECT_TRUE(a.is_json) << text;
        // The empty object keeps the caller going. A getObject("data") on it gives a null pointer,
        // and Poco throws when that is used, so the test fails with an exception and not a crash.
        if (!a.is_json) return new Object();
        return Poco::JSON::Parser().parse(a.text).extract<Object::Ptr>();
    }

    // One command-1 element for an HTTP task that saves into the test's folder.
    std::string http_task(std::string const& hash, std::string const& file = "f.bin") const {
        // The last part of the URL becomes the task's file name, which the query test reads back
        // as f.bin.
        return "{\"task_type\":2,\"url\":\"http://127.0.0.1:9/" + file + "\",\"infohash\":\"" + hash +
               "\",\"save_path\":\"" + save_.path() + "\"}";
    }

    static std::string add_command(std::vector<std::string> const& elements) {
        std::string list;
        // The comma goes in front of each element but the first, so two elements give "a,b" and an
        // empty vector gives an empty list.
        for (auto const& e : elements) list += (list.empty() ? "" : ",") + e;
        return "{\"cmd\":1,\"param\":{\"task_list\":[" + list + "]}}";
    }

    // The "infohash" of every task a query of all tasks reports, in reply order.
    std::vector<std::string> all_tasks() {
        // Mode 0 without an "infohash_list" selects all tasks.
        Object::Ptr const reply = run_parsed("{\"cmd\":2,\"param\":{\"mode\":0,\"file_mode\":0}}");
        std::vector<std::string> hashes;
        auto const list = reply->getObject("data")->getArray("task_info_list");
        // Poco returns a null pointer for a missing array; the check turns that into an empty
        // result.
        for (std::size_t i = 0; list && i < list->size(); ++i)
            hashes.push_back(list->getObject(static_cast<unsigned>(i))->getValue<std::string>("infohash"));
        return hashes;
    }

    // Returns hash and error code for each element in the order sent: 0 for added, 1 for already
    // there, 6 for refused.
    std::vector<std::pair<std::string, int>> add_results(std::string const& text) {
        Object::Ptr const reply = run_parsed(text);
        std::vector<std::pair<std::string, int>> results;
        auto const list = reply->getObject("data")->getArray("task_list");
        for (std::size_t i = 0; list && i < list->size(); ++i) {
            auto const o = list->getObject(static_cast<unsigned>(i));
            results.emplace_back(o->getValue<std::string>("infohash"), o->getValue<int>("error_code"));
        }
        return results;
    }

    // Members are built before SetUp() and destroyed after TearDown(), so the temporary home
    // exists for as long as the container is loaded.
    support::TempHome home_;
    support::TempDir save_;
    std::uint32_t next_id_ = 1000;
};

// Requests and their replies, byte for byte, on an engine without tasks; a command
// that fails as a whole gets the bare failure reply (status 1, no text).
TEST_F(json_command, GoldenRequestsAndReplies) {
    // A marker for the table only, never sent or received: it selects the check for status 1
    // without JSON.
    std::string const failure = "<failure>";
    struct row { std::string request, reply; };
    // A reply's "cmd" is the request's plus 100, so 2 answers 102. Replies are compared as text,
    // which makes key order, indentation and the blank line inside an empty array part of the
    // contract. Not every problem fails the command: a query for an unknown hash returns an empty
    // list, managing an unknown task answers status 0 with error code 8 inside, and an unknown
    // global key is passed over. A "file_list" given as text fails command 3 outright, though a
    // query accepts it.
    std::vector<row> const rows{
        {"{\"cmd\":6,\"param\":{}}", failure},
        {"{\"cmd\":0,\"param\":{}}", failure},
        {"{\"cmd\":1}", failure},
        {"{\"cmd\":1,\"param\":{}}",
         "{\n \"cmd\": 101,\n \"data\": {\n  \"task_list\": [\n\n  ]\n },\n \"status\": 0\n}"},
        {"{\"cmd\":1,\"param\":{\"task_list\":[{\"task_type\":2,\"url\":\"http://h/x\"},{\"task_type\":2}]}}",
         failure},
        {"{\"cmd\":2,\"param\":{\"mode\":1}}", failure},
        {"{\"cmd\":2,\"param\":{\"mode\":-1,\"file_mode\":0}}", failure},
        {"{\"cmd\":2,\"param\":{\"mode\":0,\"file_mode\":0}}",
         "{\n \"cmd\": 102,\n \"data\": {\n  \"file_mode\": 0,\n  \"mode\": 0,\n  \"task_info_list\": [\n\n  ]\n"
         " },\n \"status\": 0\n}"},
        {"{\"cmd\":2,\"param\":{\"mode\":64,\"file_mode\":1,\"infohash_list\":[{\"infohash\":\"" + hash_a + "\"}]}}",
         "{\n \"cmd\": 102,\n \"data\": {\n  \"file_mode\": 1,\n  \"load_task_finished\": true,\n  \"mode\": 64,\n"
         "  \"task_info_list\": [\n\n  ]\n },\n \"status\": 0\n}"},
        {"{\"cmd\":3,\"param\":{\"infohash\":\"" + hash_a + "\",\"key_id\":1}}",
         "{\n \"cmd\": 103,\n \"data\": {\n  \"error_code\": 8,\n  \"infohash\": \"" + hash_a +
             "\"\n },\n \"status\": 0\n}"},
        {"{\"cmd\":3,\"param\":{\"infohash\":\"" + hash_a + "\",\"key_id\":8,\"file_list\":\"f.bin\"}}", failure},
        {"{\"cmd\":4,\"param\":{\"global_params\":[{\"key_id\":7,\"value\":1}]}}",
         "{\n \"cmd\": 104,\n \"status\": 0\n}"},
        {"{\"cmd\":5,\"param\":{\"message\":12}}", failure},
        {"{\"cmd\":5,\"param\":{\"message\":\"\"}}", "{\n \"cmd\": 105,\n \"status\": 0\n}"},
    };
    for (row const& r : rows) {
        answer const a = run(r.request);
        if (r.reply == failure) {
            EXPECT_EQ(a.status, 1) << r.request;
            EXPECT_FALSE(a.is_json) << r.request;
        } else {
            EXPECT_EQ(a.status, 0) << r.request;
            EXPECT_EQ(a.text, r.reply) << r.request;
        }
    }
    EXPECT_TRUE(all_tasks().empty());   // the refused add created nothing
}

// The hash alone identifies a task: the second element names another URL and file and is still
// answered with 1.
TEST_F(json_command, AddingTheSameTaskTwiceAnswersZeroThenOne) {
    EXPECT_EQ(add_results(add_command({http_task(hash_a), http_task(hash_a, "g.bin")})),
              (std::vector<std::pair<std::string, int>>{{hash_a, 0}, {hash_a, 1}}));
    // Lower-case text names the same task.
    EXPECT_EQ(add_results(add_command({http_task(lower(hash_a))})),
              (std::vector<std::pair<std::string, int>>{{hash_a, 1}}));
    EXPECT_EQ(all_tasks(), (std::vector<std::string>{hash_a}));
}

// A refused task answers 6 and an empty hash in its place; the others are still added.
TEST_F(json_command, RefusedTaskDoesNotStopTheOthers) {
    // Complete like the others but with task type 1. Its hash is well formed, yet the answer
    // leaves it empty, so a caller has to match results by position.
    std::string const refused_kind =
        "{\"task_type\":1,\"url\":\"http://127.0.0.1:9/x\",\"infohash\":\"" + hash_c + "\",\"save_path\":\"/tmp\"}";
    EXPECT_EQ(add_results(add_command({http_task(hash_b), refused_kind, http_task(hash_a)})),
              (std::vector<std::pair<std::string, int>>{{hash_b, 0}, {"", 6}, {hash_a, 0}}));
    EXPECT_EQ(all_tasks(), (std::vector<std::string>{hash_a, hash_b}));   // ascending key order
}

TEST_F(json_command, QueryNamesTasksByEitherCaseAndDropsUnknownOnes) {
    ASSERT_EQ(add_results(add_command({http_task(hash_a), http_task(hash_b)})).size(), 2u);
    // Four hashes are asked for and two come back. The unknown one and the short one are left out
    // without an error or an empty entry.
    std::string const request =
        "{\"cmd\":2,\"param\":{\"mode\":9216,\"file_mode\":68,\"infohash_list\":["
        "{\"infohash\":\"" + hash_c + "\"},"                          // no such task
        "{\"infohash\":\"" + hash_b.substr(0, 39) + "\"},"            // 39 digits
        "{\"infohash\":\"" + lower(hash_b) + "\",\"file_list\":\"f.bin\"},"
        "{\"infohash\":\"" + hash_a + "\"}]}}";
    Object::Ptr const data = run_parsed(request)->getObject("data");
    auto const tasks = data->getArray("task_info_list");
    ASSERT_EQ(tasks->size(), 2u);
    // Named hashes are answered in request order, so hash_b comes first here, while a query of all
    // tasks sorts by key.
    Object::Ptr const b = tasks->getObject(0);
    EXPECT_EQ(b->getValue<std::string>("infohash"), hash_b);
    EXPECT_EQ(b->getValue<std::string>("url"), "http://127.0.0.1:9/f.bin");
    EXPECT_EQ(b->getValue<int>("task_type"), 2);
    // A file list given as text asks for every file: the HTTP task's one file.
    auto const files = b->getArray("file_list");
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(files->getObject(0)->getValue<std::string>("file_name"), "f.bin");
    EXPECT_EQ(tasks->getObject(1)->getValue<std::string>("infohash"), hash_a);
}

TEST_F(json_command, ManageResults) {
    ASSERT_EQ(add_results(add_command({http_task(hash_a)})).size(), 1u);
    // Sends one command 3 and returns the hash and error code from the reply. run_parsed() demands
    // JSON, so each case below also shows that the command as a whole succeeded.
    auto manage = [&](std::string const& hash, std::string const& more) {
        Object::Ptr const data =
            run_parsed("{\"cmd\":3,\"param\":{\"infohash\":\"" + hash + "\"" + more + "}}")->getObject("data");
        return std::make_pair(data->getValue<std::string>("infohash"), data->getValue<int>("error_code"));
    };
    using result = std::pair<std::string, int>;
    // With 39 digits there is no valid hash to repeat, so the reply holds an empty one beside code
    // 8. The next case has all 40 in lower case and gets them back in upper case.
    EXPECT_EQ(manage(hash_a.substr(0, 39), ",\"key_id\":3"), result("", 8));
    EXPECT_EQ(manage(lower(hash_a), ",\"key_id\":3"), result(hash_a, 0));
    // Key 8 answers 6 both when the save path is missing and when the file list is empty.
    EXPECT_EQ(manage(hash_a, ",\"key_id\":8,\"file_list\":[\"f.bin\"]"), result(hash_a, 6));
    EXPECT_EQ(manage(hash_a, ",\"key_id\":8,\"save_path\":\"/tmp\",\"file_list\":[]"), result(hash_a, 6));
    // Key 4 removes the task, so it has to follow the cases that need one. Key 3, which answered 0
    // before, then answers 8 and the final query finds nothing.
    EXPECT_EQ(manage(hash_a, ",\"key_id\":4"), result(hash_a, 0));
    EXPECT_EQ(manage(hash_a, ",\"key_id\":3"), result(hash_a, 8));
    EXPECT_TRUE(all_tasks().empty());
}

// "load_task_finished" tells whether the saved tasks have been loaded.
TEST_F(json_command, LoadFinishedFollowsTheLoader) {
    std::string const query = "{\"cmd\":2,\"param\":{\"mode\":64,\"file_mode\":0}}";
    // SetUp() has already loaded the first container, so it must go before the unloaded state can
    // be seen.
    task_container::release();   // a fresh container that has not loaded yet
    EXPECT_FALSE(run_parsed(query)->getObject("data")->getValue<bool>("load_task_finished"));
    task_container::instance()->load_task(libvelmora::utility::get_control_path());
    EXPECT_TRUE(run_parsed(query)->getObject("data")->getValue<bool>("load_task_finished"));
}

TEST_F(json_command, GlobalParameters) {
    global_info* const info = global_info::get_instance();
    // Must exist before the commands run, as the last two checks look for lines logged by them.
    libvelmora::logger::testing::line_recorder lines;
    // The reply is the same whether a pair was applied or ignored, so only the getters below show
    // what took effect.
    auto set = [&](std::string const& pairs) {
        answer const a = run("{\"cmd\":4,\"param\":{\"global_params\":[" + pairs + "]}}");
        EXPECT_EQ(a.text, "{\n \"cmd\": 104,\n \"status\": 0\n}") << pairs;
    };
    // The key is signed to allow -1, and the value is wide enough for 4294967295.
    auto pair = [](long long key, unsigned long long value) {
        return "{\"key_id\":" + std::to_string(key) + ",\"value\":" + std::to_string(value) + "}";
    };

    set(pair(0, 0));
    // 104857600 is 100 * 1024 * 1024, so "unlimited" is stored as a large number. The largest
    // 32-bit value, sent next, is what gives 0.
    EXPECT_EQ(info->get_max_down_token(), 104857600u);   // 0: unlimited
    set(pair(0, 4294967295u));
    EXPECT_EQ(info->get_max_down_token(), 0u);
    set(pair(0, 300000));
    EXPECT_EQ(info->get_max_down_token(), 300000u);
    set(pair(1, 1000));
    EXPECT_EQ(info->get_max_up_token(), 22004u);         // raised to (1000 + 43008) / 2
    set(pair(2, 17));
    EXPECT_EQ(info->get_max_task_num(), 17u);

    set(pair(3, 1));
    EXPECT_EQ(info->net_type(), 1);
    set(pair(3, 5) + "," + pair(3, 4294967295u));        // ignored
    // Values 5 and 4294967295 are not accepted as a net type, and the 1 set before stays.
    EXPECT_EQ(info->net_type(), 1);

    set(pair(4, 0x0100007Fu));                           // inet_addr("127.0.0.1")
    // The value arrives in network byte order as a little-endian machine reads it, and is stored
    // in host order: 0x0100007F becomes 0x7F000001.
    EXPECT_EQ(info->get_local_ip(), 0x7F000001u);

    set(pair(5, 8388608));                               // KiB
    // 8388608 * 1024 is 8589934592, more than 32 bits can hold, so the conversion from KiB has to
    // be done in 64 bits.
    EXPECT_EQ(libvelmora::file_io::cache::instance().get_current_free_memory(), 8589934592ull);

    // Unknown and negative ids are skipped; the pairs around them still apply, in order.
    set(pair(7, 9) + "," + pair(-1, 9) + "," + pair(2, 3) + "," + pair(2, 4));
    // Key 2 appears twice in the list, with 3 and then 4, and the later pair wins.
    EXPECT_EQ(info->get_max_task_num(), 4u);
    EXPECT_EQ(info->get_max_down_token(), 300000u);
    EXPECT_EQ(info->net_type(), 1);
    // Skipped pairs leave a log line with their key and value, the only trace of them since the
    // reply reports success.
    EXPECT_TRUE(lines.has_line(31, "set_global_param|key=7|value=9|"));
    EXPECT_TRUE(lines.has_line(31, "set_global_param|key=-1|value=9|"));
}

TEST_F(json_command, ReportMessageIsLogged) {
    libvelmora::logger::testing::line_recorder lines;
    answer const a = run("{\"cmd\":5,\"param\":{\"message\":\"player|stall %1% \\u00e9\"}}");
    EXPECT_EQ(a.text, "{\n \"cmd\": 105,\n \"status\": 0\n}");
    EXPECT_TRUE(lines.has_line(31, "|report_sth_ui|content=player|stall %1% \xc3\xa9|"));
}

// Without bridges installed, the play path's size and read requests reach the task
// layer: an HTTP task's file is an empty file there, an unknown task is "no such task".
TEST_F(json_command, PlayRequestsReachTheTaskLayer) {
    ASSERT_EQ(add_results(add_command({http_task(hash_a)})).size(), 1u);
    // Play requests carry the converted id, whereas JSON commands carry the hash as text.
    std::string const key = libvelmora::utility::string2id(hash_a);
    struct row { std::string key; int size_status; int read_status; };
    std::vector<row> const rows{{key, 0, 0}, {libvelmora::utility::string2id(hash_b), 3, 3}};
    for (row const& r : rows) {
        // Both requests are queued before a single pass, and the replies come back in the order
        // sent: size first, then data.
        auto* size = new file_size_req();
        size->handler_id = 1;
        size->type = req_file_size;
        size->info_hash = r.key;
        size->file_name = L"f.bin";
        send_msg(size);
        auto* data = new data_req();
        data->handler_id = 2;
        data->type = req_data;
        data->info_hash = r.key;
        data->file_name = L"f.bin";
        data->length = 16;
        // Holds exactly the 16 bytes asked for; shared ownership lets the request keep the buffer
        // alive after this scope lets go of it.
        data->buffer = std::shared_ptr<char[]>(new char[16]);
        send_msg(data);
        message_pipe::instance()->do_run();
        std::list<resp_msg*> replies;
        recv_msg(replies);
        ASSERT_EQ(replies.size(), 2u);
        std::unique_ptr<resp_msg> size_reply(replies.front()), data_reply(replies.back());
        EXPECT_EQ(size_reply->status, r.size_status);
        // The size is 0 for the unknown task as well, so only the status tells the two rows apart.
        // Casting to a reference throws if the reply has another type.
        EXPECT_EQ(dynamic_cast<file_size_resp&>(*size_reply).size, 0);
        EXPECT_EQ(data_reply->status, r.read_status);
    }
}

// A runner installed by a test takes the place of the command language; removing it
// brings the language back.
TEST_F(json_command, InstalledRunnerReplacesTheLanguage) {
    // The runner has to post its own reply through recv_resp() and copy the handler id, which
    // run() compares with the one it sent.
    message_pipe::instance()->set_json_command_runner([](json_msg const& request) {
        auto* reply = new json_resp();
        reply->handler_id = request.handler_id;
        reply->json_text = "echo:" + request.json_text;
        message_pipe::instance()->recv_resp(reply);
        return 0;
    });
    // Command 6 is a failure in the built-in language, so an echo can only come from the installed
    // runner.
    EXPECT_EQ(run("{\"cmd\":6}").text, "echo:{\"cmd\":6}");
    message_pipe::instance()->set_json_command_runner({});
    EXPECT_EQ(run("{\"cmd\":5,\"param\":{\"message\":\"\"}}").text, "{\n \"cmd\": 105,\n \"status\": 0\n}");
}

}  // namespace
