// The sniffer panel's requests against the search stand-in on the fixture's virtual
// clock: the page sniff's retry timeline, the choice between the media and the software
// request and the page sniff's resource type, the gate that a page sniff closes, the
// retry button, the replies and failures with their statistics, a dead service.
#include "PanelFixture.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"

#include "base/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivano::testing {
namespace {

using corbelle::test::ScriptedReply;

constexpr const char* kPage = "http://127.0.0.2:8080/film/index.html";

class SnifferPanelRequests : public SnifferPanelFixture {};

// Four failures: each attempt shows searching, the retry comes 2.0 s after the failure
// before it (not at 1.9 s), and the fourth failure ends in no result with the count 3.
TEST_F(SnifferPanelRequests, RetriesAPageSniffThreeTimesTwoSecondsAfterEachFailure) {
    standIn->script(kSnifferPath, {{kServerError}});
    noteStateAtSniffs();
    panel->setSnifferURL(std::string(kPage));
    for (int attempt = 1; attempt <= 4; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        waitForAnswers(attempt);
        EXPECT_EQ(waitForRequests(kSnifferPath, std::size_t(attempt)).size(), std::size_t(attempt));
        if (attempt == 4) break;
        EXPECT_EQ(panel->snifferCount, attempt);
        const std::size_t starts = loadingCalls.size();
        advanceSeconds(1.9);
        EXPECT_EQ(loadingCalls.size(), starts) << "retried before 2 s";
        advanceSeconds(0.1);
        ASSERT_GT(loadingCalls.size(), starts) << "no retry at 2 s";
        EXPECT_EQ(loadingCalls[starts], false);
    }
    EXPECT_TRUE(noResult());
    EXPECT_EQ(panel->snifferCount, 3);
    EXPECT_EQ(searchingAtSniffs, std::vector<bool>(4, true));
    EXPECT_EQ(loadingCalls, (std::vector<bool>{false, false, false, false, true}));
    // Nothing more is scheduled.
    const std::size_t calls = loadingCalls.size();
    advanceSeconds(10);
    EXPECT_EQ(loadingCalls.size(), calls);
}

// A success puts the counter back to 0: a later failing sniff of the same page gets
// its three retries again.
TEST_F(SnifferPanelRequests, ASuccessGivesTheNextFailuresThreeRetriesAgain) {
    standIn->script(kSnifferPath, {{kServerError}, {snifferBody({"a", "b"})}, {kServerError}});
    panel->setSnifferURL(std::string(kPage));
    waitForAnswers(1);
    EXPECT_EQ(panel->snifferCount, 1);
    advanceSeconds(2.0);
    waitForAnswers(2);
    EXPECT_EQ(shownContent(), "page");
    EXPECT_EQ(panel->snifferCount, 0);

    noteStateAtSniffs();
    panel->requestWebSnifferData();
    for (int failure = 1; failure <= 4; ++failure) {
        waitForAnswers(2 + failure);
        if (failure < 4) advanceSeconds(2.0);
    }
    EXPECT_EQ(searchingAtSniffs, std::vector<bool>(4, true));
    EXPECT_TRUE(noResult());
    EXPECT_EQ(panel->snifferCount, 3);
    EXPECT_EQ(requestsOf(kSnifferPath).size(), 6u);
}

// The suggestion request's kind (substring "media", case-sensitive) and the page
// sniff's resource type (equal to "media", or no type) are chosen apart.
TEST_F(SnifferPanelRequests, ChoosesTheRequestAndTheSniffTypeFromTheSuggestionsType) {
    struct Case {
        std::optional<std::string> rtype;
        const char* request;
        const char* sniffType;
    };
    const std::vector<Case> cases{
        {"media", kMediaPath, "media"},
        {"douban_media", kMediaPath, "soft"},
        {std::nullopt, kSoftPath, "media"},
        {"Media", kSoftPath, "soft"},
        {"soft", kSoftPath, "soft"},
    };
    // Answers that end each search, so that no retry is left to close the gate.
    standIn->script(kMediaPath, {{mediaBody({"站点"})}});
    standIn->script(kSoftPath, {{softBody({"软件"})}});
    standIn->script(kSnifferPath, {{snifferBody({"a"})}});
    std::size_t media = 0, soft = 0, sniffs = 0;
    int answers = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtype.value_or("(none)"));
        panel->isRequestPage = true;
        panel->setMindEntity(suggestion(c.rtype));
        advanceSeconds(2.0);
        (c.request == std::string(kMediaPath) ? media : soft) += 1;
        const auto asked = waitForRequests(c.request, c.request == std::string(kMediaPath) ? media : soft);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().members()["id"], "m42");
        EXPECT_EQ(asked.back().members()["name"], "流浪地球");
        waitForAnswers(++answers);

        panel->setSnifferURL(std::string(kPage));
        const auto sniff = waitForRequests(kSnifferPath, ++sniffs);
        ASSERT_FALSE(sniff.empty());
        EXPECT_EQ(sniff.back().members()["rtype"], c.sniffType);
        EXPECT_EQ(sniff.back().members()["url"], kPage);
        waitForAnswers(++answers);
    }
    // Neither request went to the other path.
    EXPECT_EQ(requestsOf(kMediaPath).size(), media);
    EXPECT_EQ(requestsOf(kSoftPath).size(), soft);
}

