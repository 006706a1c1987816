// The upload log's owner: making, starting and stopping the log, and recording.
#include "libvelmora/logger/upload_logger_proxy.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/upload_logger_imp.hpp"
#include "libvelmora/utility/clock.hpp"
#include "log_text.hpp"
#include "stop_flag.hpp"

#include <boost/format.hpp>

#include <cstdlib>

namespace libvelmora::logger {

namespace {

constexpr long stop_wait_ms = 500;

std::recursive_mutex& log_instance_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

std::atomic<upload_logger_proxy*> upload_logger_proxy::g_log_{nullptr};

upload_logger_proxy* upload_logger_proxy::instance() {
    upload_logger_proxy* owner = g_log_.load(std::memory_order_acquire);
    if (owner != nullptr) return owner;
    std::lock_guard<std::recursive_mutex> lock(log_instance_mutex());
    owner = g_log_.load();
    if (owner == nullptr) {
        owner = new upload_logger_proxy;   // lives to process exit
        g_log_.store(owner, std::memory_order_release);
        // At exit the writer is stopped before the statics it writes through (Poco's
        // logger registry among them) are destroyed; handlers registered later run
        // earlier than those statics' destructors.
        std::atexit([] {
            if (upload_logger_proxy* o = g_log_.load()) o->stop_log_thread();
        });
    }
    return owner;
}

bool upload_logger_proxy::if_record(int id) const {
    upload_logger_imp const* log = live_.load(std::memory_order_acquire);
    return log != nullptr && log->get_enabled() && log->if_record(id);
}

void upload_logger_proxy::record_log_interface(int id, boost::format const& message) {
    upload_logger_imp* log = live_.load(std::memory_order_acquire);
    if (log == nullptr) return;
    log_data record;
    record.id = id;
    record.time = static_cast<std::int32_t>(static_cast<std::uint32_t>(utility::run_time()));
    try {
        record.text = escape_line_breaks(message.str());
    } catch (...) {
        return;   // a message with missing arguments is dropped
    }
    recorded_lines_.fetch_add(1);
    log->write_log_list(record);
}

void upload_logger_proxy::enable_output_log_to_file() {
    std::lock_guard<std::recursive_mutex> lock(life_mutex_);
    if (!listener_registered_) {
        // A settings merge moves the threshold and the file level together.
        config::set_log_priority_listener([](int level) { instance()->set_log_priority(level); });
        listener_registered_ = true;
    }
    if (!log_) {
        log_ = std::make_unique<upload_logger_imp>(threshold_);
        live_.store(log_.get(), std::memory_order_release);
    }
    if (log_->get_enabled()) return;
    start_log_thread();
}

void upload_logger_proxy::disable_output_log_to_file() {
    std::lock_guard<std::recursive_mutex> lock(life_mutex_);
    if (log_) log_->stop().set();
}

void upload_logger_proxy::start_log_thread() {
    std::lock_guard<std::recursive_mutex> lock(life_mutex_);
    if (!log_) return;
    if (log_->get_enabled() && thread_.joinable() && !thread_.finished()) return;
    // A writer told to stop ends at once (or after a transfer in progress): wait for
    // it, so the new start cannot fail on a thread that is still running.
    thread_.join();
    log_->stop().clear();
    upload_logger_imp* const log = log_.get();
    if (!thread_.start([log] { log->run(); })) log_->stop().set();
}

void upload_logger_proxy::stop_log_thread() {
    std::lock_guard<std::recursive_mutex> lock(life_mutex_);
    if (log_) log_->stop().set();
    thread_.joinFor(std::chrono::milliseconds(stop_wait_ms));
}

void upload_logger_proxy::set_log_priority(int level) {
    // Called on the settings thread while it holds the settings lock, which making the
    // log takes under life_mutex_: taking life_mutex_ here could deadlock, so the
    // live pointer is read instead.
    threshold_.store(level);
    if (upload_logger_imp* log = live_.load(std::memory_order_acquire)) log->set_log_priority(level);
}

void upload_logger_proxy::set_log_message_priority(int id, int priority) {
    if (upload_logger_imp* log = live_.load(std::memory_order_acquire)) log->set_log_message_priority(id, priority);
}

void upload_logger_proxy::finalize_log() {
    std::lock_guard<std::recursive_mutex> lock(life_mutex_);
    if (!log_) return;
    log_->stop().set();
    // The log is destroyed only after its writer has ended.
    thread_.join();
    live_.store(nullptr, std::memory_order_release);
    log_.reset();
}

bool upload_logger_proxy::dump_log() {
    std::lock_guard<std::recursive_mutex> lock(life_mutex_);
    if (!log_) return true;
    if (!log_->get_enabled()) return false;
    stop_log_thread();
    finalize_log();
    return true;
}

}  // namespace libvelmora::logger
