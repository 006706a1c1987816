// The web history and bookmarks pop-up: its two rows, separator, shadow and clicks.
#include "Brivano/classes/UI/Search/Views/ZelWebToolBar.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include "Corbelle/remote/KXReport.hpp"

#include "base/MainQueue.hpp"
#include "ui/ViewAnimator.hpp"
#include "ui/Weakly.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelWebToolBar::ZelWebToolBar(ui::Rect frame, corbelle::KXReport* report) : View(frame), report_(report) {
    setObjectName(QStringLiteral("webToolBar"));
    setWantsLayer(true);
    setBackgroundColor(ui::Color::white());
    ZelImgButton* history = historyRowView();
    history->addTargetWithAction([this] { historyClicked(); });
    history->setImageAndText("ic_web_history", "网页浏览历史");
    addSubview(history);
    ZelImgButton* collect = collectRowView();
    collect->addTargetWithAction([this] { collectClicked(); });
    collect->setImageAndText("ic_web_collect", "网址收藏夹");
    addSubview(collect);
    addSubview(lineView());
    // The system grey, 2 points down (y up), blurred over 5 points.
    setShadow(ui::Shadow{ui::Color::named("grayColor", ui::Color::rgb255(128, 128, 128)), {0, -2}, 5});
}

ZelImgButton* ZelWebToolBar::historyRowView() {
    if (!historyRowView_) {
        const ui::Rect f = frame();
        historyRowView_ = new ZelImgButton({0, f.height / 2, f.width, f.height / 2});
        historyRowView_->setObjectName(QStringLiteral("historyRowView"));
    }
    return historyRowView_;
}

ZelImgButton* ZelWebToolBar::collectRowView() {
    if (!collectRowView_) {
        const ui::Rect f = frame();
        collectRowView_ = new ZelImgButton({0, 0, f.width, f.height / 2});
        collectRowView_->setObjectName(QStringLiteral("collectRowView"));
    }
    return collectRowView_;
}

ui::View* ZelWebToolBar::lineView() {
    if (!lineView_) {
        lineView_ = new ui::View({10, frame().height / 2 - 0.5, 112, 1});
        lineView_->setObjectName(QStringLiteral("lineView"));
        lineView_->setWantsLayer(true);
        lineView_->setBackgroundColor(rgbColor(233, 239, 245));
    }
    return lineView_;
}

void ZelWebToolBar::historyClicked() { rowClicked("history", true); }

void ZelWebToolBar::collectClicked() { rowClicked("collect", false); }

void ZelWebToolBar::rowClicked(const char* location, bool isHistory) {
    if (report_) report_->areaClickEvent("listclick", location);
    // The action may take the pop-up away already (a host that drops its view): then
    // nothing is left to do.
    const auto afterAction = ui::weakly(this, [](ZelWebToolBar& self) {
        const bool shown = self.superview() != nullptr;
        ui::animatorRemoveFromSuperview(&self);
        // Out of its superview the pop-up is no one's: it goes once the click has
        // returned (the row's action is still running on it now).
        if (shown) platform::mainQueue().async(ui::weakly(&self, [](ZelWebToolBar& gone) { delete &gone; }));
    });
    if (webToolBarAction) webToolBarAction(isHistory);
    afterAction();
}

bool ZelWebToolBar::isShownIn(const QPointer<ZelWebToolBar>& popUp, const ui::View* page) {
    return popUp && page && popUp->superview() && popUp->isDescendantOf(page);
}

} // namespace brivano
