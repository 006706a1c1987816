// Tuner lookups: one announce task per info-hash owns one lookup thread (reactor) that
// asks the configured tuner hosts in turn, each up to 3 times with 3 s (engine clock)
// from the end of one attempt to the start of the next, until a reply lists media
// servers. Every host tried leaves one link record, which reports the host's outcome
// when the reactor is done with it. Found servers go to the task record; the address
// of the tuner that answered goes to the stored tuner list.
//
// Hosts: "deployment" keys tuner_1 / tuner_port_1 (8080) and tuner_2 / tuner_port_2
// (8000), read at each start; an empty host is left out. A task with no host finishes
// at once. When the reactor over the configured hosts ends with a non-zero code, the
// task falls back once to the stored tuners (state 1, then 2 while that reactor runs);
// with none stored it finishes.
//
// Codes of an attempt: those of tuner_net_tcp, and -1 host name not found, -5 no
// attempt made, -7 any other failure while resolving or exchanging.
//
// Threads: the scheduler (or the service thread, under the scheduler's lock) starts,
// polls, stops and releases a task; the reactor thread calls notify_finished and
// get_task_type. Lock order: state mutex before reactor mutex. A stop ends a reactor
// within one 20 ms slice, also during a connect or a receive.
#pragma once

#include "base/WorkerThread.hpp"

#include "libvelmora/p2m/tuner_protocol.hpp"
#include "libvelmora/utility/timer.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::p2m {

enum tuner_task_state : int {
    tuner_task_running = 0,
    tuner_task_use_stored_hosts = 1,
    tuner_task_closing = 2,
    tuner_task_finished = 3,
};

// A tuner host as configured (name or dotted address) and its port.
using tuner_host = std::pair<std::string, std::uint16_t>;

class i_tuner_task {
public:
    virtual ~i_tuner_task() = default;
    virtual int start() = 0;
    virtual int restart() = 0;
    virtual int stop_reactors() = 0;
    virtual int release_reactors() = 0;
    virtual std::string get_task_id() = 0;
    virtual int get_task_state() = 0;
    virtual int notify_finished(int result) = 0;
    virtual int get_task_type() = 0;
};

class i_tuner_reactor {
public:
    virtual ~i_tuner_reactor() = default;
    virtual int start() = 0;
    virtual int restart() = 0;
    virtual int thread_stop() = 0;
    virtual int thread_join() = 0;
    virtual std::string get_task_id() = 0;
};

// One host's attempts in one lookup; reports them when destroyed.
class tuner_record_link_info {
public:
    tuner_record_link_info(std::string info_hash, std::string host, int task_type);
    ~tuner_record_link_info();
    tuner_record_link_info(tuner_record_link_info const&) = delete;
    tuner_record_link_info& operator=(tuner_record_link_info const&) = delete;

    void set_tuner_ip(std::string const& ip) { tuner_ip_ = ip; }
    // Stores the attempt's code and counts the attempt.
    int set_error_code(int code);

private:
    std::string task_id_;
    std::string tuner_ip_;
    int try_count_ = 0;
    std::uint32_t start_time_;
    int elapsed_ = -1;
    int error_code_ = -5;
    int task_type_;
};

class tuner_task_reactor : public i_tuner_reactor {
public:
    static constexpr int s_max_retry_num = 3;
    static constexpr int s_time_out = 3;
    static constexpr int wait_slice_ms = 20;

    tuner_task_reactor(i_tuner_task* task, std::string info_hash, std::vector<tuner_host> hosts);
    // Stops and joins a thread still running.
    ~tuner_task_reactor() override;

    int start() override;
    int restart() override;
    int thread_stop() override;
    int thread_join() override;
    std::string get_task_id() override { return task_id_; }
    // The body of the thread.
    void run();

private:
    // One attempt on host: resolve, exchange. Fills the link record's address.
    int attempt(tuner_host const& host, tuner_record_link_info& link, std::uint32_t& resolved);

    utility::timer timer_;
    platform::WorkerThread worker_{"tuner-lookup"};
    i_tuner_task* task_;
    std::string task_id_;
    std::vector<tuner_host> hosts_;
    std::atomic<bool> stop_{false};
    tuner_net_tcp net_{&stop_};
    bool first_try_ = true;
    int retry_count_ = 0;
};

class tuner_task_announce : public i_tuner_task {
public:
    tuner_task_announce(std::string info_hash, int task_type);
    // Stops and releases a reactor still held.
    ~tuner_task_announce() override;

    int start() override;
    int add_task_to_map(std::vector<tuner_host> const& hosts);
    int restart() override;
    int stop_reactors() override;
    int release_reactors() override;
    std::string get_task_id() override { return task_id_; }
    int get_task_state() override;
    int notify_finished(int result) override;
    int get_task_type() override { return task_type_; }
    // Starts a reactor over the stored tuners: 0, or -1 when none is stored.
    int load_record_tuner_host();

    // The configured hosts, in order, without empty ones.
    static std::vector<tuner_host> configured_hosts();

private:
    std::string task_id_;
    int task_type_;
    std::recursive_mutex reactor_mutex_;
    std::recursive_mutex state_mutex_;
    std::unique_ptr<i_tuner_reactor> reactor_;
    int running_reactors_ = 0;
    int failed_reactors_ = 0;
    int state_ = tuner_task_running;
    bool used_stored_hosts_ = false;
};

}  // namespace libvelmora::p2m
