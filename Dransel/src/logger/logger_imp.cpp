// One log file over Poco's Logger and FileChannel.
#include "libvelmora/logger/logger_imp.hpp"

#include "libvelmora/utility/conversions.hpp"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/Logger.h>

#include <boost/format.hpp>

namespace libvelmora::logger {

logger_imp::logger_imp(std::wstring const& path, std::string const& name) : name_(name) {
    std::string const narrow = utility::wstring2string(path);
    Poco::File file(narrow);
    if (file.exists()) file.remove();   // every run starts a fresh file
    channel_ = new Poco::FileChannel(narrow);
    channel_->open();
}

logger_imp::~logger_imp() {
    try {
        int const failures = failures_.load();
        if (failures >= 1)
            dump_log((boost::format("[write log faild count]:count=%1%") % failures).str(),
                     Poco::Message::PRIO_NOTICE);
        if (channel_) channel_->close();
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (logger_ != nullptr) Poco::Logger::destroy(name_);
        logger_ = nullptr;
    } catch (...) {
        // Closing a log never fails outward.
    }
}

Poco::Logger* logger_imp::get_logger() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (logger_ == nullptr && !creation_tried_ && channel_) {
        creation_tried_ = true;
        try {
            logger_ = &Poco::Logger::create(name_, channel_, Poco::Message::PRIO_DEBUG);
        } catch (...) {
            logger_ = nullptr;   // for example a logger of that name exists
        }
    }
    return logger_;
}

void logger_imp::dump_log(std::string const& text, Poco::Message::Priority priority) {
    Poco::Logger* logger = get_logger();
    if (logger == nullptr) return;
    try {
        logger->log(Poco::Message(name_, text, priority));
    } catch (...) {
        failures_.fetch_add(1);
    }
}

void logger_imp::set_logger_level(int level) {
    if (Poco::Logger* logger = get_logger()) logger->setLevel(level);
}

int logger_imp::get_logger_level() {
    Poco::Logger* logger = get_logger();
    return logger == nullptr ? 0 : logger->getLevel();
}

void logger_imp::open_file_channel() {
    try {
        if (channel_) channel_->open();
    } catch (...) {
        // Not told here: each write then fails and counts in the failure count.
    }
}

void logger_imp::close_file_channel() {
    try {
        if (channel_) channel_->close();
    } catch (...) {
        // A file that does not close has nothing left to lose.
    }
}

}  // namespace libvelmora::logger
