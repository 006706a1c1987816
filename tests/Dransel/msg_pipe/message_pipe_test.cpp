// The message pipe driven by hand: passes of at most six requests, dispatch by type,
// the three task-layer bridges and the JSON command runner.
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

using namespace libvelmora::msg_pipe;

// Empties both queues and removes the hooks before and after each test, as the pipe
// is a process-wide singleton.
class MessagePipe : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() {
        auto* pipe = message_pipe::instance();
        pipe->set_json_command_runner({});
        pipe->set_task_bridges({});
        while (pipe->pending_requests() > 0) pipe->do_run();
        for (resp_msg* r : take()) delete r;
    }

    static std::vector<resp_msg*> take() {
        std::list<resp_msg*> list;
        recv_msg(list);
        return {list.begin(), list.end()};
    }

    static void send_json(std::uint32_t id, std::string text) {
        auto* m = new json_msg();
        m->handler_id = id;
        m->type = req_json;
        m->json_text = std::move(text);
        send_msg(m);
    }

    static void install_echo() {
        message_pipe::instance()->set_json_command_runner([](json_msg const& req) {
            auto* r = new json_resp();
            r->handler_id = req.handler_id;
            r->json_text = req.json_text;
            message_pipe::instance()->recv_resp(r);
            return 0;
        });
    }
};

TEST_F(MessagePipe, PassCarriesOutSixOldestThenTheRest) {
    install_echo();
    for (std::uint32_t id = 0; id < 8; ++id) send_json(id, "t" + std::to_string(id));
    auto* pipe = message_pipe::instance();

    pipe->do_run();
    EXPECT_EQ(pipe->pending_requests(), 2u);
    auto first = take();
    ASSERT_EQ(first.size(), 6u);
    for (std::uint32_t id = 0; id < 6; ++id) {
        auto* r = dynamic_cast<json_resp*>(first[id]);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->handler_id, id);
        EXPECT_EQ(r->status, 0);
        EXPECT_EQ(r->json_text, "t" + std::to_string(id));
        delete r;
    }

    pipe->do_run();
    auto second = take();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0]->handler_id, 6u);
    EXPECT_EQ(second[1]->handler_id, 7u);
    for (auto* r : second) delete r;
    EXPECT_EQ(pipe->pending_requests(), 0u);
}

TEST_F(MessagePipe, RecvPutsRepliesInFrontOfCallersList) {
    auto* pipe = message_pipe::instance();
    for (std::uint32_t id : {1u, 2u}) {
        auto* r = new resp_msg();
        r->handler_id = id;
        pipe->recv_resp(r);
    }
    auto* mine = new resp_msg();
    mine->handler_id = 99;
    std::list<resp_msg*> list{mine};
    recv_msg(list);
    std::vector<std::uint32_t> ids;
    for (auto* r : list) {
        ids.push_back(r->handler_id);
        delete r;
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 99}));
    EXPECT_TRUE(take().empty());
}

// Requests that cannot be carried out get the generic failure reply: status 1 with
// the request's handler id.
TEST_F(MessagePipe, FailedRequestsGetGenericFailureReply) {
    struct odd_msg : req_msg {};
    auto* odd = new odd_msg();
    odd->handler_id = 42;
    odd->type = 42;
    send_msg(odd);
    send_json(43, "no runner installed");
    message_pipe::instance()->do_run();

    message_pipe::instance()->set_json_command_runner([](json_msg const&) { return 7; });
    send_json(44, "not a command");
    message_pipe::instance()->do_run();
    message_pipe::instance()->set_json_command_runner(
        [](json_msg const&) -> int { throw std::runtime_error("bad"); });
    send_json(45, "runner throws");
    message_pipe::instance()->do_run();

    auto replies = take();
    ASSERT_EQ(replies.size(), 4u);
    std::uint32_t expected = 42;
    for (auto* r : replies) {
        EXPECT_EQ(r->status, 1);
        EXPECT_EQ(r->handler_id, expected++);
        EXPECT_EQ(dynamic_cast<json_resp*>(r), nullptr);
        delete r;
    }
}

TEST_F(MessagePipe, FileSizeBridgeStatuses) {
    int calls = 0;
    task_bridges b;
    b.get_subfile_size = [&](std::string const& hash, std::wstring const& name) -> std::int64_t {
        ++calls;
        if (hash == "known" && name == L"a.mkv") return 12345;
        if (hash == "known" && name == L"empty") return 0;
        return -1;
    };
    message_pipe::instance()->set_task_bridges(b);

    struct row { std::string hash; std::wstring name; int status; std::int64_t size; };
    std::vector<row> const rows{
        {"known", L"a.mkv", 0, 12345}, {"known", L"empty", 0, 0}, {"", L"a.mkv", 1, 0},
        {"known", L"", 1, 0}, {"unknown", L"a.mkv", 3, 0}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* req = new file_size_req();
        req->handler_id = static_cast<std::uint32_t>(i);
        req->type = req_file_size;
        req->info_hash = rows[i].hash;
        req->file_name = rows[i].name;
        send_msg(req);
    }
    message_pipe::instance()->do_run();
    auto replies = take();
    ASSERT_EQ(replies.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* r = dynamic_cast<file_size_resp*>(replies[i]);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->handler_id, i);
        EXPECT_EQ(r->type, resp_file_size);
        EXPECT_EQ(r->status, rows[i].status) << i;
        EXPECT_EQ(r->size, rows[i].size) << i;
        delete r;
    }
    EXPECT_EQ(calls, 3);   // empty names never reach the task layer
}

