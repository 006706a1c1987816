// What the play-list and watch-history tests share: the player screen's fixture on the
// virtual clock with recording players, the play list's entries made as the player and
// a download task's stream make them, a count of one notification's posts, and the
// watch-history page of the main window.
#pragma once

#include "PlayerTestSupport.hpp"

#include "Brivano/classes/UI/History/ZelHistoryViewController.hpp"
#include "Brivano/classes/UI/Player/ZelPlatListTableCell.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "Corbelle/store/ZelPlayHistoryManager.hpp"
#include "Corbelle/store/ZelPlayListManager.hpp"

#include "base/NotificationCenter.hpp"

#include <atomic>
#include <string>

namespace brivano_test {

// Counts the posts of one notification while it lives (any thread).
struct PostCount {
    explicit PostCount(const char* name)
        : token(platform::NotificationCenter::defaultCenter().addObserver(
              name, [this](const platform::Notification&) { ++count; })) {}
    ~PostCount() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
    std::atomic<int> count{0};
    platform::NotificationCenter::ObserverToken token;
};

// The path a recording player was given ("" when none).
inline std::string filePathOf(const platform::ui::player::FakeKMacPlayer& player) {
    for (const auto& call : player.calls())
        if (call.rfind("setFilePath:", 0) == 0) return call.substr(12);
    return "";
}

struct PlayListFixture : PlayerScreenFixture {
    void SetUp() override {
        PlayerScreenFixture::SetUp();
        if (IsSkipped()) return;
        launchScreens();
        installFakePlayers();
    }
    static std::shared_ptr<corbelle::ZelPlayListManager> list() { return corbelle::ZelPlayListManager::shareInstance(); }
    ZelPlayerViewController& c() { return *app().playerWindow->playerViewController; }
    platform::ui::Window& window() { return *app().playerWindow; }
    ZelPlayListTableView& table() { return *c().playListTableView; }
    platform::ui::player::FakeKMacPlayer& fake() { return *fakes.back(); }
    // Plays a file through the application's opener, as the open command does.
    void open(const std::string& path) {
        app().openPlayerWindow(brivano::localPlayItem(path));
        settle();
    }
    // A play-list entry of a download task's file: missing on disk, with a play URL
    // unless `playUrl` is empty, and a size.
    static void addTaskEntry(const std::string& fullPath, const std::string& playUrl, const std::string& size = "",
                             const std::string& infoHash = "") {
        const auto slash = fullPath.rfind('/');
        list()->addPlayList(fullPath, fullPath.substr(0, slash), fullPath.substr(slash + 1), "0", playUrl, size,
                            infoHash, "", "");
    }
    // The row view of a row of the play list (made when the row has none).
    ZelPlatListTableCell* cell(long row) {
        return dynamic_cast<ZelPlatListTableCell*>(table().viewAt(row, 0, true));
    }
    // Opens the play list and lets the slide and its constraints finish.
    void openPanel() {
        if (c().hiddenListView == false) return;
        c().leftBarHiddenBtnClicked();
        advance(std::chrono::milliseconds(600));
    }
    // The main window's watch-history page, shown as its tab shows it.
    ZelHistoryViewController& history() {
        auto& screen = *mainWindow().mainViewController;
        screen.historyBtnClick();
        settle();
        return *dynamic_cast<ZelHistoryViewController*>(screen.historyVC.get());
    }
};

} // namespace brivano_test
