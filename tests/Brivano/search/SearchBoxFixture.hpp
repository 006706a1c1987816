// The search box tests' fixture: the application's screens on the virtual clock, the
// search stand-in on 127.0.0.1 named by "SearchApiHost" before the shared search client
// is first made, and windows of the test's own hosting the views under test.
#pragma once

#include "AppFixture.hpp"
#include "HostWindow.hpp"
#include "SearchStandIn.hpp"
#include "SuggestionReplies.hpp"

#include "Corbelle/remote/ZelSearchMindEntity.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include "base/UserDefaults.hpp"
#include "ui/Window.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace brivano_test {

// A suggestion entry as the stand-in's replies carry it: code "c" + name, a media entry.
inline corbelle::ZelSearchMindEntity mindEntry(const std::string& name) {
    corbelle::ZelSearchMindEntity e;
    e.id = "1";
    e.code = "c" + name;
    e.rtype = "media";
    e.name = name;
    e.release_date = "2020";
    e.area = "cn";
    return e;
}

// A suggestion answer holding those entries.
inline corbelle::ZelSearchMindResultEntity mindAnswer(const std::vector<std::string>& names) {
    corbelle::ZelSearchMindResultEntity r;
    r.resourcelist.emplace();
    for (const auto& n : names) r.resourcelist->push_back(mindEntry(n));
    return r;
}

class SearchBoxFixture : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        if (IsSkipped()) return;
        // The shared client reads its host once, when first made: one stand-in serves
        // the whole process.
        auto& defaults = platform::UserDefaults::standard();
        defaults.set(corbelle::ZelSearchRequest::kHostKey, platform::JsonValue(standIn().host()));
        defaults.synchronize();
        launchScreens();
        standIn().script(kCuewordPath, {{cuewordBody({}), 200, 0, 0}});
        seen = standIn().records().size();
    }
    void TearDown() override {
        windows.clear();
        AppFixture::TearDown();
    }

    // One stand-in for the whole process (the shared client reads its host once), made
    // at the first use and ended as the process exits: its script stopped, then its
    // folder removed, so neither outlives the test program.
    static corbelle::test::SearchStandIn& standIn() {
        static corbelle::test::SearchStandIn s;
        return s;
    }

    // Runs the screens' events until `done` holds; false after a generous real-time
    // safety bound. Answers come from the HTTP client's thread through the main queue.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            settle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Scripts the answers to the next suggestion requests, in order (the stand-in counts
    // a path's requests over the whole process; those already made keep an empty list).
    void scriptAnswers(const std::vector<corbelle::test::ScriptedReply>& replies) {
        std::size_t made = 0;
        for (const auto& r : standIn().records())
            if (r.path == kCuewordPath) ++made;
        std::vector<corbelle::test::ScriptedReply> all(made, {cuewordBody({}), 200, 0, 0});
        all.insert(all.end(), replies.begin(), replies.end());
        standIn().script(kCuewordPath, all);
    }

    // The "keyword" of every suggestion request since the test began, in arrival order.
    std::vector<std::string> keywordsAsked() const {
        std::vector<std::string> out;
        const auto all = standIn().records();
        for (std::size_t i = seen; i < all.size(); ++i)
            if (all[i].path == kCuewordPath) out.push_back(all[i].members()["keyword"]);
        return out;
    }
    // Waits until `n` suggestion requests arrived since the test began.
    std::vector<std::string> waitForKeywords(std::size_t n) {
        EXPECT_TRUE(waitFor([&] { return keywordsAsked().size() >= n; })) << "suggestion requests: " << keywordsAsked().size();
        return keywordsAsked();
    }

    HostWindow& host(double width, double height) {
        windows.push_back(std::make_unique<HostWindow>(width, height));
        settle();
        return *windows.back();
    }

    std::size_t seen = 0;
    std::vector<std::unique_ptr<HostWindow>> windows;
};

}  // namespace brivano_test
