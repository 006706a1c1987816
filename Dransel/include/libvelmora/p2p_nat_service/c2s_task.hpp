// The client-to-server task framework the relay client and the NAT detector client are
// built on: a task manager that owns a socket object, its tasks and their waiting
// replies and cuts received bytes into server messages (server_message.hpp); tasks,
// each a four-state machine (init, wait, send, receive) that sends one request and
// waits for its reply; protocol adapters pairing one encoder and one decoder; the
// non-blocking UDP and TCP socket objects; and a small key-to-content store.
//
// The framework decides nothing about a protocol: a concrete manager scrambles and
// handles messages and runs the per-pass work, concrete tasks give their time-out test
// and initial states, concrete states make the transitions.
//
// Results of a task's pass: 0 going on, 1 finished, 2 failed, -1 not runnable. Step
// codes: 0 done, 3 send failed, 4 timed out, 6 not yet (never passed to post_handle);
// other codes come from the clients' hooks and pass through unchanged.
//
// Times are utility::run_time milliseconds. Nothing blocks: every send and read is
// preceded by a zero-time-out readiness poll. No locks, no threads: a manager, its
// tasks and its store are used from the client's one thread.
#pragma once

#include "base/Clock.hpp"

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace libvelmora::p2p {

// ---- Key-to-content store --------------------------------------------------------

// Contents by integer key, in three kinds (integer, socket address, text), each kind
// its own map. An insert replaces what the key held in that kind.
class ic2s_info {
public:
    void insert_content(int key, int value);
    void insert_content(int key, sockaddr_in const& addr);
    // A copy of len bytes (none for a null pointer or len below 1).
    void insert_content(int key, char const* data, int len);

    // 0 when the key exists in that kind, else -1. The address read zeroes `out`
    // first; the text read copies at most `len` bytes, and no more than were stored.
    int get_content_by_key(int key, int& out) const;
    int get_content_by_key(int key, sockaddr_in& out) const;
    int get_content_by_key(int key, char* out, int len) const;

private:
    std::map<int, int> integers_;
    std::map<int, sockaddr_in> addresses_;
    std::map<int, std::string> texts_;
};

// The relay client's store (key 0 relay server, 1 own host address, 2 own peer id)
// and the NAT detector client's (key 1 own host address).
extern ic2s_info g_agentd_info;
extern ic2s_info g_nat_detector_info;

// ---- Socket objects ------------------------------------------------------------------

inline constexpr int c2s_udp = 1;
inline constexpr int c2s_tcp = 2;

// A socket towards one server. Addresses and ports in network byte order.
class ic2s_net_io {
public:
    virtual ~ic2s_net_io();
    // Opens the socket (once: a second call reports 0 and keeps the first), makes it
    // non-blocking when asked, binds it to a local port (set_param) and keeps the
    // server address; then connects (TCP starts its connection; UDP is bound to the
    // server, so that no other sender's datagram is read). 0 or -1. A server address of 0.0.0.0 or
    // 255.255.255.255 (what an empty or unresolved host name gives) is refused
    // with -1: 0.0.0.0 would reach this machine.
    virtual int initialize(sockaddr_in const& server, bool nonblock) = 0;
    // -1 closed or null data; 0 not writable now (or EAGAIN); otherwise what the
    // system's send gave (-1 on any other error).
    virtual int post_send(char const* data, int len);
    // -1 closed or null buffer; 0 nothing readable (or EAGAIN); -1 another error;
    // else the bytes read. UDP takes one datagram, only ever from the server.
    virtual int post_recv(char* buf, int size);
    // Starts connecting to the server: 0 when done or in progress; else closes the
    // socket and reports -1.
    virtual int post_connect();
    // Makes fd non-blocking (utility::set_socket_nonblock): 0, or -1.
    virtual int set_nonblock(int fd);
    // Binds to port 10000 + (utility::random() mod 10000) on all local addresses,
    // moving up while the port is taken (bind_local_port). 0 or -1.
    virtual int set_param();

    // Closes the socket; 0.
    int disconnect();
    int get_type() const { return type_; }
    std::uint32_t get_ip() const { return server_.sin_addr.s_addr; }
    std::uint16_t get_port() const { return server_.sin_port; }
    // The descriptor, -1 when closed.
    int get_socket() const { return fd_; }

protected:
    explicit ic2s_net_io(int type) : type_(type) {}
    // initialize's steps for a socket of the given kind (SOCK_DGRAM, SOCK_STREAM).
    int open(int socket_kind, sockaddr_in const& server, bool nonblock);

    int fd_ = -1;
    sockaddr_in server_{};
    int type_;
};

class c2s_net_udp : public ic2s_net_io {
public:
    c2s_net_udp() : ic2s_net_io(c2s_udp) {}
    int initialize(sockaddr_in const& server, bool nonblock) override;
};

class c2s_net_tcp : public ic2s_net_io {
public:
    c2s_net_tcp() : ic2s_net_io(c2s_tcp) {}
    int initialize(sockaddr_in const& server, bool nonblock) override;
};

// Binds fd to `first_port` on all local addresses, or to the next port above it while
// binding fails with EADDRINUSE. 0 when bound; -1 on another error or when no port up
// to 65535 is free.
int bind_local_port(int fd, std::uint16_t first_port);

// ---- Encoders, decoders and their adapter ----------------------------------------------

// Writes one complete request (header, body, random tail) into `out`, replacing it;
// the manager scrambles it afterwards. The type is the command it writes.
class ic2s_msg_encoder {
public:
    explicit ic2s_msg_encoder(std::uint16_t type) : type_(type) {}
    virtual ~ic2s_msg_encoder() = default;
    virtual int encode(std::string& out, unsigned short session_id) = 0;
    std::uint16_t get_type() const { return type_; }

private:
    std::uint16_t type_;
};

// Reads one restored reply (`in` is not read; callers pass null). The type names the
// reply.
class ic2s_msg_decoder {
public:
    explicit ic2s_msg_decoder(std::uint16_t type) : type_(type) {}
    virtual ~ic2s_msg_decoder() = default;
    virtual int decode(std::string* in, std::string* message) = 0;
    std::uint16_t get_type() const { return type_; }

private:
    std::uint16_t type_;
};

// Owns at most one encoder and one decoder.
class ic2s_protocol_adapter {
public:
    // -1 when both are null; otherwise each side takes the given object (null clears
    // it; a different old one is destroyed); 0.
    int initialize(ic2s_msg_encoder* encoder, ic2s_msg_decoder* decoder);
    // The encoder's or decoder's answer, -1 without one.
    int encode(std::string& out, unsigned short session_id);
    int decode(std::string* in, std::string* message);
    // The held object's type (0 without one).
    int get_encode_type() const;
    int get_decode_type() const;

private:
    std::unique_ptr<ic2s_msg_encoder> encoder_;
    std::unique_ptr<ic2s_msg_decoder> decoder_;
};

// ---- Tasks and their states --------------------------------------------------------------

class ic2s_task;
class ic2s_task_manager;

enum ic2s_state_id : int { state_init = 1, state_wait = 2, state_send = 3, state_recv = 4 };
enum ic2s_step_code : int { step_done = 0, step_send_failed = 3, step_timed_out = 4, step_not_yet = 6 };

class ic2s_task_state {
public:
    ic2s_task_state(ic2s_task* task, int id) : id_(id), task_(task) {}
    virtual ~ic2s_task_state() = default;
    // Runs the state's step; `code` tells what the step did; the result is the pass's.
    virtual int handle(int& code) = 0;
    // The client's transition after a step.
    virtual int post_handle(int code) = 0;
    // The run time (ms) from which a step of this state can do something: `now` for a
    // state that looks at every pass (init, send, and receive with its reply or its
    // time-out), the end of the wait for a wait.
    virtual std::int64_t due_at(std::int64_t now) const { return now; }

    int get_id() const { return id_; }
    int change_state(int id, ic2s_task_state* state);
    int handle_in_init();
    int handle_in_send();
    int handle_in_recv();
    int handle_in_wait();

protected:
    int id_;
    ic2s_task* task_;
};

class ic2s_init_state : public ic2s_task_state {
public:
    using ic2s_task_state::ic2s_task_state;
    int handle(int& code) override;
};

class ic2s_send_state : public ic2s_task_state {
public:
    using ic2s_task_state::ic2s_task_state;
    // Code 6 (part of the request left) gives 0 and no transition.
    int handle(int& code) override;
};

class ic2s_recv_state : public ic2s_task_state {
public:
    using ic2s_task_state::ic2s_task_state;
    // Code 6 (no reply stored yet) gives 0 and no transition.
    int handle(int& code) override;
};

class ic2s_wait_state : public ic2s_task_state {
public:
    // Starts the wait now.
    ic2s_wait_state(ic2s_task* task, int id, std::uint32_t wait_ms);
    // post_wait non-zero: 2 (failed), code unchanged. Otherwise, once more than the
    // wait length has passed: code 0 and post_handle(0). Result 0.
    int handle(int& code) override;
    // The first run time at which more than the wait length has passed.
    std::int64_t due_at(std::int64_t) const override { return start_ + static_cast<std::int64_t>(wait_ms_) + 1; }

protected:
    std::uint32_t wait_ms_;
    std::int64_t start_;
};

// One request/reply job.
class ic2s_task {
public:
    ic2s_task(ic2s_task_manager* manager, int task_id, int task_type);
    virtual ~ic2s_task();
    ic2s_task(ic2s_task const&) = delete;
    ic2s_task& operator=(ic2s_task const&) = delete;

    // Must put entries 1-4 into `states`, entry 1 a new init state, and make 1 current.
    virtual int initialize() = 0;
    // Hooks of the four steps: 0 unless overridden.
    virtual int post_init() { return 0; }
    virtual int post_send() { return 0; }
    virtual int post_recv() { return 0; }
    virtual int post_wait() { return 0; }
    // Sends through the manager (ignores `to`).
    virtual int send_msg(char const* data, int len, sockaddr_in& to);
    // -1 when the task has waited too long since last_send_time, else 0.
    virtual int check_timeout() = 0;
    // Grows the reply time-out by 2000 while below 30000 and returns it.
    virtual int get_waiting_time();

    // -1 without an adapter or a current state object; else the state's handle.
    int execute(int& code);
    // When execute can next do something (the current state's due_at); never
    // (INT64_MAX) for a task execute does not run.
    std::int64_t due_at(std::int64_t now) const;
    // -1 for null; else takes the adapter (a different old one is destroyed); 0.
    int set_adapter(ic2s_protocol_adapter* adapter);
    // -1 when `states` has no entry `id` (nothing changes; the caller keeps `state`);
    // else the object held there is destroyed, `state` takes its place and the entry
    // becomes current; 0.
    int change_state(int id, ic2s_task_state* state);
    // Both failure counters back to 1, entry 1 current.
    void reset();
    sockaddr_in& get_destination() { return destination; }
    void set_destination(sockaddr_in& to) { destination = to; }
    void reset_waiting_time() { waiting_time = 1000; }
    int get_encode_type() const;
    int get_decode_type() const;
    int get_task_type() const { return task_type; }
    int get_task_id() const { return task_id; }
    unsigned short get_session_id() const { return session_id; }

    // The four steps, each returning a step code.
    int handle_in_init();
    int handle_in_send();
    int handle_in_recv();
    int handle_in_wait();

protected:
    // What initialize must do: entries 1-4, `init` under entry 1 (the others empty),
    // entry 1 current.
    void make_states(ic2s_task_state* init);

    std::map<int, std::unique_ptr<ic2s_task_state>> states;
    std::map<int, std::unique_ptr<ic2s_task_state>>::iterator current_state;
    ic2s_task_manager* manager;
    std::unique_ptr<ic2s_protocol_adapter> adapter;
    int task_type;
    int task_id;
    unsigned short session_id = 0;
    std::string send_buffer;  // the scrambled request still to be sent
    std::string recv_buffer;  // the reply last taken from the manager
    int send_fail_count = 1;
    int recv_fail_count = 1;
    std::int64_t last_send_time = 0;  // run time of the last encoding or complete send
    int waiting_time = 1000;
    sockaddr_in destination{};
};

// ---- Task manager ---------------------------------------------------------------------------

class ic2s_task_manager {
public:
    static constexpr int read_size = 1024;

    ic2s_task_manager() = default;
    // finalize(), then the socket object.
    virtual ~ic2s_task_manager();
    ic2s_task_manager(ic2s_task_manager const&) = delete;
    ic2s_task_manager& operator=(ic2s_task_manager const&) = delete;

    // Opens the socket object towards the server.
    virtual int initialize_NetIO() = 0;
    // Replaces the socket object with a new, unopened one: TCP for type 2, else UDP.
    virtual ic2s_net_io* Set_NetIO(int type);
    // -1 when no reply waits under `key`; else moves it into `out`; 0.
    virtual int recv(int key, std::string& out);
    // The next session number: 1 first; after 65535 comes 0.
    virtual unsigned short get_session_id();
    // Scrambles a whole outgoing message in place.
    virtual int encrypt_msg(unsigned char* msg, int len) = 0;
    // One received, restored message of len bytes (without its tail).
    virtual int post_recv(char const* msg, int len) = 0;
    virtual int post_initialize() = 0;
    virtual int post_execute() = 0;
    virtual int post_logout() = 0;
    // Restores and tests one message of len bytes; its length without the tail, or 0
    // or less when it is not valid.
    virtual int decrypt_msg(unsigned char* msg, int len) = 0;
    // Total length announced by the scrambled header at msg (8 bytes readable).
    virtual int getlen_msg(unsigned char* msg) = 0;

    // post_initialize(); 0.
    int initialize();
    // One pass: recv() (its result not consulted), then post_execute()'s result.
    int execute_all_task();
    // The run time (ms) from which a pass has something to do for the tasks: `now` while
    // a reply waits or the socket is open (it is read on every pass), else the earliest
    // task's due_at; INT64_MAX without a task. Not locked: the client's lock, if any,
    // is the caller's.
    std::int64_t next_due(std::int64_t now) const;
    // post_logout(); 0.
    int logout();
    // Drops waiting replies and destroys every task; 0.
    int finalize();
    int destroy_all_tasks();
    // Destroys the task at `at` and removes it; 0.
    int delete_task_from_map(std::map<int, std::unique_ptr<ic2s_task>>::iterator at);
    // The socket object's post_send, -1 without one.
    int send(char const* data, int len);
    // Reads once (at most read_size bytes) and hands every complete message to
    // post_recv. 0; -1 without a socket object, when nothing was read, or when
    // cutting stopped (a message not complete yet, or a bad announced length, which
    // empties the stream). A UDP socket cuts per datagram: what a datagram lacks is
    // never awaited, its leftover is dropped; TCP keeps the stream.
    int recv();

    ic2s_net_io* net_io() const { return net_obj.get(); }

protected:
    // Cuts one message off the front of recv_stream (see recv()).
    int dispatch_recv_msg();

    std::map<int, std::unique_ptr<ic2s_task>> tasks;
    std::map<int, std::string> received;
    std::unique_ptr<ic2s_net_io> net_obj;
    std::string recv_stream;
    char read_buffer[read_size] = {};
    unsigned short session_seq = 0;
};

// ---- Helpers ----------------------------------------------------------------------------------

namespace TaskManager {
// AF_INET address: port (host order) in network order, address from inet_addr of host
// (0 when empty); a host that is no dotted address is resolved (utility::host2ip, 0
// when that fails). Blocks for as long as the resolver takes.
sockaddr_in sock_addr(std::string const& host, std::uint16_t port);
}  // namespace TaskManager

// When a client thread's pause after a pass ends, on the process clock: `period_ms`
// from now when the next pass is due (next_due) within that (work in hand keeps the
// pass's period), the due time when it is later, and no end
// (Clock::steady_time::max()) when nothing is due: the thread then sleeps until it is
// handed work or stopped.
platform::Clock::steady_time c2s_pause_end(std::int64_t due, std::int64_t now, std::int32_t period_ms);

// Debugging aid: the bytes to standard output as "%02x " items, a new line after every
// eighth, then an empty line. Nothing for a null pointer.
void PRINT(char const* data, int len);

}  // namespace libvelmora::p2p
