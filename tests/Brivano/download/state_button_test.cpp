// The row state button driven by Qt's pointer events: its words by task state, the
// hover cover, the click toggle and the delegate calls, progress and speed placement.
#include "Brivano/classes/UI/Download/ZelDownLoadInformBtn.hpp"

#include "../PointerFixture.hpp"
#include "Brivano/classes/UI/Common/Colors.hpp"

#include <string>
#include <vector>

using namespace brivano;
using namespace brivano::testing;
using namespace platform::ui;

namespace {
// Keeps the calls in the order they arrive, so a test can check both how many there were and which
// came first.
struct Recorder : ZelDownLoadInformBtnDelegate {
    std::vector<std::string> calls;
    void starTask() override { calls.push_back("start"); }
    void stopTask() override { calls.push_back("stop"); }
};

const Color kStateBlue = rgbColor(2, 146, 243);
const Color kStateGrey = rgbColor(153, 153, 153);
} // namespace

// Puts one button of 161 by 14 at (100, 100) in the fixture's window. The base SetUp has to run
// first, as the button is added to that window.
struct StateButton : PointerFixture {
    Recorder recorder;
    ZelDownLoadInformBtn* button = nullptr;
    void SetUp() override {
        PointerFixture::SetUp();
        button = new ZelDownLoadInformBtn({100, 100, 161, 14});
        button->setDelegate(&recorder);
        window.contentView()->addSubview(button);
    }
    // The button covers x 100 to 261 and y 100 to 114, so this point is practically its centre;
    // (10, 10) in the tests is well outside.
    Point inside() const { return {180, 107}; }
    Color barColour() const { return *button->progressView()->layerStyle().backgroundColor; }
};

// The built look is what a row shows until words are set: the half bar is 161 / 2 = 80.5 wide, and
// the speed label already holds a sample text while hidden.
TEST_F(StateButton, FreshLookShowsStartOverAHalfBlueBarWithSpeedAndCoverHidden) {
    EXPECT_EQ(button->downLoadStatusLabel()->stringValue(), "开始");
    EXPECT_FALSE(button->downLoadStatusLabel()->isHidden());
    EXPECT_TRUE(button->speedLabel()->isHidden());
    EXPECT_EQ(button->speedLabel()->stringValue(), "128.1234KB/S");
    EXPECT_TRUE(button->coverView()->isHidden());
    EXPECT_EQ(barColour(), kStateBlue);
    EXPECT_DOUBLE_EQ(button->progressView()->frame().width, 80.5);
    EXPECT_EQ(button->nextStatus(), "开始");
    EXPECT_EQ(*button->layerStyle().backgroundColor, rgbColor(217, 220, 220));
}