// Nothing is asked two seconds after loadPageInfo once a page sniff closed the gate;
// the searching state shows all the same.
TEST_F(SnifferPanelRequests, APageSniffClosesTheSuggestionRequest) {
    standIn->script(kSnifferPath, {{snifferBody({"a"})}});
    panel->setSnifferURL(std::string(kPage));
    waitForAnswers(1);
    EXPECT_EQ(shownContent(), "page");
    panel->setMindEntity(suggestion("media"));
    EXPECT_TRUE(searching());
    advanceSeconds(5);
    EXPECT_EQ(client->mediaRequest, nullptr);
    EXPECT_EQ(client->softRequest, nullptr);
    EXPECT_TRUE(searching());
    EXPECT_FALSE(panel->isRequestPage);
}

// A sniff that starts during the two-second wait closes the gate too.
TEST_F(SnifferPanelRequests, APageSniffDuringTheWaitClosesTheSuggestionRequest) {
    standIn->script(kSnifferPath, {{snifferBody({"a"})}});
    panel->setMindEntity(suggestion("media"));
    advanceSeconds(1.0);
    panel->setSnifferURL(std::string(kPage));
    advanceSeconds(1.0);
    EXPECT_EQ(client->mediaRequest, nullptr);
    waitForAnswers(1);
    EXPECT_EQ(shownContent(), "page");
}

// "重找" opens the gate: on a page of the web search engine it asks for the suggestion
// again, after the click's statistics.
TEST_F(SnifferPanelRequests, RetryOnAnEnginePageAsksForTheSuggestionAgain) {
    struct EngineHost {
        EngineHost() { platform::UserDefaults::standard().set(kWebSearchHostKey, platform::JsonValue("http://websearch.example:8443")); }
        ~EngineHost() { platform::UserDefaults::standard().remove(kWebSearchHostKey); }
    } engineHost;
    standIn->script(kSnifferPath, {{snifferBody({"a"})}});
    standIn->script(kMediaPath, {{mediaBody({"站点一"})}});
    panel->setMindEntity(suggestion("media"));
    panel->setSnifferURL(std::string(kPage));
    advanceSeconds(2.0);
    waitForAnswers(1);
    ASSERT_EQ(client->mediaRequest, nullptr);

    panel->currentURL = "http://websearch.example:8443/s?wd=%E6%B5%81BT";
    click(*panel->topView()->retrySnifferButton());
    EXPECT_TRUE(panel->isRequestPage);
    EXPECT_TRUE(searching());
    advanceSeconds(2.0);
    const auto asked = waitForRequests(kMediaPath, 1);
    EXPECT_EQ(asked[0].members()["id"], "m42");
    waitForAnswers(2);
    EXPECT_EQ(shownContent(), "media");
    // The click's report was sent before the request (2 s before it).
    const auto all = standIn->records();
    std::size_t report = all.size(), request = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].path == "/Tiko/event" && report == all.size()) report = i;
        if (all[i].path == kMediaPath && request == all.size()) request = i;
    }
    EXPECT_LT(report, request);
    EXPECT_EQ(all[report].members()["event"], "refindclick");
}

// Elsewhere "重找" sniffs the page again, counting from 0.
TEST_F(SnifferPanelRequests, RetryElsewhereSniffsThePageAgainFromCountZero) {
    standIn->script(kSnifferPath, {{kServerError}});
    panel->setSnifferURL(std::string(kPage));
    for (int answer = 1; answer <= 4; ++answer) {
        waitForAnswers(answer);
        if (answer < 4) advanceSeconds(2.0);
    }
    ASSERT_EQ(panel->snifferCount, 3);
    ASSERT_TRUE(noResult());

    panel->currentURL = kPage;
    noteStateAtSniffs();
    click(*panel->topView()->retrySnifferButton());
    EXPECT_EQ(searchingAtSniffs, std::vector<bool>{true});
    EXPECT_FALSE(panel->isRequestPage) << "the sniff closes the gate it opened";
    EXPECT_EQ(waitForRequests(kSnifferPath, 5).size(), 5u);
    waitForAnswers(5);
    EXPECT_EQ(panel->snifferCount, 1) << "a new round of retries";
    EXPECT_TRUE(searching());
}

