// connection_gate: the local web server's front, in the manner of a reverse proxy. It
// accepts connections and reads each one's request, head and body, on its own poll
// thread without blocking; only a complete request is handed to a lane of worker
// threads, which serves it with Poco's HTTP server connection over the bytes already
// read (buffered_socket_impl), one request per connection. Slow or stalled clients
// cannot hold a thread:
// - a whole request, head and body, must arrive within request_deadline_ms of the
//   connection's accept, else it is closed unserved (answered 400 when its head came);
// - a stated body longer than the body cap (or no 64-bit count) is answered 400 at its
//   header, unread; a header block above max_header_bytes is answered 400; a body that
//   ends before its stated length is answered 400; a body in a transfer coding (which
//   the gate cannot frame) is answered 400 with a text that says so; a client that
//   waits for "100 Continue" before its body is sent one as soon as its head is read;
// - the bytes of requests read and not yet served stay below max_buffered_bytes over
//   all connections, each connection charged the memory its buffer takes. Only what
//   a client has sent is read, so a buffer grows by that, never by a piece ahead.
//   When the next read would pass the budget, room is made by answering 400 and
//   closing connections still being read whose requests are larger (or as large and
//   further from whole): the one that holds the most first; of two that hold as much,
//   the one furthest from whole. So a fast, complete request is never left unread
//   behind bodies that dribble in, and such bodies do not close each other in turn.
//   Only where none is larger (the budget is taken by requests already whole, or by
//   larger ones) does the connection wait, unread. Once a burst of them is done with,
//   the freed memory goes back to the system;
// - every write to a client must be done within write_deadline_ms (the socket's send
//   time-out), else the connection is closed; the play handler bounds each chunk it
//   writes by play_write_deadline_ms, and more tightly while valid players wait for a
//   place to stream (give_play_place_way()).
// A connection is read as soon as it is accepted, so a request sent whole with its
// connect is handed on before anything may close it. When the connections being read
// reach their bound (max_held, half the descriptor limit), or an accept finds no
// descriptor, the one furthest behind gives way: one accepted more than accept_grace_ms
// ago first, then the one that sent the fewest bytes for its age, then the oldest. So
// a flood that sends a byte and stalls pays, never a connection whose request is
// arriving. An accept that finds no descriptor and no such connection to close takes
// the waiting one through a reserve descriptor and closes it; the reserve is opened
// again at every pass while it is missing (a reopen fails while the descriptors are
// all taken). Where even that is not possible, the gate stops accepting for
// accept_pause_ms rather than polling a ready listening socket it cannot serve, and
// accepts again after (at once once the limit is raised).
// "/play?" requests, which may wait minutes for bytes not yet downloaded, have a lane
// of their own, which serves the newest request first (a player that just asked is
// waiting on its screen; a flood of silent ones is cut in turn), and the oldest by
// turns, so that none starves. At most play_workers of its requests stream at once
// (play_places); play_waiters more workers answer the requests that need no stream
// (no such task or file) at once, and hold the valid ones while they wait for a
// place: only those make a stalled stream give its place up, so bad requests never cut
// a paused player. "/command" requests, which wait up to a minute for the engine's
// reply, have a lane of their own too; "/hello", "/bye" and anything else use the
// control lane, which neither play streams nor waiting commands ever take.
//
// Threads: start() makes the gate thread "web-gate" (poll over the listening socket
// and the connections being read; with none it sleeps until a connection or the stop
// comes) and each lane's first two worker threads, named by lane and number:
// "web-ctl-N", "web-cmd-N", "web-play-N" (N from 0). A lane adds a worker when a
// request is queued while none of its workers is free, up to its most, and keeps it
// (asleep until a request); so a start makes six workers, not the 40 the lanes may
// grow to. stop() (any other thread) ends and joins them all, closing the connections
// being read or queued and shutting down the ones being served. Each lane's queue is
// guarded by its own lock.
#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

#include "base/WorkerThread.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Poco::Net {
class HTTPServerRequest;
}  // namespace Poco::Net

namespace libvelmora::web_server {

// The bytes of one request as the gate read them, counted in the bytes that all
// requests read and not yet done with hold (connection_gate::buffered_bytes()) as the
// memory their buffer takes. The buffer is the gate's own, not a std::string, whose
// growth the library decides (it may double a reserve): it grows only when bytes come,
// to at most twice what has come, and never past the request's size. The last one
// given back after a burst returns the freed memory to the system.
class request_bytes {
public:
    request_bytes() = default;
    request_bytes(request_bytes&& other) noexcept;
    request_bytes& operator=(request_bytes&& other) noexcept;
    request_bytes(request_bytes const&) = delete;
    request_bytes& operator=(request_bytes const&) = delete;
    ~request_bytes();

