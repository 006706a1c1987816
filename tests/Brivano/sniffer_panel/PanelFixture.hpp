// What the sniffer panel's tests share: the application's screens on the fixture's
// virtual clock, the search stand-in on 127.0.0.1 (scripted replies per path, every
// request recorded, the "/Tiko/" statistics included), a panel controller on a search
// client and a reporter of its own that both talk to the stand-in, and a window of the
// page's content size that holds the panel view.
//
// The client and the reporter are the real ones; the test's subclasses only note, on
// the main thread, each answer the client delivers and each search report, so a test
// can wait for "the reply was handled" instead of for time.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferLoadingView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferSoftResultView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferTopBar.hpp"
#include "Brivano/classes/UI/Search/ZelSnifferViewController.hpp"

#include "AppFixture.hpp"
#include "HostWindow.hpp"
#include "SearchStandIn.hpp"

#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace brivano::testing {

inline constexpr const char* kMediaPath = "/v2/btsync/media";
inline constexpr const char* kSoftPath = "/v2/btsync/soft";
inline constexpr const char* kSnifferPath = "/v2/btsync/sniffer";
inline constexpr const char* kSearchReportPath = "/Tiko/search";
inline constexpr const char* kSearchingText = "正在搜索资源...";
inline constexpr const char* kNoResultText = "暂无搜索结果";

// The search client, noting every answer it hands on (success or failure).
class ObservedSearchRequest : public corbelle::ZelSearchRequest {
public:
    explicit ObservedSearchRequest(const std::string& host) : ZelSearchRequest(host, corbelle::HttpClient::shared()) {}
    // How many answers were handed on so far.
    int answers() const { return *answers_; }
    // Runs as each page sniff is sent, before it leaves.
    std::function<void()> onSniff;

    void requestMediaSourceInfo(const std::string& name, const std::string& id,
                                std::function<void(const corbelle::ZelSearchMediaResultEntity&)> done,
                                Fail fail) override {
        ZelSearchRequest::requestMediaSourceInfo(name, id, noted(std::move(done)), noted(std::move(fail)));
    }
    void requestWebSnifferResponse(const std::string& url, corbelle::ZelRtype rtype,
                                   std::function<void(const corbelle::ZelWebSnifferResultEntity&)> done,
                                   Fail fail) override {
        if (onSniff) onSniff();
        ZelSearchRequest::requestWebSnifferResponse(url, rtype, noted(std::move(done)), noted(std::move(fail)));
    }
    void requestSoftDetailMsg(const std::string& name, const std::string& id,
                              std::function<void(const corbelle::ZelSearchAppResultEntity&)> done,
                              Fail fail) override {
        ZelSearchRequest::requestSoftDetailMsg(name, id, noted(std::move(done)), noted(std::move(fail)));
    }

    void requestBtCacheAddress(const std::string& infohash,
                               std::function<void(const corbelle::ZelBTAddressEntity&)> done, Fail fail) override {
        ZelSearchRequest::requestBtCacheAddress(infohash, noted(std::move(done)), noted(std::move(fail)));
    }

private:
    // The count lives apart from this object: the shared HTTP client may hand on an
    // answer after a test has torn this client down with a transfer still out, and
    // that answer counts into it without touching a client that is gone.
    std::shared_ptr<int> answers_ = std::make_shared<int>(0);

    template <class Arg> std::function<void(const Arg&)> noted(std::function<void(const Arg&)> f) {
        return [count = answers_, f](const Arg& a) {
            ++*count;
            f(a);
        };
    }
};

// The reporter, noting the search reports it sends (keyword and count).
class ObservedReport : public corbelle::KXReport {
public:
    ObservedReport(const std::string& host) : KXReport(options(host)) {}
    struct Search {
        std::string keyword;
        std::int64_t count;
        std::string inputWord;
        bool operator==(const Search&) const = default;
    };
    std::vector<Search> searches;

    void search(const std::string& keyword, corbelle::KXReportCommon::SearchFrom from, std::int64_t count,
                const std::string& inputWord) override {
        searches.push_back({keyword, count, inputWord});
        KXReport::search(keyword, from, count, inputWord);
    }

private:
    static Options options(const std::string& host) {
        Options o;
        o.statisticsHost = host;
        o.searchHost = host;
        return o;
    }
};

// A suggestion as the search home hands it on.
inline corbelle::ZelSearchMindEntity suggestion(std::optional<std::string> rtype, const std::string& code = "m42",
                                               const std::string& name = "流浪地球") {
    corbelle::ZelSearchMindEntity e;
    e.code = code;
    e.name = name;
    e.rtype = std::move(rtype);
    e.isLoadPage = true;
    return e;
}

// A media reply with one site per name.
inline std::string mediaBody(const std::vector<std::string>& sites) {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& s : sites) {
        Poco::JSON::Object::Ptr site = new Poco::JSON::Object;
        site->set("sitename", s);
        site->set("siteid", s);
        Poco::JSON::Array::Ptr dl = new Poco::JSON::Array;
        Poco::JSON::Object::Ptr r = new Poco::JSON::Object;
        r->set("name", s + " 1080p");
        r->set("type", "magnet");
        r->set("infohash", std::string(40, 'a'));
        dl->add(r);
        site->set("dllist", dl);
        list->add(site);
    }
    return corbelle::test::okReply("medialist", list);
}

// A page-sniff reply with one resource per name.
inline std::string snifferBody(const std::vector<std::string>& names) {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& n : names) {
        Poco::JSON::Object::Ptr r = new Poco::JSON::Object;
        r->set("name", n);
        r->set("type", "bt");
        r->set("infohash", std::string(40, 'b'));
        list->add(r);
    }
    return corbelle::test::okReply("resources", list);
}

