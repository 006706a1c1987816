// The update server stand-in (tests/support/python/update_standin.py) with its script
// and request log, and the user default "UpdateHost" pointing at it while it lives.
#pragma once

#include "support/PythonStandIn.hpp"

#include "base/JsonValue.hpp"
#include "base/UserDefaults.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brivano_test {

class UpdateStandIn {
public:
    UpdateStandIn() : server_("update_standin.py") {
        setScript("{}");
        server_.start({server_.file("script.json"), server_.file("record.jsonl")});
        auto& defaults = platform::UserDefaults::standard();
        defaults.set("UpdateHost", platform::JsonValue("127.0.0.1:" + std::to_string(server_.port())));
        defaults.synchronize();
    }
    ~UpdateStandIn() {
        platform::UserDefaults::standard().remove("UpdateHost");
        platform::UserDefaults::standard().synchronize();
    }

    // The replies by decoded path (see update_standin.py).
    void setScript(const std::string& json) {
        std::ofstream(server_.file("script.json.tmp")) << json;
        std::rename(server_.file("script.json.tmp").c_str(), server_.file("script.json").c_str());
    }
    // Lets replies held on `name` go.
    void release(const std::string& name) { std::ofstream(server_.file(name)) << ""; }
    // The recorded requests, one JSON line each.
    std::vector<std::string> records() const {
        std::ifstream in(server_.file("record.jsonl"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    void stop() { server_.stop(); }

private:
    mutable support::PythonStandIn server_;
};

} // namespace brivano_test