// The Done-when search: searching at once, the media request with "id" and "name" two
// seconds later, two sites found, the end told, one search report with the count 2.
TEST_F(SnifferPanelRequests, AMediaSuggestionFindsItsSitesAndReportsTheirCount) {
    standIn->script(kMediaPath, {{mediaBody({"站点一", "站点二"})}});
    panel->keyword = "流浪";
    panel->setMindEntity(suggestion("media"));
    EXPECT_TRUE(searching());
    EXPECT_EQ(loadingCalls, std::vector<bool>{false});
    advanceSeconds(1.9);
    EXPECT_EQ(client->mediaRequest, nullptr);
    advanceSeconds(0.1);
    const auto asked = waitForRequests(kMediaPath, 1);
    EXPECT_EQ(asked[0].members()["id"], "m42");
    EXPECT_EQ(asked[0].members()["name"], "流浪地球");
    waitForAnswers(1);
    EXPECT_EQ(shownContent(), "media");
    EXPECT_EQ(barText(), "共搜索到2个相关结果");
    EXPECT_EQ(loadingCalls, (std::vector<bool>{false, true}));
    ASSERT_TRUE(panel->resultView()->dataSoureArray());
    ASSERT_EQ(panel->resultView()->dataSoureArray()->size(), 2u);
    EXPECT_EQ((*panel->resultView()->dataSoureArray())[1]->sitename, "站点二");
    EXPECT_EQ(reporter->searches, (std::vector<ObservedReport::Search>{{"流浪地球", 2, "流浪"}}));
    const auto reports = waitForRequests(kSearchReportPath, 1);
    EXPECT_EQ(reports[0].members()["recount"], "2");
    EXPECT_EQ(reports[0].members()["kword"], "流浪地球");
    EXPECT_EQ(reports[0].members()["param1"], "流浪");
}

// The Done-when page sniff: one request with the page's address and "media", two
// failures, then the resources: the page-sniff list with their count.
TEST_F(SnifferPanelRequests, APageOnAnotherHostIsSniffedUntilItsResourcesCome) {
    standIn->script(kSnifferPath, {{kServerError}, {kServerError}, {snifferBody({"第1集", "第2集", "第3集"})}});
    panel->setSnifferURL(std::string(kPage));
    const auto first = waitForRequests(kSnifferPath, 1);
    EXPECT_EQ(first[0].members()["url"], kPage);
    EXPECT_EQ(first[0].members()["rtype"], "media");
    for (int answer = 1; answer <= 2; ++answer) {
        waitForAnswers(answer);
        EXPECT_TRUE(searching());
        advanceSeconds(2.0);
    }
    waitForAnswers(3);
    EXPECT_EQ(shownContent(), "page");
    EXPECT_EQ(barText(), "共搜索到3个相关结果");
    EXPECT_EQ(panel->snifferCount, 0);
    ASSERT_TRUE(panel->snifferWebView()->dataSoureArray());
    EXPECT_EQ((*panel->snifferWebView()->dataSoureArray())[2]->name, "第3集");
    EXPECT_EQ(loadingCalls.back(), true);
    for (const auto& r : requestsOf(kSnifferPath)) EXPECT_EQ(r.members()["url"], kPage);
}

// Replies and failures of the suggestion request and what they show and report.
TEST_F(SnifferPanelRequests, RepliesAndFailuresShowTheirStateAndReportOnlyAnEmptyResult) {
    struct Case {
        const char* name;
        std::optional<std::string> rtype;
        const char* path;
        std::string body;
        const char* shown;                   // "searching", "no result", "software"
        std::vector<std::int64_t> reported;  // counts of the search reports
    };
    const std::vector<Case> cases{
        {"empty media list, message ok", "media", kMediaPath, R"({"retcode":"200","retmsg":"ok","medialist":[]})",
         "no result", {0}},
        {"media failure, busy", "media", kMediaPath, R"({"retcode":"503","retmsg":"busy"})", "no result", {}},
        {"software without softlist", "soft", kSoftPath, R"({"retcode":"200","retmsg":"ok"})", "searching", {}},
        {"software failure", "soft", kSoftPath, R"({"retcode":"500","retmsg":"资源为空"})", "no result", {}},
        {"two programs", "soft", kSoftPath, softBody({"迅雷", "暴风"}), "software", {}},
    };
    int answers = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reporter->searches.clear();
        standIn->script(c.path, {{c.body}});
        panel->setMindEntity(suggestion(c.rtype));
        advanceSeconds(2.0);
        waitForAnswers(++answers);
        if (std::string(c.shown) == "searching") EXPECT_TRUE(searching());
        if (std::string(c.shown) == "no result") {
            EXPECT_TRUE(noResult());
            EXPECT_EQ(loadingCalls.back(), true);
        }
        if (std::string(c.shown) == "software") {
            EXPECT_EQ(shownContent(), "software");
            EXPECT_EQ(barText(), "共搜索到2个相关结果");
            EXPECT_EQ(panel->appResultView()->tableView()->numberOfRows(), 2);
        }
        std::vector<std::int64_t> counts;
        for (const auto& s : reporter->searches) counts.push_back(s.count);
        EXPECT_EQ(counts, c.reported);
    }
    const auto reports = waitForRequests(kSearchReportPath, 1);
    EXPECT_EQ(reports.back().members()["recount"], "0");
}

