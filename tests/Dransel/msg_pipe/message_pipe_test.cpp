// The message pipe driven by hand: passes of at most six requests, dispatch by type,
// the three task-layer bridges and the JSON command runner; with its play thread, a
// held-up read that holds up neither a command nor a handler's send, and the records
// the play thread had not reached kept across its stop; the pool's pass due only while
// requests wait, and a request waking the sleeping pool.
#include "libvelmora/msg_pipe/message_pipe.hpp"

#include "libvelmora/global_info/thread_pool.hpp"
#include "support/LineRecorder.hpp"

#include "base/Clock.hpp"
#include "support/msg_pipe_peer.hpp"
#include "support/thread_pool_peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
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
        while (msg_pipe_peer::pending_requests(*pipe) > 0) pipe->do_run();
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
    EXPECT_EQ(msg_pipe_peer::pending_requests(*pipe), 2u);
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

    // Two are left: the thread pool's next pass is due at once.
    EXPECT_EQ(pipe->next_pass_due(), libvelmora::thread_resource::pass_due_now);
    pipe->do_run();
    auto second = take();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0]->handler_id, 6u);
    EXPECT_EQ(second[1]->handler_id, 7u);
    for (auto* r : second) delete r;
    EXPECT_EQ(msg_pipe_peer::pending_requests(*pipe), 0u);
    // None left: the pipe gives the pool no pass to run until the next request wakes it.
    EXPECT_EQ(pipe->next_pass_due(), libvelmora::thread_resource::no_pass_due);
}

