// What the subtitle tests share: the player screen on the virtual clock with recording
// players, the search stand-in answering "/v2/btsync/subtitlelist" ("SearchApiHost"
// names it), replies built from entries, the subtitle panel opened as its bar button
// opens it, and the reference tools the file code is checked against (sha1sum, Python's quote).
#pragma once

#include "PlayerTestSupport.hpp"
#include "SearchStandIn.hpp"

#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerErrorView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerRightClickSubtitleView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSubtitleTableView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "Corbelle/remote/ZelSearchRequest.hpp"

#include "ui/RecentDocuments.hpp"

#include "base/UserDefaults.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace brivano_test {

inline const char* const kSubtitlePath = "/v2/btsync/subtitlelist";

// The standard output of a shell command, last line break removed.
inline std::string commandOutput(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// `head -c 1048576 file | sha1sum`, the hex part.
inline std::string referenceCode(const std::string& path) {
    return commandOutput("head -c 1048576 " + shellQuoted(path) + " | sha1sum | cut -d' ' -f1");
}

struct SubEntry {
    std::string id, name, language, url;
};

// A reply: "autoload" (absent when empty) and "sublist" of these entries.
inline std::string subtitleBody(const std::string& autoload, const std::vector<SubEntry>& entries) {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& e : entries) {
        Poco::JSON::Object::Ptr o = new Poco::JSON::Object;
        o->set("id", e.id);
        o->set("name", e.name);
        o->set("language", e.language);
        o->set("url", e.url);
        list->add(o);
    }
    Poco::JSON::Object top;
    if (!autoload.empty()) top.set("autoload", autoload);
    top.set("sublist", list);
    return corbelle::printJson(corbelle::Json(top));
}

class SubtitleFixture : public PlayerScreenFixture {
public:
    std::unique_ptr<corbelle::test::SearchStandIn> standIn;

    void SetUp() override {
        PlayerScreenFixture::SetUp();
        if (IsSkipped()) return;
        launchScreens();
        installFakePlayers();
        standIn = std::make_unique<corbelle::test::SearchStandIn>();
        useHost(standIn->host());
    }
    void TearDown() override {
        PlayerScreenFixture::TearDown();
        platform::UserDefaults::standard().remove(corbelle::ZelSearchRequest::kHostKey);
        standIn.reset();
    }
    static void useHost(const std::string& host) {
        auto& defaults = platform::UserDefaults::standard();
        defaults.set(corbelle::ZelSearchRequest::kHostKey, platform::JsonValue(host));
        defaults.synchronize();
    }

    ZelPlayerViewController& controller() { return *app().playerWindow->playerViewController; }
    ZelPlayerSubtitleTableView& table() { return *controller().tableView; }
    platform::ui::player::FakeKMacPlayer& fake() { return *fakes.back(); }

    // Opens a file by its file URL, as the application's open panel does.
    platform::ui::player::BaseItemRef open(const std::string& path) {
        auto item = brivano::localPlayItem(platform::ui::RecentDocuments::fileURL(path));
        app().openPlayerWindow(item);
        settle();
        return item;
    }
    // The subtitle panel opened by the bar's button (when it is closed), and whether it
    // is open.
    void showPanel() {
        if (controller().subtitleViewHidden.value_or(true)) controller().subtitleBtnClick();
    }
    bool panelOpen() { return controller().subtitleViewHidden == false && shown(controller().tableViewScrollView); }
    // A file of the media folder with `bytes` bytes of a pattern.
    std::string fileOf(const std::string& name, std::size_t bytes = 1) {
        const std::string path = folder() + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        for (std::size_t i = 0; i < bytes; ++i) std::fputc(int((i * 7 + i / 251) & 0xFF), f);
        std::fclose(f);
        return path;
    }

    // Runs the screens' events until `done` holds (replies come from the HTTP client's
    // thread through the main queue); false after a generous real-time safety bound.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            settle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The lookup of the current playback: 2 s after its start, until the stand-in saw
    // `requests` lookups in all.
    std::vector<corbelle::test::RecordedRequest> lookup(std::size_t requests) {
        advance(std::chrono::seconds(2));
        std::vector<corbelle::test::RecordedRequest> seen;
        waitFor([&] {
            seen.clear();
            for (auto& r : standIn->records())
                if (r.path == kSubtitlePath) seen.push_back(r);
            return seen.size() >= requests;
        });
        return seen;
    }
    // Waits for a reply that fills the table's list.
    bool listed(std::size_t n) {
        return waitFor([&] { return table().subtitleList && table().subtitleList->size() == n; });
    }
    const std::vector<std::string>& calls() { return fake().calls(); }
    bool shown(const platform::ui::View* v) { return v && !v->isHidden(); }
};

} // namespace brivano_test
