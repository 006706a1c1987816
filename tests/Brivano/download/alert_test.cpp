// The delete confirmation: its layout, the remembered choice in the user defaults
// (written through to the defaults file), the answers to its delegate, its modal run
// with clicks through Qt's events.
#include "Brivano/classes/UI/Download/ZelDownloadDeleteAlert.hpp"

#include "base/JsonValue.hpp"
#include "base/UserDefaults.hpp"
#include "ui/Application.hpp"
#include "base/Clock.hpp"
#include "base/MainQueue.hpp"

#include <QApplication>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

using namespace brivano;
using namespace platform::ui;

namespace {
// Opens delete confirmations, plays the user's part on them and compares what the delegate was
// told with what reached the defaults file. One shared Answers serves the alerts a test opens, so
// calls pile up in `got` until cleared, and the optional `then` runs right after a call is
// recorded. The defaults key carries the choice from one alert to the next, so a case sets it
// before open(). Three tests use the alert outside a modal run; the last enters one and needs
// `then` to end it.
struct Answers : ZelDownloadDeleteAlertDelegate {
    std::vector<std::pair<bool, bool>> got;
    std::function<void()> then;
    void deletePanelBtnClick(bool ok, bool deleteLocal) override {
        got.emplace_back(ok, deleteLocal);
        if (then) then();
    }
};

// Reads the file on disk instead of asking UserDefaults, so a value held only in memory does not
// count. Unparsable text, a root that is no object and an absent key give nullopt alike.
std::optional<platform::JsonValue> storedInFile() {
    std::ifstream in(platform::UserDefaults::standardPath());
    std::stringstream text;
    text << in.rdbuf();
    auto json = platform::JsonValue::parse(text.str());
    if (!json || !json->objectValue()) return std::nullopt;
    auto it = json->objectValue()->find(DOWNLOADDELETEALERT_DELETELOCALFILE);
    if (it == json->objectValue()->end()) return std::nullopt;
    return it->second;
}

// State and picture must both say ticked. A false result therefore does not prove that the empty
// box is drawn, which is why the picture is compared separately where that matters.
bool ticked(const ZelDownloadDeleteAlert& a) {
    return a.deleteBtn()->state() != 0 &&
           a.deleteBtn()->image().pixels() == Image::named("select_true.png").pixels();
}
} // namespace

struct DeleteAlert : ::testing::Test {
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    // Whatever an earlier test stored is dropped, so the first alert of a test finds no remembered
    // choice.
    void SetUp() override { platform::UserDefaults::standard().remove(DOWNLOADDELETEALERT_DELETELOCALFILE); }
    std::unique_ptr<ZelDownloadDeleteAlert> open() {
        auto a = std::make_unique<ZelDownloadDeleteAlert>(Rect{0, 0, 450, 150},
                                                         WindowStyleTitled | WindowStyleClosable);
        a->center();
        a->setTitle("提示");
        a->setDeleteDelegate(answers);
        return a;
    }
};

// The icon ends at 22 + 56 = 78 and the text column starts 14 further on, at 92, for both the
// title and the tick box. OK ends at 172 + 94 = 266, which leaves 12 before Cancel at 278.
TEST_F(DeleteAlert, LayoutOfTheFourHundredFiftyByHundredFiftyPanel) {
    auto a = open();
    EXPECT_EQ(a->imageView()->frame(), Rect(22, 76, 56, 56));
    EXPECT_EQ(a->nameLabel()->frame().origin(), Point({92, 106}));
    EXPECT_EQ(a->nameLabel()->frame().size(), a->nameLabel()->fittingSize());
    EXPECT_EQ(a->nameLabel()->stringValue(), "您确定要删除该文件吗");
    EXPECT_EQ(a->nameLabel()->lineBreakMode(), LineBreakMode::Clipping);
    EXPECT_EQ(a->deleteBtn()->frame(), Rect(92, 82, 14, 14));
    EXPECT_EQ(a->deleteLabel()->frame().origin(), Point({114, 82}));
    EXPECT_EQ(a->deleteLabel()->stringValue(), "同时删除本地文件");
    EXPECT_EQ(a->OKBtn()->frame(), Rect(172, 24, 94, 28));
    EXPECT_EQ(a->cancelBtn()->frame(), Rect(278, 24, 94, 28));
    EXPECT_EQ(a->OKBtn()->label()->stringValue(), "确定");
    EXPECT_EQ(a->cancelBtn()->label()->stringValue(), "取消");
    EXPECT_EQ(a->cancelBtn()->label()->textColor(), Color::white());
    EXPECT_EQ(*a->contentView()->layerStyle().backgroundColor, Color::rgb255(252, 252, 252));
    EXPECT_FALSE(a->imageView()->image().isNull());
}

