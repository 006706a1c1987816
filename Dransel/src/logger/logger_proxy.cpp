// The diagnostic log's front and writer.
#include "libvelmora/logger/logger_proxy.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/logger_imp.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "log_text.hpp"

#include <boost/format.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace libvelmora::logger {

char const* const component[module_count] = {
    "[connector component]",   "[udpt component]",          "[peer component]",
    "[bufmgr component]",      "[dat component]",           "[nat detector component]",
    "[tracker visitor component]", "[kernel component]",    "[rpc component]",
    "[listen component]",      "[hs component]",            "[taskmgr component]",
    "[reporter component]",    "[nattraversal component]",  "[time componet]",
    "[ui_op_componet]",        "[tracker component]",       "[bs component]",
    "[agentd component]",      "[login server component]",  "[file component]",
    "[httppeer component]",    "[network_speed]",           "[location visitor component]",
    "[ncsi component]",        "[ptv component]",           "[live component]",
    "[web server component]",  "[tuner visitor component]", "[netasio component]",
    "[http visitor component]", "[msg pipe component]",     "[dht component]",
    "[upnp component]",        "[bt tracker component]",
};

namespace {

constexpr int first_switch_setting = config::enable_connector_dump;
constexpr std::int32_t pass_ms = 100;
constexpr std::size_t lines_per_pass = 1000;
constexpr std::size_t backlog_limit = 10240;

}  // namespace

logger_proxy::logger_proxy() = default;

logger_proxy::~logger_proxy() { terminate_dump(); }

void logger_proxy::initialize() {
    bool any = false;
    for (int m = 0; m < module_count; ++m) {
        switches_[m] = config::lvalue_of(first_switch_setting + m, 0) != 0;
        any = any || switches_[m];
    }
    if (writer_.joinable() || !any) return;
    if (!file_logger_) {
        try {
            file_logger_ = std::make_unique<logger_imp>(utility::log_pathw() + L"kxkernel.diagnose",
                                                        "debugdump");
        } catch (...) {
            file_logger_.reset();   // the log runs on, echoing to stdout only
        }
    }
    writer_.start([this] { run(); });
}

bool logger_proxy::if_dump(int module) const {
    return module >= 0 && module < module_count && switches_[module];
}

void logger_proxy::operator()(int module, boost::format const& message) {
    if (module < 0 || module >= module_count) return;
    std::string text;
    try {
        text = message.str();
    } catch (...) {
        return;   // a message with missing arguments is dropped, never thrown back
    }
    std::int64_t const now = utility::run_time();
    std::string line = component[module];
    line += ':';
    line += escape_line_breaks(std::move(text));
    line += "time=";
    line += std::to_string(now);
    line += '|';

    line += '\n';
    // The echo is flushed by the writer once a pass, not once a line: a flood of lines
    // (a peer's every message) must not cost the calling thread a write call each.
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (!writer_started()) std::fflush(stdout);
    line.pop_back();
    write_log_list(line);
}

int logger_proxy::write_log_list(std::string const& line) {
    // Only a running writer drains the queue; lines made while none runs are not kept.
    if (writer_.stopRequested() || !writer_started()) return 0;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    incoming_.push_back(line);
    return 0;
}

void logger_proxy::run() {
    while (writer_.waitFor(std::chrono::milliseconds(pass_ms))) write_pass();
}

void logger_proxy::write_pass() {
    std::fflush(stdout);
    if (!file_logger_) {
        // No file: the lines have been echoed already; dropping them keeps memory flat.
        std::list<std::string> dropped;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            dropped.swap(incoming_);
        }
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        backlog_.splice(backlog_.end(), incoming_);
    }
    if (backlog_.size() <= backlog_limit) {
        // The pass's lines go to the file as one write (the file channel flushes each
        // message it is given), byte for byte the lines one after another.
        std::string batch;
        for (std::size_t written = 0; written < lines_per_pass && !backlog_.empty(); ++written) {
            if (written > 0) batch += '\n';
            batch += backlog_.front();
            backlog_.pop_front();
        }
        if (!batch.empty()) file_logger_->dump_log(batch, Poco::Message::PRIO_DEBUG);
        return;
    }
    auto const low = static_cast<std::uint32_t>(utility::run_time());
    file_logger_->dump_log(
        (boost::format("[logger component]:%1% logs discarded|time=%2%|") % backlog_.size() % low).str(),
        Poco::Message::PRIO_DEBUG);
    backlog_.clear();
}

void logger_proxy::terminate_dump() {
    writer_.stop();
    file_logger_.reset();   // the writer has ended: nothing uses the file any more
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    incoming_.clear();
    backlog_.clear();
}

bool logger_proxy::writer_started() const { return writer_.joinable(); }

}  // namespace libvelmora::logger
