// The upload log: priority table, queues and writer.
#include "libvelmora/logger/upload_logger_imp.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/logger_imp.hpp"
#include "libvelmora/logger/upload_logger_proxy.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "own_log.hpp"
#include "stop_flag.hpp"

#include <boost/format.hpp>

#include <initializer_list>
#include <utility>

namespace libvelmora::logger {

namespace {

// Queues log records from calling threads and writes them to kxkernel.log from one writer loop. A
// record that passes the priority check goes into incoming_ under the mutex; pass() moves it to
// backlog_, which the writer drains without the lock. Construction sets an existing log aside when
// upload is on, and a later pass sends it. Records are accepted and run() loops only while the
// stop flag is clear, so set_enabled(true) must come before run().
constexpr std::int32_t pass_ms = 500;
constexpr std::size_t records_per_pass = 500;
constexpr std::size_t queue_limit = 5000;
constexpr double previous_log_wait_s = 30.0;
constexpr int overflow_id = 1499;

struct priority_row {
    int priority;
    std::initializer_list<std::pair<int, int>> ranges;   // inclusive id ranges
};

// Every id is 7 except these.
priority_row const exceptions[] = {
    {2, {{0, 0}, {55, 55}, {57, 59}, {151, 152}, {801, 802}, {901, 901}, {903, 906}}},
    {3, {{8, 8}, {13, 13}, {29, 29}, {61, 61}, {301, 302}, {1001, 1001}, {1556, 1556}}},
    {4, {{23, 23}, {104, 104}, {161, 165}, {211, 211}, {409, 409}}},
    {5, {{5, 6}, {9, 9}, {12, 12}, {51, 51}, {53, 54}, {63, 66}, {107, 108}, {401, 402},
         {701, 708}, {710, 710}, {1002, 1002}}},
    {6, {{7, 7}, {10, 10}, {24, 25}, {31, 31}, {201, 207}, {210, 210}, {303, 303}, {415, 415},
         {709, 709}, {902, 902}, {1051, 1051}}},
};

}  // namespace

upload_logger_imp::upload_logger_imp(std::atomic<int>& threshold)
    : stop_(std::make_unique<stop_flag>(true)), threshold_(threshold) {
    try {
        std::string const folder = utility::WSTRINGtoUTF8(utility::log_pathw());
        std::string const previous = folder + "prekxkernel.log";
        std::string const current = folder + "kxkernel.log";
        int error = 0;
        // A failed delete here, or a failed rename below, leaves without a file logger or a table:
        // if_record then answers false, write_log_list drops its records and pass() returns at
        // once.
        if (utility::is_file_exist(previous) == 0 && utility::delete_file(previous, error) != 0)
            return;
        int const upload = config::lvalue_of(config::enable_log_upload, 0);
        if (utility::is_file_exist(current) == 0 && upload != 0) {
            // The rename must come before the logger on the same path is made, so that the new log
            // does not take up the old one's file.
            if (utility::rename_file(current, previous, error) != 0) return;
            previous_log_.store(true);
            previous_log_timer_.restart();
        }
        file_logger_ = std::make_unique<logger_imp>(utility::log_pathw() + L"kxkernel.log", "logdump");
        threshold_.store(config::lvalue_of(config::upload_log_priority, 3, &threshold_));
        set_log_priority(threshold_.load());
        table_ = std::make_unique<int[]>(upload_logger_id_count);
        init_msg_pri();
    } catch (std::exception const& e) {
        // The log stays without the parts not made.
        dump_failure(own_log_module, "upload_logger|init", e);
    }
}

// Setting the flag wakes the writer but does not wait for it: run() must have returned before the
// object goes.
upload_logger_imp::~upload_logger_imp() {
    stop_->set();
    file_logger_.reset();
}

void upload_logger_imp::init_msg_pri() {
    if (!table_) return;
    for (int id = 0; id < upload_logger_id_count; ++id) table_[id] = 7;
    // Ranges are inclusive, so {161, 165} gives priority 4 to five ids. They are written
    // unchecked: every id listed must lie below upload_logger_id_count.
    for (auto const& row : exceptions)
        for (auto const& [first, last] : row.ranges)
            for (int id = first; id <= last; ++id) table_[id] = row.priority;
}

int upload_logger_imp::get_msg_pri(int id) const {
    if (!table_) return 1;
    if (id < 0 || id >= upload_logger_id_count) return 7;
    return table_[id];
}

void upload_logger_imp::set_log_message_priority(int id, int priority) {
    if (!table_ || id < 0 || id >= upload_logger_id_count) return;
    table_[id] = (priority >= 1 && priority <= 8) ? priority : 6;
}

bool upload_logger_imp::if_record(int id) const {
    // The comparison is strict: at threshold 3, id 0 (priority 2) is recorded and id 8 (priority
    // 3) is not.
    return table_ && id >= 0 && id < upload_logger_id_count && table_[id] < threshold_.load();
}

void upload_logger_imp::write_log_list(log_data const& record) {
    if (!file_logger_ || stop_->is_set()) return;
    if (get_msg_pri(record.id) > file_logger_->get_logger_level()) return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    incoming_.push_back(record);
}

void upload_logger_imp::run() {
    while (!stop_->is_set()) {
        // The wait comes first, so a stop during it ends the loop without another pass and leaves
        // queued records unwritten.
        if (stop_->wait(pass_ms)) break;
        try {
            pass();
        } catch (std::exception const& e) {
            // A failed pass never ends the writer.
            dump_failure(own_log_module, "upload_logger|pass", e);
        } catch (...) {
            // Nor does a foreign exception, which has no text to tell.
        }
    }
}

void upload_logger_imp::pass() {
    if (!file_logger_) return;
    // More than 5000 records left over from earlier passes are dropped whole, with one overflow
    // line (place 1) giving their count.
    if (backlog_.size() > queue_limit) {
        record_log_overflow(1, backlog_.size());
        backlog_.clear();
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (incoming_.size() > queue_limit) {
            record_log_overflow(2, incoming_.size());
            incoming_.clear();
            return;
        }
        // Splicing relinks the nodes without copying, keeps their order and empties incoming_, so
        // callers are held up only briefly and the file is written outside the lock.
        backlog_.splice(backlog_.end(), incoming_);
    }
    dump_log_file();

    if (previous_log_.load() && previous_log_timer_.elapsed() > previous_log_wait_s) {
        if (config::lvalue_of(config::record_mobile_net_type, 0) == 1) {
            upload_logger_proxy* owner = upload_logger_proxy::instance();
            owner->remove_old_log_zip();
            // Cleared before the upload, so a throwing upload is not tried again; a throw from
            // remove_old_log_zip leaves it set for the next pass.
            previous_log_.store(false);
            owner->upload_log_to_server("prekxkernel.log", true);
        } else {
            // Another network type puts the next check off by a further 30 seconds.
            previous_log_timer_.restart();
        }
    }
}

void upload_logger_imp::dump_log_file() {
    // With at most 500 records a pass and a 500 ms wait before each, the writer stays below 1000
    // records a second.
    for (std::size_t written = 0;
         written < records_per_pass && !backlog_.empty() && !stop_->is_set(); ++written) {
        log_data const& record = backlog_.front();
        file_logger_->dump_log((boost::format("%1%|%2%|%3%") % record.id % record.text % record.time).str(),
                               static_cast<Poco::Message::Priority>(get_msg_pri(record.id)));
        // Popped only after the write, as record refers to the front node; if the write throws,
        // the record stays first for the next pass.
        backlog_.pop_front();
    }
}

void upload_logger_imp::record_log_overflow(int where, std::size_t count) {
    if (!file_logger_) return;
    file_logger_->dump_log(
        (boost::format("%1%|%2%|%3%|%4%") % overflow_id % where % count % utility::run_time()).str(),
        static_cast<Poco::Message::Priority>(get_msg_pri(where)));
}

void upload_logger_imp::set_log_priority(int level) {
    // Both levels move together: if_record reads threshold_, while write_log_list asks the file
    // logger.
    threshold_.store(level);
    if (file_logger_) file_logger_->set_logger_level(level);
}

void upload_logger_imp::set_enabled(bool enabled) {
    if (enabled) stop_->clear();
    else stop_->set();
}

bool upload_logger_imp::get_enabled() const { return !stop_->is_set(); }

void upload_logger_imp::open_file_channel() {
    if (file_logger_) file_logger_->open_file_channel();
}

void upload_logger_imp::close_file_channel() {
    if (file_logger_) file_logger_->close_file_channel();
}

}  // namespace libvelmora::logger
