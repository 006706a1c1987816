// The report panel on the virtual clock with a recording reporter: what a submission
// sends for each choice of reasons and texts (typed into the fields), the warning and
// its one label, the thank-you view's countdown inside the modal run (3, 2, 1, 0, then
// closed), "关闭" before its end, the title bar's close through the row that opened it,
// and the goldens of the form and the thank-you view.
#include "DeleteFixture.hpp"

#include "Brivano/classes/UI/Download/ZelDownLoadReportPanel.hpp"
#include "base/Clock.hpp"
#include "support/Golden.hpp"

#include <QInputMethodEvent>
#include <QLineEdit>

using namespace brivano;
using namespace brivano::testing;
using namespace platform::ui;
using namespace std::chrono_literals;

namespace {
struct Report : ::testing::Test {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    DeleteRecorder recorder;
    TaskPtr task = makeTask("bt", DownloadTaskStatePaused);

    std::unique_ptr<ZelDownLoadReportPanel> panel() {
        auto p = std::make_unique<ZelDownLoadReportPanel>(Rect{0, 0, 450, 200}, WindowStyleTitled | WindowStyleClosable,
                                                          recorder.services);
        p->setTitle("举报");
        p->nameTextFiled()->setStringValue("电影 A");
        p->setData(task);
        p->makeKeyAndOrderFront();
        settleAll();
        return p;
    }
    // Typed keys for plain ASCII, an input method's commit for anything else.
    static void typeInto(TextField* field, const std::string& text) {
        ASSERT_NE(field->editor(), nullptr);
        field->editor()->setFocus();
        const QString typed = QString::fromStdString(text);
        bool ascii = true;
        for (QChar ch : typed) ascii = ascii && ch.unicode() < 128;
        if (ascii) {
            QTest::keyClicks(field->editor(), typed);
            return;
        }
        QInputMethodEvent commit;
        commit.setCommitString(typed);
        QApplication::sendEvent(field->editor(), &commit);
    }
    // A click on a reason's box (it flips its state, then tells the panel).
    static void tickBox(Button* box) { box->performClick(); }
    void TearDown() override { MainQueueDriver::advance(0ms); }
};
} // namespace

