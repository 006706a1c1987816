// The upload log itself: the message priority table, the incoming queue and the
// writer that moves records into "kxkernel.log".
//
// Record line:  <id> "|" <text> "|" <time> LF
//   id: decimal message id; text: the formatted message (a "|" inside is not escaped,
//   CR and LF are written as "\r" and "\n"); time: run_time() in ms when the record
//   was made, low 32 bits read as signed decimal. Example: 702|a|b|12345
// Overflow line: 1499 "|" <where: 1 backlog, 2 incoming> "|" <dropped count> "|"
//   <run_time ms, 64-bit signed> LF
//
// Writer (the owner's "log-upload" thread): every 500 ms of the engine clock it moves the
// incoming queue (dropped above 5000 records) to its backlog (dropped above 5000),
// writes at most 500 records, and, 30 s after a start that saved "prekxkernel.log",
// uploads that log once setting 182 is 1 (asked again every 30 s until then).
#pragma once

#include <Poco/Runnable.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "libvelmora/utility/timer.hpp"

namespace libvelmora::logger {

class logger_imp;
class stop_flag;

inline constexpr int upload_logger_id_count = 1558;

// One record.
struct log_data {
    int id = 0;
    std::int32_t time = 0;
    std::string text;
};

class upload_logger_imp : public Poco::Runnable {
public:
    // Saves the previous run's log when upload is on, opens a fresh "kxkernel.log" and
    // fills the priority table; `threshold` (owned by the caller and outliving the
    // settings thread) receives setting 171 and is registered as its watched variable.
    // Failures are swallowed: the steps after one are skipped.
    explicit upload_logger_imp(std::atomic<int>& threshold);
    ~upload_logger_imp() override;

    void run() override;

    void init_msg_pri();
    // 1 without a table; table[id] for 0..1557; 7 otherwise.
    int get_msg_pri(int id) const;
    // Priorities 1..8 stored as given, any other as 6.
    void set_log_message_priority(int id, int priority);
    // Table present, id in range, priority strictly below the threshold.
    bool if_record(int id) const;
    // Queues the record when a file logger exists, the log runs and its priority is at
    // most the file logger's level.
    void write_log_list(log_data const& record);
    // Writes up to 500 records of the backlog.
    void dump_log_file();
    void record_log_overflow(int where, std::size_t count);
    // Moves threshold and file level together.
    void set_log_priority(int level);
    void set_enabled(bool enabled);
    bool get_enabled() const;
    void open_file_channel();
    void close_file_channel();

    stop_flag& stop() { return *stop_; }

private:
    friend struct logger_peer;

    void pass();

    std::list<log_data> backlog_;    // writer thread only
    std::list<log_data> incoming_;   // guarded by mutex_
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<logger_imp> file_logger_;
    std::unique_ptr<stop_flag> stop_;
    utility::timer previous_log_timer_;   // writer thread after construction
    std::atomic<bool> previous_log_{false};   // the previous run's log waits to be sent
    std::unique_ptr<int[]> table_;
    std::atomic<int>& threshold_;
};

}  // namespace libvelmora::logger
