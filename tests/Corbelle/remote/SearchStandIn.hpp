// The stand-in search API and statistics host of the search client and report tests
// (tests/support/python/search_standin.py, started on 127.0.0.1 through
// support::PythonStandIn and stopped by the fixture):
// scripted replies per path (status, body, delay) and a record of every request with
// its query as Python's urllib.parse splits and decodes it.
#pragma once

#include "Corbelle/remote/ResponseObject.hpp"

#include "support/LoopbackServer.hpp"
#include "support/PythonStandIn.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corbelle::test {

struct ScriptedReply {
    std::string body;
    int status = 200;
    int delayMs = 0;
    std::size_t padBytes = 0;  // "@PAD@" in the body becomes this many bytes "x"
};

struct RecordedRequest {
    std::string line;  // the raw request line
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;

    // The query as a map (a repeated key would show as a size mismatch with `query`).
    std::map<std::string, std::string> members() const { return {query.begin(), query.end()}; }
};

class SearchStandIn {
public:
    // With `certificate` and `key` (PEM files) it speaks TLS; a port other than 0 asks
    // for that port.
    explicit SearchStandIn(int port = 0, const std::string& certificate = {}, const std::string& key = {})
        : standIn_("search_standin.py") {
        support::writeFile(standIn_.file("script.json"), "{}");
        support::writeFile(standIn_.file("records.jsonl"), "");
        std::vector<std::string> args{std::to_string(port), standIn_.file("script.json"),
                                      standIn_.file("records.jsonl")};
        if (!certificate.empty()) {
            args.push_back(certificate);
            args.push_back(key);
        }
        standIn_.start(args, std::chrono::seconds(15));
    }

    int port() const { return standIn_.port(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(standIn_.port()); }
    void stop() { standIn_.stop(); }

    // Replaces the replies of one path: the n-th request gets replies[n] (the last one
    // once they run out).
    void script(const std::string& path, const std::vector<ScriptedReply>& replies) {
        script_[path] = replies;
        Poco::JSON::Object all;
        for (const auto& [p, list] : script_) {
            Poco::JSON::Array::Ptr entries = new Poco::JSON::Array;
            for (const auto& r : list) {
                Poco::JSON::Object::Ptr e = new Poco::JSON::Object;
                e->set("body", r.body);
                e->set("status", r.status);
                e->set("delay_ms", r.delayMs);
                e->set("pad_bytes", static_cast<Poco::UInt64>(r.padBytes));
                entries->add(e);
            }
            all.set(p, entries);
        }
        const std::string tmp = standIn_.file("script.tmp");
        support::writeFile(tmp, printJson(Json(all)));
        ::rename(tmp.c_str(), standIn_.file("script.json").c_str());
    }

    std::vector<RecordedRequest> records() const {
        std::vector<RecordedRequest> out;
        std::istringstream lines(support::readFile(standIn_.file("records.jsonl")));
        std::string line;
        while (std::getline(lines, line)) {
            auto parsed = readJson(line);
            const Json* value = std::get_if<Json>(&parsed);
            if (!value || value->type() != typeid(Poco::JSON::Object::Ptr)) continue;  // a line still being written
            const auto object = value->extract<Poco::JSON::Object::Ptr>();
            RecordedRequest r;
            r.line = object->getValue<std::string>("line");
            r.path = object->getValue<std::string>("path");
            const auto query = object->getArray("query");
            for (std::size_t i = 0; query && i < query->size(); ++i) {
                const auto pair = query->getArray(static_cast<unsigned>(i));
                r.query.emplace_back(pair->getElement<std::string>(0), pair->getElement<std::string>(1));
            }
            out.push_back(std::move(r));
        }
        return out;
    }

    // Polls (real time) until at least n requests are recorded or `limit` passes.
    std::vector<RecordedRequest> waitForRecords(std::size_t n,
                                                std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        auto got = records();
        while (got.size() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            got = records();
        }
        return got;
    }

private:
    support::PythonStandIn standIn_;
    std::map<std::string, std::vector<ScriptedReply>> script_;
};

// A reply of the search service's lists: retcode "200", retmsg "ok" and `list` as its
// `member`.
inline std::string okReply(const std::string& member, Poco::JSON::Array::Ptr list) {
    Poco::JSON::Object top;
    top.set("retcode", "200");
    top.set("retmsg", "ok");
    top.set(member, list);
    return printJson(Json(top));
}

}  // namespace corbelle::test
