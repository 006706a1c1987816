// connection_gate: the local web server's front. It accepts connections and holds each
// one, without a thread, until its request header block has arrived whole; only then
// is the connection handed to a lane of worker threads that serves it with Poco's HTTP
// server connection, one request per connection. Slow or stalled clients cannot hold
// the threads:
// - a whole request, head and body, must arrive within request_deadline_ms of the
//   connection's accept: a header block not whole by then is closed unserved by the
//   gate, and the body's reader gives up at the same moment (request_deadline());
// - a stated body longer than the body cap is answered 400 by the gate, unread;
// - every write to a client must be done within write_deadline_ms (the socket's send
//   time-out), else the connection is closed; the play handler bounds each chunk it
//   writes by play_write_deadline_ms, and more tightly while players wait for its lane
//   (play_lane_pressed()).
// "/play?" requests, which may wait minutes for bytes not yet downloaded, have a lane
// of their own; so have "/command" requests, which wait up to a minute for the
// engine's reply; "/hello", "/bye" and anything else use the control lane, which
// neither play streams nor waiting commands ever take.
//
// Threads: start() makes the gate thread "web-gate" (poll over the listening socket
// and the held connections; with none held it sleeps until a connection or the stop
// comes) and each lane's first two worker threads, named by lane and number:
// "web-ctl-N", "web-cmd-N", "web-play-N" (N from 0). A lane adds a worker when a
// connection is queued while none of its workers is free, up to its most, and keeps it
// (asleep until a request); so a start makes six workers, not the 36 the lanes may
// grow to. stop() (any other thread) ends and joins them all, closing held connections
// and shutting down the ones being served. Each lane's queue is guarded by its own lock.
#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "base/WorkerThread.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace libvelmora::web_server {

class connection_gate {
public:
    // How long a connection may take to send its whole request, head and body.
    static constexpr int request_deadline_ms = 5000;
    // How long one write to a client may take (the sockets' send time-out).
    static constexpr int write_deadline_ms = 10000;
    // How long a player may take to receive one chunk of a "/play?" body: as long as a
    // paused player may stop reading and still find its stream there.
    static constexpr int play_write_deadline_ms = 60000;
    // Most connections held while their header block arrives; a new one beyond that
    // closes the oldest held.
    static constexpr std::size_t max_held = 1024;
    // Most header bytes looked at; a longer block is handed on for Poco to refuse.
    static constexpr std::size_t max_header_peek = 16384;
    // Worker threads each lane starts with, the most it grows to, and the most
    // connections waiting for one.
    static constexpr int first_workers = 2;
    static constexpr int control_workers = 4;
    static constexpr int command_workers = 16;
    static constexpr int play_workers = 16;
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
    // Whether play requests wait for a worker of the play lane now (any gate).
    static bool play_lane_pressed();

private:
    // A connection whose first bytes have come but not its whole header block is
    // looked at again this often rather than polled (its bytes stay unread, so it would
    // read as ready at once).
    static constexpr int recheck_ms = 20;

    // A connection and the moment its request must have arrived by.
    struct queued {
        Poco::Net::StreamSocket socket;
        std::chrono::steady_clock::time_point deadline;
    };

    struct held {
        Poco::Net::StreamSocket socket;
        std::chrono::steady_clock::time_point deadline;
        bool partial = false;                             // some bytes, not the whole block
        std::chrono::steady_clock::time_point recheck{};  // when `partial`
    };

    class lane {
    public:
        // `name`: the workers' thread names are name + "-" + their number.
        // `pressure`, when given, counts the connections waiting in this lane.
        lane(connection_gate& gate, Poco::Net::HTTPServerParams::Ptr params, int workers, std::string name,
             std::atomic<int>* pressure = nullptr);
        bool start();
        // Queues a connection and leaves `socket` empty, so the lane holds its only
        // reference (the socket's reference count lives in the HTTP library, so the last
        // release, which frees it, must happen on the thread that serves it); false, with
        // `socket` untouched, when the lane is stopping or its queue is full.
        bool push(Poco::Net::StreamSocket& socket, std::chrono::steady_clock::time_point deadline);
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
        std::atomic<int>* pressure_;
        std::deque<queued> waiting_;
        std::set<int> serving_;   // descriptors being served, shut down by stop()
        bool stopping_ = false;
        int busy_ = 0;   // workers serving a connection
        std::vector<std::unique_ptr<platform::WorkerThread>> threads_;
    };

    void run();
    void accept_ready();
    // Closes a socket whose end is all that is left to do.
    static void close_quietly(Poco::Net::Socket& socket);
    // Looks at a held connection's bytes: true when it is done with (handed on or
    // dropped), false while its header block is still incomplete.
    bool examine(held& h);

    Poco::Net::ServerSocket socket_;
    Poco::Net::HTTPRequestHandlerFactory::Ptr factory_;
    lane control_;
    lane command_;
    lane play_;
    std::vector<held> held_;   // gate thread only
    platform::WorkerThread thread_{"web-gate"};
    std::atomic<bool> stop_{false};
    int wake_fd_ = -1;   // eventfd that ends the gate thread's poll
    bool started_ = false;
};

}  // namespace libvelmora::web_server
