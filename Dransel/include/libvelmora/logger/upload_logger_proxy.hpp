// The owner of the upload log: makes it, starts and stops its writer thread, counts
// the records, and archives and uploads log files (zip in the log folder, sent by
// FTP into "upload_log/<folder>", deleted after each transfer).
//
// Archive name: <log folder>log_<engine version>_<Y><M><D>_<h><m><s><ms>_<MAC>_<client
// version>_<platform>.zip (UTC, no zero padding). The three setting fields keep only
// A-Z a-z 0-9 . _ - (any other character becomes "_"); MAC cut to 12 characters, the
// others to 63, so no field can add a path part or an FTP command.
//
// The FTP server is named by the section "deployment" of "kxkernel.ini" (see
// log_upload_settings.hpp); with no host nothing is sent. The password is never
// logged or shown.
//
// Threads: instance and the record functions from any thread; transfers block the
// calling thread (the engine's own upload runs on the writer thread, "log-upload").
#pragma once

#include "base/WorkerThread.hpp"

#include <boost/format/format_fwd.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

struct dirent;

namespace libvelmora::logger {

class upload_logger_imp;

// Whether a folder entry is an archive this log wrote: not a folder, and named
// "log_<engine version>_<digits>_<digits>_<name fields>.zip". Nonzero for yes.
int filter_log_zip(const struct dirent* entry);

class upload_logger_proxy {
public:
    // The single owner, made on the first call under log_instance_mutex.
    static upload_logger_proxy* instance();

    bool if_record(int id) const;
    void record_log_interface(int id, boost::format const& message);
    void enable_output_log_to_file();
    void disable_output_log_to_file();
    // Waits for a writer that was told to stop, then starts a new one.
    void start_log_thread();
    // Sets the stop flag and waits up to 500 ms of the engine clock for the writer.
    void stop_log_thread();
    void set_log_priority(int level);
    void set_log_message_priority(int id, int priority);
    // Stops the writer and destroys the upload log; false when it was stopped already.
    bool dump_log();
    // Stops the writer, waits for it without a bound and destroys the upload log, also
    // when it was stopped already.
    void finalize_log();

    void upload_log_to_server(std::string const& log_file_name, bool previous_log);
    std::string get_zip_name(std::string const& prefix);
    std::string get_log_server_dir();
    void upload_file(std::string const& archive_path, std::string const& server_dir);
    void upload_debug_info();
    // 0, or -1 when "kxkernel.log" could not be deleted.
    int remove_log();
    long remove_old_log_zip();

private:
    friend struct logger_peer;

    upload_logger_proxy() = default;

    static std::atomic<upload_logger_proxy*> g_log_;

    std::unique_ptr<upload_logger_imp> log_;
    std::atomic<upload_logger_imp*> live_{nullptr};   // log_ for readers on other threads
    // The writer; it ends on the log's own stop flag (stop()), not on the worker's.
    platform::WorkerThread thread_{"log-upload"};
    std::recursive_mutex life_mutex_;      // guards making, starting and stopping
    std::atomic<int> recorded_lines_{0};
    std::atomic<int> threshold_{3};        // watched setting 171, outlives every log
    bool listener_registered_ = false;
};

}  // namespace libvelmora::logger