TEST_F(MessagePipe, DataBridgeStatusesAndBufferFill) {
    task_bridges b;
    b.read = [](std::string const& hash, std::wstring const&, std::uint64_t offset,
                std::uint32_t length, char* buffer) -> int {
        if (hash == "fails") return -1;
        if (hash == "missing") return 5;
        for (std::uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<char>('a' + (offset + i) % 26);
        return 0;
    };
    message_pipe::instance()->set_task_bridges(b);

    struct row { std::string hash; std::wstring name; int status; };
    std::vector<row> const rows{{"ok", L"f", 0}, {"fails", L"f", 2}, {"missing", L"f", 3},
                                {"", L"f", 1}, {"ok", L"", 1}};
    std::vector<std::shared_ptr<char[]>> buffers;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* req = new data_req();
        req->handler_id = static_cast<std::uint32_t>(i);
        req->type = req_data;
        req->info_hash = rows[i].hash;
        req->file_name = rows[i].name;
        req->offset = 2;
        req->length = 4;
        req->buffer = std::shared_ptr<char[]>(new char[4]());
        buffers.push_back(req->buffer);
        send_msg(req);
    }
    message_pipe::instance()->do_run();
    auto replies = take();
    ASSERT_EQ(replies.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* r = dynamic_cast<data_resp*>(replies[i]);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type, resp_data);
        EXPECT_EQ(r->status, rows[i].status) << i;
        EXPECT_EQ(r->offset, rows[i].status == 0 ? 2u : 0u) << i;
        EXPECT_EQ(r->length, rows[i].status == 0 ? 4u : 0u) << i;
        delete r;
    }
    EXPECT_EQ(std::string(buffers[0].get(), 4), "cdef");
}

// A requester that gives up drops its share of the buffer; the worker's read still
// writes into live memory (ASan would flag a write into a freed buffer).
TEST_F(MessagePipe, DataRequestKeepsBufferAliveAfterRequesterLetGo) {
    task_bridges b;
    b.read = [](std::string const&, std::wstring const&, std::uint64_t, std::uint32_t length,
                char* buffer) {
        std::memset(buffer, 'x', length);
        return 0;
    };
    message_pipe::instance()->set_task_bridges(b);
    std::weak_ptr<char[]> watch;
    {
        auto* req = new data_req();
        req->type = req_data;
        req->info_hash = "h";
        req->file_name = L"f";
        req->length = 256 * 1024;
        auto buffer = std::shared_ptr<char[]>(new char[req->length]);
        req->buffer = buffer;
        watch = buffer;
        send_msg(req);
    }   // the requester's share is gone
    EXPECT_FALSE(watch.expired());
    message_pipe::instance()->do_run();
    EXPECT_TRUE(watch.expired());   // freed with the request, after the read
    auto replies = take();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->status, 0);
    delete replies[0];
}

TEST_F(MessagePipe, PlayStatusReachesTaskLayerWithoutReply) {
    std::vector<std::tuple<std::string, std::wstring, bool>> seen;
    task_bridges b;
    b.set_play_status = [&](std::string const& h, std::wstring const& n, bool p) {
        seen.emplace_back(h, n, p);
    };
    message_pipe::instance()->set_task_bridges(b);
    for (bool playing : {true, false}) {
        auto* m = new set_play_status_msg();
        m->handler_id = 5;
        m->type = req_play_status;
        m->playing = playing;
        m->info_hash = "hash";
        m->file_name = L"movie";
        send_msg(m);
    }
    message_pipe::instance()->do_run();
    EXPECT_TRUE(take().empty());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_tuple(std::string("hash"), std::wstring(L"movie"), true));
    EXPECT_FALSE(std::get<2>(seen[1]));
}

// Without bridges installed, play requests go to the task layer, which has no such
// task: both are answered as "no such task".
TEST_F(MessagePipe, WithoutBridgesPlayRequestsGetStatusThree) {
    auto* size = new file_size_req();
    size->type = req_file_size;
    size->info_hash = "h";
    size->file_name = L"f";
    send_msg(size);
    auto* data = new data_req();
    data->type = req_data;
    data->info_hash = "h";
    data->file_name = L"f";
    data->length = 1;
    data->buffer = std::shared_ptr<char[]>(new char[1]);
    send_msg(data);
    message_pipe::instance()->do_run();
    auto replies = take();
    ASSERT_EQ(replies.size(), 2u);
    for (auto* r : replies) {
        EXPECT_EQ(r->status, 3);
        delete r;
    }
}

}  // namespace