// With no service to answer, nothing ends the search: the panel keeps searching, the
// loading view gives up by itself after its 12 s and the bar keeps its text.
TEST_F(SnifferPanelRequests, ADeadServiceLeavesTheLoadingViewToGiveUpAfterTwelveSeconds) {
    standIn->stop();
    panel->setMindEntity(suggestion("media"));
    advanceSeconds(2.0);
    ASSERT_NE(client->mediaRequest, nullptr);
    ASSERT_TRUE(waitFor([&] { return client->mediaRequest->isFinished(); }));
    settle();
    EXPECT_EQ(client->answers(), 0);
    EXPECT_TRUE(searching());
    advanceSeconds(9.9);
    EXPECT_EQ(loadingText(), kSearchingText);
    advanceSeconds(0.1);
    EXPECT_EQ(loadingText(), "Sorry,没有找到可用资源");
    EXPECT_EQ(barText(), kSearchingText);
    EXPECT_EQ(shownContent(), "loading");
    EXPECT_EQ(loadingCalls, std::vector<bool>{false});
}

// No suggestion, one not to load, or one without code or name: nothing is asked.
TEST_F(SnifferPanelRequests, SuggestionsThatAskNothing) {
    struct Case {
        const char* name;
        std::optional<corbelle::ZelSearchMindEntity> entity;
        bool searchingShown;
    };
    auto notToLoad = suggestion("media");
    notToLoad.isLoadPage = false;
    auto noCode = suggestion("media");
    noCode.code.reset();
    auto noName = suggestion("soft");
    noName.name.reset();
    const std::vector<Case> cases{
        {"none", std::nullopt, false},
        {"not to load", notToLoad, false},
        {"without code", noCode, true},
        {"without name", noName, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loadingCalls.clear();
        panel->setMindEntity(c.entity);
        EXPECT_EQ(loadingCalls.size(), c.searchingShown ? 1u : 0u);
        advanceSeconds(2.0);
        EXPECT_EQ(client->mediaRequest, nullptr);
        EXPECT_EQ(client->softRequest, nullptr);
    }
}

// Addresses: credentials stay in the application, other schemes are not sniffed.
TEST_F(SnifferPanelRequests, SniffsOnlyWebAddressesAndWithoutTheirCredentials) {
    standIn->script(kSnifferPath, {{snifferBody({"a"})}});
    panel->setSnifferURL(std::string("http://alice:s3cret@127.0.0.2:8080/p?q=a@b"));
    const auto sent = waitForRequests(kSnifferPath, 1);
    EXPECT_EQ(sent[0].members()["url"], "http://127.0.0.2:8080/p?q=a@b");
    waitForAnswers(1);

    panel->setSnifferURL(std::string("file:///etc/passwd"));
    EXPECT_TRUE(searching());
    EXPECT_FALSE(client->snifferRequest->url().find("passwd") != std::string::npos);
    advanceSeconds(5);
    EXPECT_EQ(requestsOf(kSnifferPath).size(), 1u);
}

// Replies and delayed steps that come after the panel is gone are dropped: a media
// reply on its way, and a page-sniff retry already scheduled.
TEST_F(SnifferPanelRequests, LateRepliesAndRetriesAfterThePanelWentAreDropped) {
    standIn->script(kMediaPath, {{mediaBody({"站点"}), 200, 300}});
    panel->setMindEntity(suggestion("media"));
    advanceSeconds(2.0);
    ASSERT_NE(client->mediaRequest, nullptr);
    panel.reset();
    waitForAnswers(1);
    EXPECT_TRUE(reporter->searches.empty());

    standIn->script(kSnifferPath, {{kServerError}});
    panel = std::make_unique<ZelSnifferViewController>(snifferServices());
    host->add(panel->view());
    panel->setSnifferURL(std::string(kPage));
    waitForAnswers(2);
    ASSERT_EQ(panel->snifferCount, 1);
    panel.reset();
    advanceSeconds(5);
    EXPECT_EQ(requestsOf(kSnifferPath).size(), 1u);
}

} // namespace
} // namespace brivano::testing