// A software reply with one entry per name.
inline std::string softBody(const std::vector<std::string>& names) {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& n : names) {
        Poco::JSON::Object::Ptr r = new Poco::JSON::Object;
        r->set("name", n);
        r->set("sitename", "华军软件园");
        list->add(r);
    }
    return corbelle::test::okReply("softlist", list);
}

inline const std::string kServerError = R"({"retcode":"500","retmsg":"server busy"})";

class SnifferPanelFixture : public brivano_test::AppFixture {
protected:
    static constexpr double kPageWidth = 1008;
    static constexpr double kPageHeight = 624;

    void SetUp() override {
        AppFixture::SetUp();
        if (IsSkipped()) return;
        launchScreens();
        standIn = std::make_unique<corbelle::test::SearchStandIn>();
        client = std::make_unique<ObservedSearchRequest>(standIn->host());
        reporter = std::make_unique<ObservedReport>(standIn->host());
        panel = std::make_unique<ZelSnifferViewController>(snifferServices());
        panel->loadingAction = [this](bool finished) { loadingCalls.push_back(finished); };
        host = std::make_unique<brivano_test::HostWindow>(kPageWidth, kPageHeight);
        host->add(panel->view());
        settle();
    }
    void TearDown() override {
        panel.reset();
        host.reset();
        if (standIn) standIn->stop();
        AppFixture::TearDown();
    }

    // Runs the screens' events until `done` holds; false after a generous real-time
    // safety bound. Replies come from the HTTP client's thread through the main queue.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            settle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Waits until the client has handed on `n` answers in all.
    void waitForAnswers(int n) {
        ASSERT_TRUE(waitFor([&] { return client->answers() >= n; })) << "answers: " << client->answers();
    }
    void advanceSeconds(double s) {
        advance(std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(s)));
    }

    // The requests of one path that the stand-in saw, in arrival order.
    std::vector<corbelle::test::RecordedRequest> requestsOf(const std::string& path) const {
        std::vector<corbelle::test::RecordedRequest> out;
        for (auto& r : standIn->records())
            if (r.path == path) out.push_back(r);
        return out;
    }
    std::vector<corbelle::test::RecordedRequest> waitForRequests(const std::string& path, std::size_t n) {
        std::vector<corbelle::test::RecordedRequest> got;
        EXPECT_TRUE(waitFor([&] { return (got = requestsOf(path)).size() >= n; })) << path << ": " << got.size();
        return got;
    }

    std::string barText() { return panel->topView()->leftTitle()->stringValue(); }
    std::string loadingText() { return panel->loadingView()->centerTitle()->stringValue(); }
    // Which content view shows: "loading", "media", "page", "software" (or "" for none,
    // "+" joined for more than one).
    std::string shownContent() {
        std::string out;
        auto add = [&](platform::ui::View* v, const char* name) {
            if (v->isHidden()) return;
            if (!out.empty()) out += "+";
            out += name;
        };
        add(panel->loadingView(), "loading");
        add(panel->resultView(), "media");
        add(panel->snifferWebView(), "page");
        add(panel->appResultView(), "software");
        return out;
    }
    // The searching state: the loading view alone, searching, the bar's searching text.
    ::testing::AssertionResult searching() {
        if (shownContent() != "loading") return ::testing::AssertionFailure() << "shown: " << shownContent();
        if (loadingText() != kSearchingText) return ::testing::AssertionFailure() << "loading view: " << loadingText();
        if (barText() != kSearchingText) return ::testing::AssertionFailure() << "bar: " << barText();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult noResult() {
        if (shownContent() != "loading") return ::testing::AssertionFailure() << "shown: " << shownContent();
        if (loadingText() != "Sorry,没有找到可用资源") return ::testing::AssertionFailure() << "loading view: " << loadingText();
        if (barText() != kNoResultText) return ::testing::AssertionFailure() << "bar: " << barText();
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<corbelle::test::SearchStandIn> standIn;
    std::unique_ptr<ObservedSearchRequest> client;
    std::unique_ptr<ObservedReport> reporter;
    std::unique_ptr<brivano_test::HostWindow> host;
    std::unique_ptr<ZelSnifferViewController> panel;
    // What the panel hands a chosen source to and looks an added one up in: the test's
    // own when it sets one, else the shell's; its search client and reporter: the
    // test's observed ones on the stand-in server.
    ZelCreateTaskCommon* creation = nullptr;
    ZelTaskManager* taskList = nullptr;
    ZelSnifferServices snifferServices() {
        ZelSnifferServices s = AppDelegate::standardSnifferServices();
        s.taskCreation = [this, shell = s.taskCreation]() -> ZelCreateTaskCommon& { return creation ? *creation : shell(); };
        s.taskList = [this, shell = s.taskList]() -> ZelTaskManager& { return taskList ? *taskList : shell(); };
        s.searchClient = [c = client.get()]() -> corbelle::ZelSearchRequest& { return *c; };
        s.reporter = [r = reporter.get()]() -> corbelle::KXReport& { return *r; };
        return s;
    }
    std::vector<bool> loadingCalls;
    // Whether the panel showed the searching state as each page sniff was sent.
    std::vector<bool> searchingAtSniffs;
    void noteStateAtSniffs() {
        client->onSniff = [this] { searchingAtSniffs.push_back(bool(searching())); };
    }
};

} // namespace brivano::testing
