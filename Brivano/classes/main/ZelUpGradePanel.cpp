// The update-ready prompt's controls and actions.
#include "Brivano/classes/main/ZelUpGradePanel.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelPanelBtn.hpp"

using namespace platform::ui;

// Lays out the update-ready prompt and turns its two buttons into actions. The constructor builds
// everything through loaddefaultView, which takes its measures from defaultView, so that view must
// exist first. The owner then sets myClosure and calls setBodyInfo, which fills the label left
// empty by the layout. Either button ends in close(); the install button runs myClosure before it.
ZelUpGradePanel::ZelUpGradePanel(Rect contentRect, unsigned styleMask) : ZelAlertWindow(contentRect, styleMask) {
    defaultView = new View({0, 0, contentRect.width, contentRect.height});
    contentView()->setWantsLayer(true);
    contentView()->setBackgroundColor(Color::rgba(1, 1, 1));
    setTitle("提示");
    loaddefaultView();
}

void ZelUpGradePanel::loaddefaultView() {
    // Vertical places are counted down from the top edge, as y grows upwards: with h = 190 the
    // headline sits at 150 and the body at 80.
    const double w = defaultView->frame().width, h = defaultView->frame().height;
    defaultView->setWantsLayer(true);
    defaultView->setBackgroundColor(Color::rgba(1, 1, 1));
    contentView()->addSubview(defaultView);

    headLabel = new brivano::ZelLabel({22, h - 40, 280, 18});
    headLabel->setFont(Font::system(14));
    headLabel->setTextColor(Color::rgba(0.2, 0.2, 0.2));
    headLabel->setStringValue("已为您准备好版本，是否马上体验？");
    headLabel->sizeToFit();
    defaultView->addSubview(headLabel);

    bodyLabel = new brivano::ZelLabel({22, h - 110, 280, 80});
    bodyLabel->setFont(Font::system(12));
    bodyLabel->setTextColor(Color::rgb255(128, 128, 128));
    defaultView->addSubview(bodyLabel);

    const struct {
        // Points at the member to fill, since the button itself is only created in the loop.
        brivano::ZelPanelBtn** button;
        double x;
        const char* title;
        Color background, text;
        void (ZelUpGradePanel::*action)();
    } buttons[] = {
        {&gradeBtn, w - 120, "立即安装", Color::rgba(0, 0.6, 1.0), Color::white(), &ZelUpGradePanel::gradeBtnClick},
        {&cancleBtn, w - 234, "取消", Color::white(), Color::rgba(0.2, 0.2, 0.2), &ZelUpGradePanel::cancleBtnClick},
    };
    for (const auto& b : buttons) {
        auto* button = new brivano::ZelPanelBtn({b.x, 24, 96, 29});
        button->loadViewWithBtnTitle(b.title);
        // The panel button's label is made 36 points wide, room for two characters:
        // "立即安装" gets the width of its text, centred again.
        brivano::ZelLabel* label = button->label();
        label->sizeToFit();
        const Rect fitted = label->frame();
        // Centres by halving the free space: a text 48 wide in the 96-wide button starts at x =
        // 24.
        label->setFrameOrigin({(button->frame().width - fitted.width) / 2, (button->frame().height - fitted.height) / 2});
        button->setBackgroundColor(b.background);
        button->setTextColor(b.text);
        // Copies the member pointer out of the table row, which no longer exists when the click
        // comes.
        button->btn()->setAction([this, action = b.action](View*) { (this->*action)(); });
        defaultView->addSubview(button);
        *b.button = button;
    }
}

void ZelUpGradePanel::setBodyInfo(const std::string& info) {
    std::string shown;
    std::size_t start = 0;
    for (int line = 0; line < 4; ++line) {
        const auto end = info.find('\n', start);
        if (line > 0) shown += '\n';
        // After a final "\n" start equals info.size(), for which substr gives an empty line and
        // does not throw: "a\n" is shown as "a" and a blank line.
        shown += info.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    bodyLabel->setStringValue(shown);
    bodyLabel->sizeToFit();
}

void ZelUpGradePanel::gradeBtnClick() {
    // May be empty, in which case the button only closes. The panel stays open until the closure
    // returns, including any modal notice it runs.
    if (myClosure) myClosure();
    close();
}

void ZelUpGradePanel::cancleBtnClick() { close(); }
