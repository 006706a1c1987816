// What the player events' tests share: a reporter that keeps what it would send (the
// path and the query values of each report, as the wire would carry them) instead of
// sending it, installed as the player's reporter; and the query values of a request
// target the statistics stand-in recorded.
#pragma once

#include "Corbelle/remote/KXReport.hpp"

#include "ui/player/BaseItem.hpp"

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace brivano_test {

class RecordingReporter : public corbelle::KXReport {
public:
    struct Sent {
        std::string path;                          // "/Tiko/play", "/v2/btsync/subtitlereport"
        std::map<std::string, std::string> values; // the query, numbers in decimal
    };

    RecordingReporter() : KXReport(loopbackHosts()) {}

    using KXReport::report;
    void report(const std::string& url, const Params& params) override {
        Sent s;
        const auto scheme = url.find("://");
        const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        s.path = slash == std::string::npos ? url : url.substr(slash);
        for (const auto& [key, value] : params)
            s.values[key] = std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                                       : std::to_string(std::get<std::int64_t>(value));
        sent.push_back(std::move(s));
    }
    // The reports sent to `path`, in order.
    std::vector<Sent> to(const std::string& path) const {
        std::vector<Sent> out;
        for (const auto& s : sent)
            if (s.path == path) out.push_back(s);
        return out;
    }

    std::vector<Sent> sent;

private:
    static Options loopbackHosts() {
        Options o;
        o.statisticsHost = "127.0.0.1:9";
        o.searchHost = "127.0.0.1:9";
        return o;
    }
};

// The query of a request target ("/Tiko/play?ih=&fname=a%20b.mp4") as key and decoded
// value.
inline std::map<std::string, std::string> queryOf(const std::string& target) {
    std::map<std::string, std::string> out;
    const auto q = target.find('?');
    if (q == std::string::npos) return out;
    std::size_t at = q + 1;
    while (at <= target.size()) {
        auto end = target.find('&', at);
        if (end == std::string::npos) end = target.size();
        const std::string pair = target.substr(at, end - at);
        const auto eq = pair.find('=');
        const std::string key = pair.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        out[platform::ui::player::percentDecoded(key).value_or(key)] =
            platform::ui::player::percentDecoded(value).value_or(value);
        at = end + 1;
    }
    return out;
}

} // namespace brivano_test