// Word and speed take turns: while running the speed is shown and the word hidden, otherwise the
// reverse. The hidden word is still set, so its text can be read in both cases.
TEST_F(StateButton, EachStatePairGivesItsWordBarAndSpeed) {
    struct Case {
        const char* current;
        const char* next;
        bool running;
    } cases[] = {{"开始", "暂停", true}, {"已暂停", "开始", false}, {"等待", "开始", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        button->setDownLoadStatusLabelStringValueWithCurrentStr(c.current, c.next);
        EXPECT_EQ(button->downLoadStatusLabel()->stringValue(), c.current);
        EXPECT_EQ(button->downLoadNextStatusLabel()->stringValue(), c.next);
        EXPECT_EQ(button->nextStatus(), c.next);
        EXPECT_EQ(barColour(), c.running ? kStateBlue : kStateGrey);
        EXPECT_EQ(button->speedLabel()->isHidden(), !c.running);
        EXPECT_EQ(button->downLoadStatusLabel()->isHidden(), c.running);
    }
}

// Entering hides the word in favour of the cover, but leaving must not simply unhide it: while
// running it was hidden before the pointer came.
TEST_F(StateButton, RunningWordWithThePointerInsideStaysHiddenAfterLeaving) {
    button->setDownLoadStatusLabelStringValueWithCurrentStr("开始", "暂停");
    move(inside());
    EXPECT_TRUE(button->isMouseEntered());
    EXPECT_FALSE(button->coverView()->isHidden());
    EXPECT_EQ(currentCursor(), Cursor::PointingHand);
    move({10, 10});
    EXPECT_FALSE(button->isMouseEntered());
    EXPECT_TRUE(button->coverView()->isHidden());
    EXPECT_TRUE(button->downLoadStatusLabel()->isHidden());
    EXPECT_EQ(currentCursor(), Cursor::Arrow);
}

// The next word decides what a click does, and the click then swaps the pair: 等待/开始 becomes 开始/暂停,
// and the second click makes it 已暂停/开始. The pointer stays inside throughout, so the cover has to
// follow each change.
TEST_F(StateButton, WaitingClickedStartsOnceAndTheCoverThenOffersPause) {
    button->setDownLoadStatusLabelStringValueWithCurrentStr("等待", "开始");
    move(inside());
    EXPECT_TRUE(button->downLoadStatusLabel()->isHidden());
    click(inside());
    EXPECT_EQ(recorder.calls, std::vector<std::string>({"start"}));
    EXPECT_EQ(button->downLoadStatusLabel()->stringValue(), "开始");
    EXPECT_EQ(button->nextStatus(), "暂停");
    EXPECT_FALSE(button->coverView()->isHidden());
    EXPECT_EQ(button->downLoadNextStatusLabel()->stringValue(), "暂停");
    EXPECT_TRUE(button->downLoadStatusLabel()->isHidden());
    EXPECT_EQ(barColour(), kStateBlue);
    // A second click pauses: the word 已暂停 stays hidden while the pointer is in.
    click(inside());
    EXPECT_EQ(recorder.calls, std::vector<std::string>({"start", "stop"}));
    EXPECT_EQ(button->downLoadStatusLabel()->stringValue(), "已暂停");
    EXPECT_TRUE(button->downLoadStatusLabel()->isHidden());
    move({10, 10});
    EXPECT_FALSE(button->downLoadStatusLabel()->isHidden());
}

// Only 开始 as the next word starts; the other words tried here stop.
TEST_F(StateButton, AnyNextWordButStartPausesAndNoDelegateStillToggles) {
    for (const char* next : {"下载", "暂停", ""}) {
        SCOPED_TRACE(next);
        recorder.calls.clear();
        button->setDownLoadStatusLabelStringValueWithCurrentStr("已暂停", next);
        click(inside());
        EXPECT_EQ(recorder.calls, std::vector<std::string>({"stop"}));
        EXPECT_EQ(button->nextStatus(), "开始");
        // Leaving the button lets each round begin with the pointer outside.
        move({10, 10});
    }
    button->setDelegate(nullptr);
    // The last round left 开始 as the next word, so this direct call must switch to 开始/暂停 even with
    // no delegate to tell.
    button->btnClick();
    EXPECT_EQ(button->downLoadStatusLabel()->stringValue(), "开始");
    EXPECT_EQ(button->nextStatus(), "暂停");
}

// The bar grows from the left edge: at 0.5 it is 80.5 wide, while x stays 0 and the height 14.
TEST_F(StateButton, ProgressWidthFollowsTheFractionAndKeepsItsHeight) {
    for (double fraction : {0.0, 0.5, 1.0}) {
        button->setDownLoadProgressView(fraction);
        EXPECT_DOUBLE_EQ(button->progressView()->frame().width, fraction * 161);
        EXPECT_DOUBLE_EQ(button->progressView()->frame().height, 14);
        EXPECT_DOUBLE_EQ(button->progressView()->frame().x, 0);
    }
}

// The right edge is fixed at 155 and the label is as wide as its text, so a longer speed grows to
// the left. A text 200 wide would start at 155 - 200 = -45.
TEST_F(StateButton, SpeedRightEdgeStaysSixInsideEvenWhenWiderThanTheButton) {
    for (const std::string& text : {std::string("1.5M/s"), std::string(40, '8') + "Kb/s"}) {
        button->setSpeedLabelStringValue(text);
        const Rect f = button->speedLabel()->frame();
        EXPECT_DOUBLE_EQ(f.maxX(), 161 - 6);
        EXPECT_DOUBLE_EQ(f.width, button->speedLabel()->fittingSize().width);
    }
    // After the loop the label still holds the long text, and its negative x proves that this text
    // really was too wide for the button.
    EXPECT_LT(button->speedLabel()->frame().x, 0);
}