    // Reads what `fd` has now, at most `most` bytes, without waiting: the count read
    // (0 when nothing has come), or -1 at the end of the stream or on a failure. The
    // buffer grows as held_after says, before the read.
    long read_from(int fd, std::size_t most, std::size_t whole = SIZE_MAX);
    std::string_view text() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }
    // The memory the bytes take: the buffer's size, all of it counted.
    std::size_t held() const { return capacity_; }
    // The memory the bytes would take after `most` more came, of a request of `whole`
    // bytes: the buffer as it is while they fit; else the largest of what they need,
    // twice what has come (so that a body read in many small pieces is not copied at
    // each) and 256 bytes, never more than `whole` (unless they need more).
    std::size_t held_after(std::size_t most, std::size_t whole = SIZE_MAX) const;
    // Gives the bytes (and their count) up.
    void clear();

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The places of a play lane: how many of its requests may stream at once. A request
// that takes a place while all are taken waits; when one frees, the newest and the
// oldest waiting take it by turns, so a flood of newer requests never starves an
// older player. A stalled stream gives its place up once for each waiting player (the
// places already being given up count). Guarded by its own lock; taken by the play
// lane's workers.
class play_places {
public:
    explicit play_places(int count) : free_(count) {}
    // Waits for a place for the request numbered `order` (numbers grow with arrival):
    // true once it holds one; false when `gone` (asked every moment it waits) says the
    // player left.
    bool take(std::uint64_t order, std::function<bool()> const& gone);
    // Gives a place back; `gave_way`: its stream ended because give_way() said so.
    void give_back(bool gave_way);
    // Whether a stalled stream should give its place to a waiting player; true counts
    // the place as being given up.
    bool give_way();

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
    std::set<std::uint64_t> waiting_;
    int giving_way_ = 0;
    bool oldest_next_ = false;
};

// A connection's socket whose request the gate has read: Poco's HTTP server connection
// reads the request from these bytes (then sees the end of the stream) and writes its
// answer to the connection itself.
class buffered_socket_impl : public Poco::Net::StreamSocketImpl {
public:
    // Takes `fd` (a connected, blocking socket) and the request: `head_size` bytes of
    // header block, then `body_size` bytes of body.
    buffered_socket_impl(int fd, request_bytes request, std::size_t head_size, std::size_t body_size);
    int receiveBytes(void* buffer, int length, int flags = 0) override;
    // Sends as the socket does, except an interim "100 Continue" before the answer: the
    // request is whole before it is served, so one sent now asks for nothing (the gate
    // sent its own while the body was awaited).
    int sendBytes(void const* buffer, int length, int flags = 0) override;
    int available() override;
    // Ready to read at once: the whole request is here.
    bool poll(Poco::Timespan const& timeout, int mode) override;
    std::string_view body() const;

private:
    request_bytes request_;
    std::size_t head_size_;
    std::size_t body_size_;
    std::size_t at_ = 0;
    bool answering_ = false;   // the answer's first bytes went out
};

class connection_gate {
public:
    // How long a connection may take to send its whole request, head and body.
    static constexpr int request_deadline_ms = 5000;
    // How long one write to a client may take (the sockets' send time-out).
    static constexpr int write_deadline_ms = 10000;
    // How long a player may take to receive one chunk of a "/play?" body: as long as a
    // paused player may stop reading and still find its stream there.
    static constexpr int play_write_deadline_ms = 60000;
    // Most connections held while their request arrives, and never more than half the
    // process's descriptor limit; a new one beyond that closes the held one furthest
    // behind (see the header comment).
    static constexpr std::size_t max_held = 1024;
    // Largest header block read; a longer one is answered 400.
    static constexpr std::size_t max_header_bytes = 16384;
    // Most bytes of requests read and not yet done with, over every connection.
    static constexpr std::int64_t max_buffered_bytes = 64 * 1024 * 1024;
    // Worker threads each lane starts with, the most it grows to, and the most
    // connections waiting for one.
    static constexpr int first_workers = 2;
    static constexpr int control_workers = 4;
    static constexpr int command_workers = 16;
    static constexpr int play_workers = 16;
    // Workers of the play lane beyond its streams: they answer requests that need no
    // stream, and hold valid ones while those wait for a place.
    static constexpr int play_waiters = 4;
    static constexpr std::size_t max_waiting = 256;

    // `socket` is bound and listening. Every lane serves one request per connection,
    // with the server's name and version from `params`.
    connection_gate(Poco::Net::ServerSocket socket, Poco::Net::HTTPServerParams::Ptr params,
                    Poco::Net::HTTPRequestHandlerFactory::Ptr factory);
    ~connection_gate();   // stop()
    connection_gate(connection_gate const&) = delete;
    connection_gate& operator=(connection_gate const&) = delete;

    // False when a thread could not be made (nothing then runs).
    bool start();
    // Ends everything; safe to call more than once.
    void stop();

