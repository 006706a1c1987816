// The task state machine of a tas task context: connect, request, response and wait,
// one step per reactor tick, table-driven (each state's step returns an event, a fixed
// table maps state and event to the next state), with the recovery policy: after a
// failure it reports the error, switches between UDP and TCP and backs off with
// growing waits, finally returning to the endpoint the exchange was created for.
//
// Times are whole seconds of the engine clock (tas_now_s): steady, so setting the date
// moves no deadline. Used on the tas reactor thread only.
#pragma once

#include "libvelmora/p2p/tas_messages.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace libvelmora::p2p {

class tas_context_base;

enum fsm_state_t : std::int32_t {
    fsm_wait = 0,
    fsm_connect = 1,
    fsm_request = 2,
    fsm_response = 3,
    fsm_response_udp = 4,
};

// Events of a state's step.
inline constexpr int event_ok = 0x000;
inline constexpr int event_fail = 0x100;
inline constexpr int event_finished = 0x200;
inline constexpr int event_redirected = 0x300;
inline constexpr int event_again = 0x400;
inline constexpr int event_reconnect = 0x600;

// Results of the machine's step (and the context's).
inline constexpr int fsm_continue = 1;
inline constexpr int fsm_no_state = 2;
inline constexpr int fsm_answered = 3;
inline constexpr int fsm_first_failure = 4;

class task_state_base {
public:
    task_state_base(fsm_state_t type, long timeout) : _type(type), _timeout(timeout) {}
    virtual ~task_state_base() = default;
    task_state_base(task_state_base const&) = delete;
    task_state_base& operator=(task_state_base const&) = delete;

    // One step at `now` (seconds): the event.
    virtual int execute(long now, tas_context_base* ctx) = 0;
    virtual void set_timeout(int seconds) { _timeout = seconds; }
    virtual int get_type() const { return _type; }
    // _start_time + _timeout - now, as u32.
    virtual std::uint32_t seconds_left_to_wait();

    void set_start_time(long t) { _start_time = t; }
    long start_time() const { return _start_time; }
    long timeout_seconds() const { return _timeout; }
    // now - start >= time-out.
    bool timeout(long now) const { return now - _start_time >= _timeout; }

protected:
    fsm_state_t _type;
    std::int64_t _start_time = 0;
    std::int64_t _timeout;
};

class task_state_wait : public task_state_base {
public:
    task_state_wait() : task_state_base(fsm_wait, 0) {}
    int execute(long now, tas_context_base* ctx) override;
};

class task_state_connect : public task_state_base {
public:
    task_state_connect() : task_state_base(fsm_connect, 0) {}
    int execute(long now, tas_context_base* ctx) override;
};

class task_state_request : public task_state_base {
public:
    task_state_request() : task_state_base(fsm_request, 10) {}
    int execute(long now, tas_context_base* ctx) override;

    static packer _packer;
};

class task_state_response : public task_state_base {
public:
    task_state_response() : task_state_base(fsm_response, 10) {}
    int execute(long now, tas_context_base* ctx) override;
    // The receive buffer holds a whole reply: at least a header and at least the
    // length its header declares.
    static bool check_if_total_resp(tas_context_base* ctx);

    static parser _parser;
};

class task_state_response_udp : public task_state_base {
public:
    task_state_response_udp() : task_state_base(fsm_response_udp, 10) {}
    int execute(long now, tas_context_base* ctx) override;
    // Takes the oldest datagram: 1 with its declared-length bytes in msg; 0 when none
    // is queued; -1 when it is shorter than a header or than its declared length.
    int check_if_total_resp(tas_context_base* ctx, std::string& msg);

    static parser _parser;

private:
    bool _got_reply = false;
};

class task_state_machine : public task_state_base {
public:
    task_state_machine();
    ~task_state_machine() override;

    // One step at `now` (engine-clock seconds): fsm_continue, fsm_no_state (discard
    // the context), fsm_answered or fsm_first_failure.
    int execute(long now, tas_context_base* ctx) override;
    // Sets the wait state's time-out, whatever the current state.
    void set_timeout(int seconds) override;
    // The current state's type, 0-4.
    int get_type() const override;
    std::uint32_t seconds_left_to_wait() override;

    // The state after `event` in `state` over `netio` (0 TCP, 1 UDP), stamped with the
    // time when it is entered from another state; null without table entry.
    task_state_base* next_state(int state, int event, int netio);
    void init_state_table();

    int fail_count() const { return _fail_count; }
    task_state_base* current_state() { return _current_state; }
    task_state_base* state(int type) { return _states[type]; }

private:
    int _fail_count = 0;
    task_state_base* _current_state = nullptr;
    task_state_base* _states[5] = {};
    std::map<int, int> _state_table;
    bool _first_failure = true;
    bool _alternate = false;
};

class task_state_factory {
public:
    // 0 wait, 1 connect, 2 request, 3 response, 4 response over UDP, -1 the machine;
    // null for any other type. The caller owns the result.
    static task_state_base* create_task_state(int type);
};

}  // namespace libvelmora::p2p