TEST_F(Report, WhatASubmissionSendsForEachChoice) {
    task->setInfoHash(std::string(40, 'A'));
    const struct {
        const char* what;
        std::vector<int> boxes; // 0 反动, 1 涉黄, 2 侵权, 3 其他
        std::string text;
        std::string contact;
        std::string sent; // empty: the warning, nothing sent
    } cases[] = {
        {"nothing", {}, "", "qq 1", ""},
        {"contact alone", {}, "", "me@example.org", ""},
        {"one reason", {1}, "", "", "电影 A|" + std::string(40, 'A') + "|1||"},
        {"text only", {}, "盗版", "", "电影 A|" + std::string(40, 'A') + "||盗版|"},
        {"spaces count as text", {}, "   ", "", "电影 A|" + std::string(40, 'A') + "||   |"},
        {"all four, in order", {3, 0, 2, 1}, "x", "tel 1", "电影 A|" + std::string(40, 'A') + "|0123|x|tel 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.calls.clear();
        auto p = panel();
        Button* boxes[] = {p->reactionaryBtn(), p->salacityBtn(), p->tortBtn(), p->otherBtn()};
        for (int b : c.boxes) tickBox(boxes[b]);
        for (int b : c.boxes) EXPECT_EQ(boxes[b]->image().pixels(), Image::named("select_true.png").pixels());
        typeInto(p->reportTextField(), c.text);
        typeInto(p->contactInformationTextField(), c.contact);
        p->commitBtn()->btn()->performClick();
        if (c.sent.empty()) {
            EXPECT_TRUE(recorder.requests().empty());
            ASSERT_NE(p->warnLabel(), nullptr);
            EXPECT_EQ(p->warnLabel()->stringValue(), "请选择或填写相关举报内容");
            EXPECT_EQ(p->warnLabel()->superview(), p->defaultView());
            EXPECT_EQ(p->defaultView()->superview(), p->contentView());
            EXPECT_EQ(p->closeTimer(), std::nullopt);
        } else {
            EXPECT_EQ(recorder.requests(), std::vector<std::string>{"report " + c.sent});
            EXPECT_EQ(p->defaultView()->superview(), nullptr);
            EXPECT_EQ(p->didReportView()->superview(), p->contentView());
            ASSERT_NE(p->closeTimeLabel(), nullptr);
            EXPECT_EQ(p->closeTimeLabel()->stringValue(), "3");
        }
        p->cancleBtnClick();
    }
}

// A second invalid try shows the same message in the same label; a task without an
// info-hash sends an empty one.
TEST_F(Report, ASecondWarningReusesTheLabelAndNoHashSendsEmpty) {
    task->setInfoHash(std::nullopt);
    auto p = panel();
    EXPECT_TRUE(support::matchesGolden(windowShot(*p), "tests/Brivano/download/delete/golden/report_form.png"));
    p->commitBtn()->btn()->performClick();
    ZelLabel* first = p->warnLabel();
    ASSERT_NE(first, nullptr);
    typeInto(p->contactInformationTextField(), "qq");
    p->commitBtn()->btn()->performClick();
    EXPECT_EQ(p->warnLabel(), first);
    EXPECT_EQ(first->stringValue(), "请选择或填写相关举报内容");
    int labels = 0;
    for (View* v : p->defaultView()->subviews())
        if (auto* l = dynamic_cast<ZelLabel*>(v); l && l->stringValue() == "请选择或填写相关举报内容") ++labels;
    EXPECT_EQ(labels, 1);
    tickBox(p->tortBtn());
    p->commitBtn()->btn()->performClick();
    EXPECT_EQ(recorder.requests(), std::vector<std::string>{"report 电影 A||2||qq"});
    p->cancleBtnClick();
}

// The countdown runs inside the modal run on the virtual clock: 3 at once, 2, 1, 0 a
// second apart, and the panel closes on the tick after 0.
TEST_F(Report, TheThankYouViewCountsDownAndClosesItselfInsideTheModalRun) {
    auto p = panel();
    tickBox(p->reactionaryBtn());
    std::vector<std::string> shown;
    const auto start = clock.now();
    platform::mainQueue().async([&] {
        p->commitBtn()->btn()->performClick();
        for (int half : {1, 3, 5, 7})
            platform::mainQueue().after(std::chrono::milliseconds(500 * half), [&] {
                shown.push_back(p->closeTimeLabel()->stringValue() + (Application::modalWindow() == p.get() ? "" : "!"));
            });
    });
    Application::runModal(*p);
    EXPECT_EQ(shown, (std::vector<std::string>{"3", "2", "1", "0"}));
    EXPECT_EQ(clock.now() - start, 4s);
    EXPECT_FALSE(p->isVisible());
    EXPECT_EQ(p->closeTimer(), std::nullopt);
    EXPECT_EQ(p->closeTimeLabel()->stringValue(), "0");
}

// "关闭" at 1.5 s ends the run at once; no tick runs later.
TEST_F(Report, CloseBeforeTheEndStopsTheCountdown) {
    auto p = panel();
    typeInto(p->reportTextField(), "x");
    const auto start = clock.now();
    platform::mainQueue().async([&] {
        p->commitBtn()->btn()->performClick();
        EXPECT_TRUE(support::matchesGolden(windowShot(*p), "tests/Brivano/download/delete/golden/report_thanks.png"));
        platform::mainQueue().after(1500ms, [&] { p->closeBtn()->btn()->performClick(); });
    });
    Application::runModal(*p);
    EXPECT_EQ(clock.now() - start, 1500ms);
    EXPECT_EQ(p->closeTime(), 2);
    MainQueueDriver::advance(5s);
    EXPECT_EQ(p->closeTime(), 2);
    EXPECT_EQ(p->closeTimeLabel()->stringValue(), "2");
    EXPECT_FALSE(p->isVisible());
}

// The row opens the panel for its task; the title bar's close during the countdown
// ends the run through the row and stops the timer.
TEST_F(Report, TheTitleBarCloseThroughTheRowStopsTheTimer) {
    task->setName("片名");
    task->setInfoHash(std::string(40, 'C'));
    auto row = std::make_unique<ZelDownloadTableCellView>(Rect{0, 0, 800, 74}, recorder.services);
    row->freshenData(task);
    ZelDownLoadReportPanel* seen = nullptr;
    int ticksLeft = -1;
    platform::mainQueue().async([&] {
        seen = row->reportPanel();
        ASSERT_NE(seen, nullptr);
        tickBox(seen->otherBtn());
        seen->commitBtn()->btn()->performClick();
        platform::mainQueue().after(2500ms, [&] {
            ticksLeft = seen->closeTime();
            seen->performClose();
        });
    });
    row->report();
    EXPECT_EQ(ticksLeft, 1);
    EXPECT_EQ(row->reportPanel(), nullptr);
    EXPECT_EQ(Application::modalDepth(), 0u);
    EXPECT_EQ(recorder.requests(), std::vector<std::string>{"report 片名|" + std::string(40, 'C') + "|3||"});
    MainQueueDriver::advance(5s); // no tick of the gone panel
}