// Each row: what is stored before, what the user does, the answer and what is
// stored after (none: the key stays absent).
TEST_F(DeleteAlert, AnswersAndTheRememberedChoice) {
    enum class Act { Ok, TickThenOk, Cancel, TickThenCancel, ForcedOk };
    // `answer` is the (ok, deleteLocal) pair. Cancel reports false for both even when the box is
    // ticked, and a stored number 1 comes back from OK as the boolean true.
    struct Case {
        const char* what;
        std::optional<platform::JsonValue> before;
        bool startsTicked;
        Act act;
        std::pair<bool, bool> answer;
        std::optional<platform::JsonValue> after;
    } cases[] = {
        {"first ever, OK unticked", std::nullopt, false, Act::Ok, {true, false}, platform::JsonValue(false)},
        {"ticked then OK", std::nullopt, false, Act::TickThenOk, {true, true}, platform::JsonValue(true)},
        {"stored true starts ticked", platform::JsonValue(true), true, Act::Ok, {true, true}, platform::JsonValue(true)},
        {"stored 1 starts ticked", platform::JsonValue(1), true, Act::Ok, {true, true}, platform::JsonValue(true)},
        {"forced", platform::JsonValue(false), false, Act::ForcedOk, {true, true}, platform::JsonValue(true)},
        {"cancel stores nothing", std::nullopt, false, Act::Cancel, {false, false}, std::nullopt},
        {"ticked cancel keeps the old choice", platform::JsonValue(false), false, Act::TickThenCancel, {false, false},
         platform::JsonValue(false)},
        {"a stored text is ignored", platform::JsonValue("1"), false, Act::Cancel, {false, false},
         platform::JsonValue("1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& defaults = platform::UserDefaults::standard();
        // SetUp does not run between cases, so the key and the recorded answers are reset here,
        // before open(), whose starting tick is checked at once.
        defaults.remove(DOWNLOADDELETEALERT_DELETELOCALFILE);
        if (c.before) defaults.set(DOWNLOADDELETEALERT_DELETELOCALFILE, *c.before);
        answers->got.clear();
        auto a = open();
        EXPECT_EQ(ticked(*a), c.startsTicked);
        switch (c.act) {
        case Act::TickThenOk:
        case Act::TickThenCancel: a->deleteBtn()->performClick(); break;
        case Act::ForcedOk: a->defaultDeleteLocal(); break;
        default: break;
        }
        // The stored choice in this case is false, yet defaultDeleteLocal shows the tick and locks
        // the box; OK then answers true and overwrites the stored false.
        if (c.act == Act::ForcedOk) {
            EXPECT_FALSE(a->deleteBtn()->isEnabled());
            EXPECT_EQ(a->deleteLabel()->textColor(), Color::rgb255(153, 153, 153));
            EXPECT_EQ(a->deleteBtn()->image().pixels(), Image::named("select_true.png").pixels());
        }
        const bool ok = c.act == Act::Ok || c.act == Act::TickThenOk || c.act == Act::ForcedOk;
        (ok ? a->OKBtn() : a->cancelBtn())->btn()->performClick();
        // Exactly one answer per click. The assertion also guards got[0], and a failure leaves the
        // whole test, not just this case.
        ASSERT_EQ(answers->got.size(), 1u);
        EXPECT_EQ(answers->got[0], c.answer);
        EXPECT_EQ(storedInFile(), c.after);
    }
}

TEST_F(DeleteAlert, TickedChoiceMadeWithOkStartsTheNextAlertTicked) {
    {
        auto a = open();
        a->deleteBtn()->performClick();
        EXPECT_TRUE(ticked(*a));
        a->OKBtn()->btn()->performClick();
    }
    // The first alert is already destroyed, so the tick can only come from the stored choice.
    auto next = open();
    EXPECT_TRUE(ticked(*next));
    next->deleteBtn()->performClick();
    EXPECT_FALSE(ticked(*next));
    EXPECT_EQ(next->deleteBtn()->image().pixels(), Image::named("select_false.png").pixels());
}

// The opener's way: a modal run that the delegate ends; the box ticked and 确定
// clicked through Qt's pointer events.
TEST_F(DeleteAlert, RunsModallyAndTickedOkReachesTheDelegateAsTrueTrue) {
    // On the virtual clock a session that nothing can end any more ends by itself
    // (aborted) instead of waiting.
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    auto a = open();
    // Runs inside the OK click, while the modal run is still active, and makes runModal return.
    answers->then = [] { Application::stopModal(); };
    // Window points count y from the bottom and Qt from the top: in a frame 150 high, y 38 becomes
    // 112. The window handle is looked up at click time, when the window is on screen.
    auto clickAt = [&](View* v) {
        const Point p = v->convertPoint({v->bounds().midX(), v->bounds().midY()}, nullptr);
        QWindow* w = a->widget()->windowHandle();
        const QPoint q(int(p.x), int(a->frame().height - p.y));
        QTest::mouseMove(w, q);
        QTest::mousePress(w, Qt::LeftButton, {}, q);
        QTest::mouseRelease(w, Qt::LeftButton, {}, q);
    };
    bool wasModal = false;
    // Queued beforehand because runModal blocks; the work runs inside it, so the locals captured
    // by reference are still alive.
    platform::mainQueue().async([&] {
        wasModal = Application::modalWindow() == a.get();
        clickAt(a->deleteBtn());
        clickAt(a->OKBtn());
        // Clicks that reached nothing end the run here, so the test fails rather
        // than waits.
        if (answers->got.empty()) Application::abortModal();
    });
    const long code = Application::runModal(*a);
    EXPECT_TRUE(wasModal);
    // Tells a run ended by the delegate's stopModal from an aborted one.
    EXPECT_EQ(code, ModalResponseStop);
    ASSERT_EQ(answers->got.size(), 1u);
    EXPECT_EQ(answers->got[0], std::make_pair(true, true));
    EXPECT_EQ(storedInFile(), platform::JsonValue(true));
    // The alert did not close itself: its opener does.
    EXPECT_TRUE(a->isVisible());
    a->close();
}
