// ZelPlayListTableView: the player's play list, a dark table of every file played (the
// common play list, oldest first), one ZelPlatListTableCell row of 30 points per entry:
// the file now playing in blue, files that cannot play any more grey with "失效". It is
// its own data source and delegate.
//
// `reload` rebuilds the rows from the play list (status of each entry from the disk and
// its play address) and finds the current row again; the player calls it at each start
// and after clearing the list, a row after deleting its entry, and the watch-history
// screen's deletions ("REFRESHHISTORYPLAYLISTNOTIFICATION") reach it through
// `refreshTableView`, which may run on any thread and reloads on the main queue.
//
// Choosing a row: a playable one (status 1 or 3) becomes `currentPlay` and goes to the
// player window; an unplayable one flashes its blue "失效" (the notification
// "ZelPlayListTableViewShixiaoClicked", object the item) and the player shows "文件不存在，
// 无法播放". Each choice clears the selection at once, so the same row can be chosen
// again after the player moved on; a press with a click count above 1 (the rest of a
// double click) is not a second choice. Keys go to the player's key handling (space
// plays or pauses, the arrows jump 20 s); nothing without a controller.
// Threads: main thread only, except refreshTableView (any thread).
#pragma once

#include "ui/TableView.hpp"
#include "ui/Weakly.hpp"
#include "ui/player/BaseItem.hpp"

#include "base/NotificationCenter.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the table asks of the player screen that holds it (the player's controller).
class ZelPlayListTableViewDelegate {
public:
    virtual ~ZelPlayListTableViewDelegate() = default;
    // An unplayable row was chosen: "文件不存在，无法播放".
    virtual void showClickErrorView() = 0;
    // A key pressed in the table: the screen's own key handling.
    virtual void keyDown(const platform::ui::Event& e) = 0;
};

// A Lifetime of its own: the play-list notification's callback is copied on the
// posting thread, and the table cuts its callbacks off first thing in its destructor.
class ZelPlayListTableView : public platform::ui::TableView, public platform::ui::Lifetime {
public:
    using BaseItemRef = platform::ui::player::BaseItemRef;

    // `openPlayerWindow` plays a chosen entry that can play (the player screen hands on
    // its services' own); a table without it plays nothing.
    explicit ZelPlayListTableView(platform::ui::Rect frame = {},
                                  std::function<void(const BaseItemRef&)> openPlayerWindow = {});
    ~ZelPlayListTableView() override;

    std::vector<BaseItemRef> datasource;
    BaseItemRef currentPlay;
    std::optional<int> currentRow;
    std::weak_ptr<ZelPlayListTableViewDelegate> controller;

    void reload();
    void refreshTableView();

    long numberOfRowsInTableView() const { return long(datasource.size()); }
    double heightOfRow(long) const { return 30; }
    platform::ui::View* viewForTableColumn(const std::string& column, long row);
    void tableViewSelectionDidChange();

    void mouseDown(const platform::ui::Event& e) override;
    void keyDown(const platform::ui::Event& e) override;

private:
    std::function<void(const BaseItemRef&)> openPlayerWindow_;
    platform::NotificationCenter::ObserverToken refreshObserver_ = 0;
};
