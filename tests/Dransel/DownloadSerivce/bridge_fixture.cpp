// The command bridge tests' fixtures (see bridge_fixture.hpp).
#include "bridge_fixture.hpp"

#include "DownloadSerivce/ZelKernelCmd.hpp"

#include "libvelmora/logger/profile.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/proxy/proxy_utility.hpp"

#include "support/ProgramHome.hpp"

#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <locale>
#include <sstream>
#include <thread>

namespace bridge_test {

namespace msg_pipe = libvelmora::msg_pipe;

namespace {
// The in-process engine formats its reports with boost::format from several threads,
// which reads the global locale's ctype<char>::narrow; libstdc++ fills that table
// lazily, a race ThreadSanitizer reports. Filling it before main leaves only reads.
[[maybe_unused]] bool const narrowTableFilled = [] {
    auto const& ctype = std::use_facet<std::ctype<char>>(std::locale());
    for (int c = 0; c < 256; ++c) (void)ctype.narrow(static_cast<char>(c), '?');
    return true;
}();
}  // namespace

RecordingRunner::RecordingRunner() {
    // The lambda captures this, so the runner must be taken off the pipe before the object dies,
    // which the destructor does. Each command is recorded before its answer is chosen, so
    // commands() also lists those that the engine goes on to run itself.
    msg_pipe::message_pipe::instance()->set_json_command_runner([this](msg_pipe::json_msg const& request) {
        std::string reply;
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(request.json_text);
            // The standing answer wins over the queue and leaves it untouched, so queued replies
            // resume where they stopped once always_ is emptied.
            if (!always_.empty()) {
                reply = always_;
            } else if (!replies_.empty()) {
                reply = replies_.front();
                replies_.pop_front();
            }
        }
        // An empty reply means that nothing was queued or that the queued text was itself empty;
        // both fall through to the engine. The lock is already released here, so mutex_ is not
        // held while the command runs.
        if (reply.empty())
            return msg_pipe::message_pipe::instance()->run_json_command(request.json_text, request.handler_id);
        auto* resp = new msg_pipe::json_resp();
        // The request's handler id is copied so that the reply can be matched to its request.
        resp->handler_id = request.handler_id;
        resp->json_text = reply;
        msg_pipe::message_pipe::instance()->recv_resp(resp);
        return 0;
    });
}

RecordingRunner::~RecordingRunner() { msg_pipe::message_pipe::instance()->set_json_command_runner({}); }

void RecordingRunner::answer(std::vector<std::string> replies) {
    std::lock_guard lock(mutex_);
    for (auto& r : replies) replies_.push_back(std::move(r));
}

void RecordingRunner::answerAlways(std::string reply) {
    std::lock_guard lock(mutex_);
    always_ = std::move(reply);
}

std::vector<std::string> RecordingRunner::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void setStatisticsHost(int port) {
    support::programHome();   // the settings store binds to the program's HOME
    auto& store = libvelmora::logger::profile::profile_instance();
    store.setString("deployment.statistics_host", port ? "127.0.0.1" : "");
    store.setString("deployment.statistics_port", std::to_string(port ? port : 80));
}

std::vector<Query> proxyReports(support::RequestRecorder const& recorder) {
    std::vector<Query> out;
    std::string const prefix = "/vnoV/proxy_communicate?";
    for (auto const& request : recorder.requests()) {
        std::string const target = support::requestTarget(request);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // starts-with test.
        if (target.rfind(prefix, 0) != 0) continue;
        Query query;
        std::stringstream pairs(target.substr(prefix.size()));
        std::string pair;
        while (std::getline(pairs, pair, '&')) {
            std::size_t const eq = pair.find('=');
            // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c". A pair without
            // '=' becomes a key with an empty value, and a repeated key keeps its last value.
            query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        }
        out.push_back(std::move(query));
    }
    return out;
}

std::vector<Query> waitForReport(support::RequestRecorder const& recorder, std::string const& rawPrefix,
                                 std::chrono::milliseconds limit) {
    auto const end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The whole list is rebuilt on each round and checked before the deadline, so even a zero
        // limit gets one look. On a timeout the reports seen so far are returned, so callers must
        // still check that the wanted one is among them.
        auto reports = proxyReports(recorder);
        for (auto const& r : reports)
            if (r.count("value") && r.at("value").rfind(rawPrefix, 0) == 0) return reports;
        if (std::chrono::steady_clock::now() > end) return reports;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> valuesStartingWith(std::vector<Query> const& reports, std::string const& prefix) {
    std::vector<std::string> out;
    for (auto const& r : reports) {
        auto const it = r.find("value");
        if (it != r.end() && it->second.rfind(prefix, 0) == 0) out.push_back(it->second);
    }
    return out;
}

BridgeGuard::BridgeGuard() {
    support::programHome();
    ZelKernelCmd::resetProcessState();
}

BridgeGuard::~BridgeGuard() {
    libvelmora::proxy::release_service();
    ZelKernelCmd::resetProcessState();
}

std::string canonicalJson(std::string const& text) {
    try {
        std::ostringstream out;
        // Poco's default object keeps its members in a map ordered by key, so parsing and writing
        // back removes differences in key order and spacing.
        Poco::JSON::Stringifier::stringify(Poco::JSON::Parser().parse(text), out);
        return out.str();
    } catch (...) {
        // The marker keeps the original text, so a failed comparison shows what was received.
        return "not JSON: " + text;
    }
}

}  // namespace bridge_test
