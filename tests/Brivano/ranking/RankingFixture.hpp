// The ranking screens' test fixture: the application's screens on the virtual clock
// (AppFixture::launchScreens), the search stand-in answering the ranking paths with
// "RankingHost" pointed at it, a page that records what the bar and the tables tell it,
// and a borderless key window of the test's own hosting the view under test.
#pragma once

#include "AppFixture.hpp"
#include "HostWindow.hpp"
#include "RankingSupport.hpp"
#include "SearchStandIn.hpp"

#include "Brivano/classes/UI/Ranking/ZelRankingMediaCellView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingMediaContentView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingNaviView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingRequest.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingViewController.hpp"

#include "base/UserDefaults.hpp"
#include "ui/Window.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brivano_test {

using namespace brivano;

// Records the calls the bar and the tables make on the page (it makes no blocks of its
// own, so it needs no services).
struct RecordingPage : ZelRankingViewController {
    RecordingPage() : ZelRankingViewController(ZelRankingServices{}) {}

    std::vector<long> lines;
    std::vector<long> chosen;
    std::vector<std::pair<std::optional<corbelle::ZelSearchMindEntity>, corbelle::KXReportCommon::SearchFrom>> searches;

    void requestNaviDataCompleted(long n) override { lines.push_back(n); }
    void naviBtnClicked(long index) override { chosen.push_back(index); }
    void beginSearch(std::optional<corbelle::ZelSearchMindEntity> entity,
                     corbelle::KXReportCommon::SearchFrom from) override {
        searches.emplace_back(std::move(entity), from);
    }
};

class RankingFixture : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        if (IsSkipped()) return;
        launchScreens();
        standIn = std::make_unique<corbelle::test::SearchStandIn>();
        auto& defaults = platform::UserDefaults::standard();
        defaults.set(ZelRankingRequest::kHostKey, platform::JsonValue(standIn->host()));
        defaults.synchronize();
        page = std::make_shared<RecordingPage>();
    }
    void TearDown() override {
        windows.clear();
        platform::UserDefaults::standard().remove(ZelRankingRequest::kHostKey);
        AppFixture::TearDown();
        standIn.reset();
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

    // Requests the stand-in saw on `path`.
    std::vector<corbelle::test::RecordedRequest> requestsTo(const std::string& path) const {
        std::vector<corbelle::test::RecordedRequest> out;
        for (auto& r : standIn->records())
            if (r.path == path) out.push_back(r);
        return out;
    }

    // Hosts `view` in a window of its own, kept until the test ends.
    platform::ui::Window& host(platform::ui::View* view) {
        const auto f = view->frame();
        windows.push_back(std::make_unique<HostWindow>(view, f.x + f.width, f.y + f.height));
        settle();
        return windows.back()->window;
    }

    // A poster content view for a block with that id, with the recording page.
    ZelRankingMediaContentView* mediaView(std::optional<std::string> blockId, platform::ui::Rect frame = {0, 0, 957, 500}) {
        auto* view = new ZelRankingMediaContentView(frame, rankingServices);
        view->itemData = std::make_shared<rankingNaviListItem>();
        view->itemData->block_id = std::move(blockId);
        view->itemData->template_ = "poster";
        view->setController(page);
        view->setHidden(false);
        return view;
    }

    // Seconds since 1970 on the (virtual) wall clock.
    static double wallSeconds() {
        return std::chrono::duration<double>(platform::clock().wallNow().time_since_epoch()).count();
    }

    std::unique_ptr<corbelle::test::SearchStandIn> standIn;
    std::shared_ptr<RecordingPage> page;
    // The record the poster views are made with: the application's unless a test says
    // otherwise.
    ZelRankingServices rankingServices = AppDelegate::standardRankingServices();
    std::vector<std::unique_ptr<HostWindow>> windows;
};

} // namespace brivano_test