// A request sent while the pool sleeps for want of work wakes it: the pass that serves
// it comes without the engine clock moving.
TEST_F(MessagePipe, ARequestWakesTheSleepingThreadPool) {
    platform::VirtualClock clock;
    platform::ScopedClock use_clock(clock);
    install_echo();
    libvelmora::thread_pool* pool = libvelmora::thread_pool::instance();
    pool->register_obj(message_pipe::instance(), libvelmora::thread_priority_normal);
    pool->start();
    clock.waitForSleepers(1);
    clock.advance(std::chrono::milliseconds(10));  // the first pass
    clock.waitForSleepers(1);
    clock.advance(std::chrono::milliseconds(20));  // its pause; then nothing is due
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto const idle_sleeps = [pool] { return libvelmora::thread_pool_peer::idle_sleeps(*pool); };
    while (idle_sleeps() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(idle_sleeps(), 1u);

    // Only a wake ends that sleep; the clock then moves the woken pass through its
    // 10 ms pause to the pipe's turn.
    send_json(41, "woken");
    std::vector<resp_msg*> got;
    while (got.empty() && std::chrono::steady_clock::now() < until) {
        clock.advance(std::chrono::milliseconds(10));
        std::this_thread::yield();
        got = take();
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->handler_id, 41u);
    for (auto* r : got) delete r;

    pool->stop();
    auto done = std::async(std::launch::async, [] { libvelmora::thread_pool::release(); });
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        clock.advance(std::chrono::milliseconds(10));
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

// A command that throws is answered as failed and its reason logged once, not once per
// command.
TEST_F(MessagePipe, ACommandThatThrowsIsAnsweredAsFailedAndItsReasonLogged) {
    libvelmora::logger::testing::line_recorder recorder;
    message_pipe::instance()->set_json_command_runner(
        [](json_msg const&) -> int { throw std::out_of_range("no such task"); });
    for (std::uint32_t id = 50; id < 60; ++id) send_json(id, "runner throws");
    while (msg_pipe_peer::pending_requests(*message_pipe::instance()) > 0) message_pipe::instance()->do_run();
    auto replies = take();
    ASSERT_EQ(replies.size(), 10u);
    for (auto* r : replies) {
        EXPECT_EQ(r->status, 1);
        delete r;
    }
    std::vector<std::string> lines;
    for (auto const& [module, text] : recorder.lines())
        if (module == 31) lines.push_back(text);
    EXPECT_EQ(lines, std::vector<std::string>{"|handle_json_req|error=std::out_of_range: no such task|"});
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

// A file read that blocks (the play thread waits in the file layer) until the test lets
// it go; the test learns through a future that the read has begun.
class held_read {
public:
    int operator()(std::string const&, std::wstring const&, std::uint64_t, std::uint32_t length, char* buffer) {
        std::memset(buffer, 'r', length);
        began_.set_value();
        go_.get_future().wait();
        return 0;
    }
    bool wait_begun() { return began_future_.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
    void let_go() { go_.set_value(); }

private:
    std::promise<void> began_;
    std::future<void> began_future_ = began_.get_future();
    std::promise<void> go_;
};

// Bridges whose file read is `read`.
task_bridges reading_with(std::shared_ptr<held_read> read) {
    task_bridges bridges;
    bridges.read = [read](auto const& h, auto const& n, auto o, auto l, char* b) { return (*read)(h, n, o, l, b); };
    return bridges;
}

data_req* data_request(std::uint32_t id, std::shared_ptr<char[]>& buffer) {
    auto* req = new data_req();
    req->handler_id = id;
    req->type = req_data;
    req->info_hash = std::string(20, 'h');
    req->file_name = L"a.mkv";
    req->length = 4;
    buffer = std::shared_ptr<char[]>(new char[4]());
    req->buffer = buffer;
    return req;
}

// A "/play" read held up in the file layer: the pass that hands it over returns at
// once and carries out the "/command" request behind it, and a handler's send does not
// wait; the read's reply follows when the file layer lets go.
TEST_F(MessagePipe, HeldUpReadDelaysNeitherACommandNorASend) {
    auto* pipe = message_pipe::instance();
    install_echo();
    auto read = std::make_shared<held_read>();
    pipe->set_task_bridges(reading_with(read));
    pipe->init();

    std::shared_ptr<char[]> buffer;
    send_msg(data_request(1, buffer));
    send_json(2, "query");
    pipe->do_run();  // the pool worker's pass
    ASSERT_TRUE(read->wait_begun());
    auto replies = take();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->handler_id, 2u);
    delete replies[0];
    // A handler's send, and the next command's pass, while the read is still held.
    send_json(3, "query again");
    EXPECT_EQ(msg_pipe_peer::pending_requests(*pipe), 2u);  // the held read and the new command
    pipe->do_run();
    replies = take();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->handler_id, 3u);
    delete replies[0];

    read->let_go();
    while ((replies = take()).empty()) pipe->wait_for_reply();
    ASSERT_EQ(replies.size(), 1u);
    auto* data = dynamic_cast<data_resp*>(replies[0]);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->handler_id, 1u);
    EXPECT_EQ(data->status, 0);
    EXPECT_EQ(std::string(buffer.get(), 4), "rrrr");
    delete data;
    pipe->release();
}

// The play thread's stop lets the read in hand finish; a play record it had not
// reached goes back to the head of the queue, ahead of later requests, and is carried
// out by the next pass (without a play thread, on the passing thread): nothing is lost
// and the order holds, whether the stop came before the play thread reached the
// second record or after.
TEST_F(MessagePipe, ReleaseKeepsThePlayRecordsNotReached) {
    auto* pipe = message_pipe::instance();
    install_echo();
    auto read = std::make_shared<held_read>();
    task_bridges bridges = reading_with(read);
    bridges.get_subfile_size = [](std::string const&, std::wstring const&) -> std::int64_t { return 99; };
    pipe->set_task_bridges(bridges);
    pipe->init();
    std::shared_ptr<char[]> held;
    send_msg(data_request(1, held));
    auto* size = new file_size_req();
    size->handler_id = 2;
    size->type = req_file_size;
    size->info_hash = std::string(20, 'h');
    size->file_name = L"a.mkv";
    send_msg(size);
    pipe->do_run();
    ASSERT_TRUE(read->wait_begun());
    send_json(3, "later");

    auto released = std::async(std::launch::async, [pipe] { pipe->release(); });
    read->let_go();
    ASSERT_EQ(released.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    pipe->do_run();
    EXPECT_EQ(msg_pipe_peer::pending_requests(*pipe), 0u);
    std::vector<std::uint32_t> ids;
    for (resp_msg* r : take()) {
        ids.push_back(r->handler_id);
        if (auto* s = dynamic_cast<file_size_resp*>(r)) EXPECT_EQ(s->size, 99);
        delete r;
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace
