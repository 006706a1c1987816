// The front of the diagnostic log: the 35 module switches, the line format, the
// standard-output echo, and the writer thread that moves queued lines into
// "kxkernel.diagnose".
//
// Line:  <tag> ":" <message> "time=" <run_time ms, decimal> "|"   then LF (file and stdout)
//   e.g. [kernel component]:[downloader]register_task|ih=AB|time=5000|
// CR and LF inside the message are written as "\r" and "\n".
//
// Writer (its own thread): every 100 ms of the engine clock it moves the incoming
// queue to its backlog and writes at most 1000 lines; a backlog above 10240 lines is
// dropped whole and replaced by one "[logger component]:<n> logs discarded|time=<t>|"
// line. Without a file logger each pass empties the queue, so memory stays bounded.
// Closing (terminate_dump: the engine's teardown, and the destructor at process exit)
// stops and joins the writer, its wait ending at once; lines still queued then are not
// written. A later initialize starts a writer again.
#pragma once

#include "base/WorkerThread.hpp"

#include <boost/format/format_fwd.hpp>

#include <array>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace libvelmora::logger {

class logger_imp;

inline constexpr int module_count = 35;
// Module m's tag, as written at the start of its lines.
extern char const* const component[module_count];

class logger_proxy {
public:
    logger_proxy();
    virtual ~logger_proxy();
    logger_proxy(logger_proxy const&) = delete;
    logger_proxy& operator=(logger_proxy const&) = delete;

    // Reads settings 133-167; with a switch on and no writer running, opens the file
    // (unless it is open) and starts the writer.
    void initialize();
    bool if_dump(int module) const;
    // Makes a line on the caller's thread, echoes it to stdout and queues it.
    void operator()(int module, boost::format const& message);
    // Appends a line to the incoming queue (dropped while no writer runs). Returns 0.
    int write_log_list(std::string const& line);
    // The writer thread's body.
    void run();
    // Stops the writer and waits for it to end, then closes the file; lines still
    // queued are dropped.
    void terminate_dump();

private:
    friend struct logger_peer;

    // Whether a writer thread was started and has not been terminated.
    bool writer_started() const;

    // One writer pass after its sleep.
    void write_pass();

    std::list<std::string> backlog_;    // writer thread only
    std::list<std::string> incoming_;   // guarded by mutex_
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<logger_imp> file_logger_;
    platform::WorkerThread writer_{"log-writer"};
    std::array<bool, module_count> switches_{};
};

}  // namespace libvelmora::logger