    // The moment by which the request served on this thread must have arrived whole;
    // the latest time point on a thread that serves no lane's connection.
    static std::chrono::steady_clock::time_point request_deadline();
    // For a play handler that found its file: waits for a place to stream in (true),
    // or until `gone` says the player left or the server stops (false). On a thread
    // that serves no play lane there is always a place.
    static bool take_play_place(std::function<bool()> const& gone);
    // For a play handler whose stream has taken nothing for a while: whether a valid
    // player waits for its place (then the stream ends, and the place is theirs).
    static bool give_play_place_way();
    // The body the gate read for `request`, when it was read by a gate.
    static std::optional<std::string_view> read_body(Poco::Net::HTTPServerRequest& request);
    // Bytes of requests read and not yet done with, over every gate.
    static std::int64_t buffered_bytes();

private:
    // A connection whose reading waits for room under max_buffered_bytes is looked at
    // again this often.
    static constexpr int recheck_ms = 20;
    // A connection accepted this recently gives way for descriptors only after every
    // older one: a client's request may not have come whole yet.
    static constexpr int accept_grace_ms = 250;
    // How long accepting stops when a waiting connection can be neither served nor
    // refused for want of a descriptor.
    static constexpr int accept_pause_ms = 100;

    // A complete request and the moment it must have been served by.
    struct queued {
        int fd = -1;
        request_bytes request;
        std::size_t head_size = 0;
        std::size_t body_size = 0;
        std::chrono::steady_clock::time_point deadline;
        std::uint64_t order = 0;   // arrival order among the gate's requests
    };

    struct held {
        int fd = -1;   // -1 once done with (handed on or closed), until swept from held_
        std::chrono::steady_clock::time_point accepted;
        // By when the whole request must have come.
        std::chrono::steady_clock::time_point deadline() const {
            return accepted + std::chrono::milliseconds(request_deadline_ms);
        }
        request_bytes request;
        std::size_t head_size = 0;   // 0 until the header block is whole
        std::size_t body_size = 0;   // once it is
        bool waiting_room = false;   // not read until `recheck`: no room in the budget
        std::chrono::steady_clock::time_point recheck{};
    };

    class lane {
    public:
        // `name`: the workers' thread names are name + "-" + their number.
        // `places`, when given, are the places its handlers stream in.
        // `newest_first`: the worker takes the newest request (and the oldest by turns,
        // so none starves), and a full queue drops its oldest; else the oldest, and a
        // full queue refuses the new one.
        lane(connection_gate& gate, Poco::Net::HTTPServerParams::Ptr params, int workers, std::string name,
             play_places* places = nullptr, bool newest_first = false);
        bool start();
        // Queues a request; false, with `request` untouched, when the lane is stopping or
        // its queue is full (and it refuses new ones).
        bool push(queued& request);
        void stop();

    private:
        void work();
        // Starts one more worker, numbered after the last; under the lane's lock.
        bool add_worker();

        connection_gate& gate_;
        Poco::Net::HTTPServerParams::Ptr params_;
        int const workers_;
        std::string const name_;
        std::mutex mutex_;
        std::condition_variable wake_;
        play_places* places_;
        bool const newest_first_;
        bool oldest_turn_ = false;   // a newest-first lane's next pick is its oldest
        std::deque<queued> waiting_;
        std::set<int> serving_;   // descriptors being served, shut down by stop()
        bool stopping_ = false;
        int busy_ = 0;   // workers serving a connection
        std::vector<std::unique_ptr<platform::WorkerThread>> threads_;
    };

    void run();
    // How many connections may be held now (max_held, or half the descriptor limit).
    static std::size_t held_bound();
    void accept_ready();
    // Accepts one connection: its descriptor, or -1 (errno says why).
    int accept_one();
    // The live held connection furthest behind (see the header comment), or null; one
    // younger than accept_grace_ms only when `young_too`.
    held* slowest_held(bool young_too);
    // Closes a held connection unserved (answered 400 once its head came) and gives its
    // bytes up; it stays in held_, marked done, until swept.
    static void drop(held& h);
    // Removes the connections done with from held_.
    void sweep();
    // Makes room for a connection when descriptors ran out: closes a held connection
    // past its grace, or takes and closes the waiting one through the reserve
    // descriptor; false when neither could be done.
    bool free_descriptor();
    // Whether a read that grows `h`'s buffer by `grows` bytes fits the budget, once held
    // connections with larger requests have been closed as need be.
    bool make_room(held const& h, std::size_t grows);
    // Closes a descriptor whose end is all that is left to do.
    static void close_fd(int fd);
    // Answers 400, with `reason` as its text body (none when empty), and closes.
    static void refuse(int fd, std::string_view reason = {});
    // Reads a held connection's bytes: true when it is done with (handed on or
    // dropped; the caller marks it done), false while its request is still incomplete.
    bool examine(held& h);
    // Hands a complete request to its lane.
    void hand_on(held& h);

    Poco::Net::ServerSocket socket_;
    Poco::Net::HTTPRequestHandlerFactory::Ptr factory_;
    play_places places_{play_workers};
    lane control_;
    lane command_;
    lane play_;
    std::vector<held> held_;   // gate thread only, oldest first
    std::uint64_t next_order_ = 0;   // gate thread only
    platform::WorkerThread thread_{"web-gate"};
    std::atomic<bool> stop_{false};
    int wake_fd_ = -1;   // eventfd that ends the gate thread's poll
    int reserve_fd_ = -1;   // kept open to be given up when descriptors run out
    // Until then the listening socket is not polled (gate thread only).
    std::chrono::steady_clock::time_point accept_paused_until_{};
    bool started_ = false;
};

}  // namespace libvelmora::web_server
