// The view controller: lazy root view, load order, and its place after the view in
// the responder chain.
#include "ui/ViewController.hpp"

#include "ui/View.hpp"
#include "ui/Window.hpp"

#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::ui;

namespace {
// Writes each call to a log and passes events on to the base class, so that a test can read the
// whole order from one list.
struct ControllerRecorder : ViewController {
    // Not owned. The vector must outlive the controller.
    std::vector<std::string>* log;
    explicit ControllerRecorder(std::vector<std::string>* l) : log(l) {}
    void loadView() override {
        log->push_back("loadView");
        setView(new View({0, 0, 200, 100}));
    }
    // Notes whether the controller already counts its view as loaded at this point, which code in
    // viewDidLoad depends on when it calls view().
    void viewDidLoad() override { log->push_back(isViewLoaded() ? "viewDidLoad(loaded)" : "viewDidLoad"); }
    void mouseDown(const Event& e) override {
        log->push_back("controller mouseDown");
        // The base class hands the event to the next responder. Without this call the holder would
        // log nothing.
        ViewController::mouseDown(e);
    }
    void keyDown(const Event& e) override {
        log->push_back("controller keyDown");
        ViewController::keyDown(e);
    }
};

// Ends the chain: it logs the event and does not pass it on.
struct Holder : View {
    using View::View;
    // Set after construction, because the constructors are inherited. It must be set before an
    // event arrives, as the handlers use it unchecked.
    std::vector<std::string>* log = nullptr;
    void mouseDown(const Event&) override { log->push_back("holder mouseDown"); }
    void keyDown(const Event&) override { log->push_back("holder keyDown"); }
};
} // namespace

TEST(ViewController, LoadsItsViewOnFirstDemandThenCallsViewDidLoadOnce) {
    std::vector<std::string> log;
    ControllerRecorder c(&log);
    EXPECT_FALSE(c.isViewLoaded());
    EXPECT_TRUE(log.empty());
    View* v = c.view();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->frame(), (Rect{0, 0, 200, 100}));
    // The second call gives the same view, and the log below shows that it loaded nothing again.
    EXPECT_EQ(c.view(), v);
    EXPECT_EQ(log, (std::vector<std::string>{"loadView", "viewDidLoad(loaded)"}));
    EXPECT_EQ(v->viewController(), &c);

    ViewController plain; // the default loadView makes an empty view
    EXPECT_EQ(plain.view()->frame(), (Rect{}));
}

TEST(ViewController, StandsAfterItsViewInTheResponderChain) {
    std::vector<std::string> log;
    Window window({0, 0, 300, 200}, WindowStyleBorderless);
    auto* holder = new Holder({0, 0, 300, 200});
    holder->log = &log;
    window.contentView()->addSubview(holder);
    ControllerRecorder c(&log);
    holder->addSubview(c.view());
    auto* leaf = new View({10, 10, 50, 50}); // passes everything up
    c.view()->addSubview(leaf);
    // Drops the load entries that the first view() call wrote, leaving just the events.
    log.clear();

    window.makeKeyAndOrderFront();
    // The point is 20 from the left and 20 from the bottom, and Qt counts y from the top, hence
    // 200 - 20. It falls inside the leaf, which spans 10 to 60 on both axes.
    QTest::mouseClick(window.widget()->windowHandle(), Qt::LeftButton, {}, QPoint(20, 200 - 20));
    Event key;
    key.type = EventType::KeyDown;
    leaf->keyDown(key);
    EXPECT_EQ(log, (std::vector<std::string>{"controller mouseDown", "holder mouseDown", "controller keyDown",
                                             "holder keyDown"}));
}

TEST(ViewController, AnOrphanedViewGoesWithItsControllerAViewInATreeStays) {
    std::vector<std::string> log;
    View root({0, 0, 10, 10});
    {
        // The inner scope destroys the controller while its view is still in the tree. The view
        // must survive that and lose its link to the controller.
        ControllerRecorder kept(&log);
        root.addSubview(kept.view());
    }
    ASSERT_EQ(root.subviews().size(), 1u);
    EXPECT_EQ(root.subviews()[0]->viewController(), nullptr);
    {
        ControllerRecorder c(&log);
        View* v = c.view();
        root.addSubview(v);
        delete v; // the view goes first: the controller no longer has one
        // A false answer means the controller has dropped its pointer, so it will not hand out the
        // deleted view.
        EXPECT_FALSE(c.isViewLoaded());
    }
}
