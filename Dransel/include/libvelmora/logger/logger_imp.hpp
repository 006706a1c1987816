// One log file: a named Poco::Logger over a Poco::FileChannel with the channel's
// defaults (no rotation, archiving or purging, a flush after every line, no
// formatter), so the file receives exactly each message's text and one line feed.
// The diagnostic log ("debugdump", "kxkernel.diagnose") and the upload log
// ("logdump", "kxkernel.log") each own one.
//
// Priorities are Poco's (1 fatal ... 8 trace); a message is written when its priority
// is at most the logger's level.
//
// Threads: dump_log from the owning log's writer thread (the channel serialises its
// own writes); the lazy creation of the logger is guarded by a mutex.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Message.h>

#include <atomic>
#include <mutex>
#include <string>

namespace Poco {
class FileChannel;
class Logger;
}  // namespace Poco

namespace libvelmora::logger {

class logger_imp {
public:
    // Deletes any file at `path`, then opens a fresh one for appending. Throws (a Poco
    // or system exception) when the file cannot be deleted, created or opened.
    logger_imp(std::wstring const& path, std::string const& name);
    // Writes the failure count line when writes failed, closes the channel and removes
    // the named logger from Poco's registry.
    ~logger_imp();
    logger_imp(logger_imp const&) = delete;
    logger_imp& operator=(logger_imp const&) = delete;

    // Writes one line; a failure is counted and the line lost; without a logger the
    // line is dropped.
    void dump_log(std::string const& text, Poco::Message::Priority priority);
    // The logger, made on the first call (level 7); null when that failed.
    Poco::Logger* get_logger();
    void set_logger_level(int level);
    // The logger's level; 0 (nothing passes) when there is no logger.
    int get_logger_level();
    void open_file_channel();
    void close_file_channel();

private:
    std::string name_;
    Poco::AutoPtr<Poco::FileChannel> channel_;
    Poco::Logger* logger_ = nullptr;
    bool creation_tried_ = false;
    std::atomic<int> failures_{0};
    std::recursive_mutex mutex_;
};

}  // namespace libvelmora::logger
