// The main window's button group and its controller's delegate callbacks.
#include "Brivano/classes/main/ZelMainWindow.hpp"

#include "Brivano/classes/main/AppNames.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include "ui/Application.hpp"
#include "ui/Menu.hpp"
#include "ui/View.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "base/NotificationCenter.hpp"
#include "base/UserDefaults.hpp"

using namespace platform::ui;

namespace {
// The group of window buttons: a right click on it shows the main menu (Linux has no
// dependable global menu bar).
class ButtonGroupView : public View {
public:
    using View::View;
    // The menu is looked up at each request, so a main menu installed after this view was made is
    // still the one shown.
    Menu* menuForEvent(const Event&) override { return Menu::mainMenu(); }
};
} // namespace

ZelMainWindow::ZelMainWindow(Rect contentRect, unsigned styleMask, const ZelMainScreenServices& services)
    : Window(contentRect, styleMask) {
    // This frame is only a start: addBtnsView pins the group to the top-left corner with
    // constraints. Its height of 30 is still read below to place the buttons.
    btnsView = new ButtonGroupView({0, 594, 72, 30});
    closeBtn = Window::standardWindowButton(WindowButtonKind::Close, styleMask);
    miniBtn = Window::standardWindowButton(WindowButtonKind::Miniaturize, styleMask);
    zoomBtn = Window::standardWindowButton(WindowButtonKind::Zoom, styleMask);
    // The main screen fills the window; its constraints keep the window at least
    // 1080 x 626.
    mainViewController = std::make_unique<ZelMainViewController>(services);
    // Has to come before addBtnsView, which fetches the content view and puts the button group
    // into it, on top of the main screen.
    setContentView(mainViewController->view());
    setMovableByWindowBackground(true);
    addBtnsView();
    // With the group 30 high, y is 30 - 22 = 8. The buttons then start at x 0, 20 and 40, each 14
    // wide with a gap of 6.
    const double y = btnsView->frame().height - 22;
    closeBtn->setFrame({0, y, 14, 14});
    miniBtn->setFrame({closeBtn->frame().maxX() + 6, y, 14, 14});
    zoomBtn->setFrame({miniBtn->frame().maxX() + 6, y, 14, 14});
    btnsView->addSubview(closeBtn);
    btnsView->addSubview(miniBtn);
    btnsView->addSubview(zoomBtn);
    // Object names: the properties' names, by which tests find the views.
    btnsView->setObjectName(QStringLiteral("btnsView"));
    closeBtn->setObjectName(QStringLiteral("closeBtn"));
    miniBtn->setObjectName(QStringLiteral("miniBtn"));
    zoomBtn->setObjectName(QStringLiteral("zoomBtn"));
    // Runs after the frames are set, because it takes the button size from miniBtn's frame, and
    // after the buttons joined the group, because its constraints tie them to it.
    addWindownBtnConstraint();
    // The width of 54 is three buttons of 14 plus two gaps of 6, starting at the first button's
    // leading gap of 10. The window is the owner, so its own mouseEntered and mouseExited handle
    // the pointer.
    btnsView->addTrackingRect({10, 8, 54, 16}, nullptr, false, this);
}

// Defined here because the header only forward-declares ZelMainViewController, and the unique_ptr
// needs the complete type to delete it.
ZelMainWindow::~ZelMainWindow() = default;

void ZelMainWindow::addBtnsView() {
    View* content = contentView();
    btnsView->setWantsLayer(true);
    btnsView->setBackgroundColor(Color::clear());
    content->addSubview(btnsView);
    btnsView->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addConstraints({
        Constraint::equal(btnsView, LayoutAttribute::Top, content, LayoutAttribute::Top),
        Constraint::equal(btnsView, LayoutAttribute::Leading, content, LayoutAttribute::Leading),
        Constraint::fixed(btnsView, LayoutAttribute::Width, 72),
        Constraint::fixed(btnsView, LayoutAttribute::Height, 30),
    });
}

// Chains the buttons from left to right: the first hangs on the group's leading edge, each later
// one on the trailing edge of the button before. At a width of 14 they cover x 10 to 24, 30 to 44
// and 50 to 64, inside the group's 72.
void ZelMainWindow::addWindownBtnConstraint() {
    const Size size{miniBtn->frame().width, miniBtn->frame().height};
    struct Placement {
        View* button;
        View* after;
        LayoutAttribute edge;
        double gap;
    } placements[] = {
        {closeBtn, btnsView, LayoutAttribute::Leading, 10},
        {miniBtn, closeBtn, LayoutAttribute::Trailing, 6},
        {zoomBtn, miniBtn, LayoutAttribute::Trailing, 6},
    };
    for (const auto& p : placements) {
        p.button->setTranslatesAutoresizingMaskIntoConstraints(false);
        btnsView->addConstraints({
            Constraint::equal(p.button, LayoutAttribute::Top, btnsView, LayoutAttribute::Top, 11),
            Constraint::equal(p.button, LayoutAttribute::Leading, p.after, p.edge, p.gap),
            Constraint::fixed(p.button, LayoutAttribute::Width, size.width),
            Constraint::fixed(p.button, LayoutAttribute::Height, size.height),
        });
    }
}

void ZelMainWindow::redrawButtons() {
    for (View* b : {static_cast<View*>(closeBtn), static_cast<View*>(miniBtn), static_cast<View*>(zoomBtn)})
        b->setNeedsDisplay();
}

void ZelMainWindow::becomeKeyWindow() { redrawButtons(); }
void ZelMainWindow::resignKeyWindow() { redrawButtons(); }

void ZelMainWindow::mouseEntered(const Event&) {
    for (Button* b : {static_cast<Button*>(closeBtn), static_cast<Button*>(miniBtn), static_cast<Button*>(zoomBtn)})
        b->highlight(true);
}

void ZelMainWindow::mouseExited(const Event&) {
    for (Button* b : {static_cast<Button*>(closeBtn), static_cast<Button*>(miniBtn), static_cast<Button*>(zoomBtn)})
        b->highlight(false);
}

// Ends the application directly; the exit preference and the engine's release are dealt with in
// the controller's windowShouldClose.
void ZelMainWindow::close() { Application::terminate(); }

ZelMainWindowController::ZelMainWindowController(std::unique_ptr<ZelMainWindow> window, FullScreenTitle fullScreenTitle)
    : window_(std::move(window)), fullScreenTitle_(std::move(fullScreenTitle)) {}

ZelMainWindowController::~ZelMainWindowController() {
    // The window is destroyed after this body, as a member, so the delegate is cleared first to
    // keep it from calling a controller that is already going away.
    if (window_) window_->setDelegate(nullptr);
}

// Needs a window: unlike the destructor, it doesn't check for null.
void ZelMainWindowController::showWindow() { window_->makeKeyAndOrderFront(); }

void ZelMainWindowController::windowWillEnterFullScreen(Window&) {
    // The title names what the menu item does next, so entering full screen offers leaving it. The
    // check matters because calling an empty std::function throws.
    if (fullScreenTitle_) fullScreenTitle_("退出全屏");
}

void ZelMainWindowController::windowWillExitFullScreen(Window&) {
    if (fullScreenTitle_) fullScreenTitle_("进入全屏");
}

bool ZelMainWindowController::windowShouldClose(Window&) {
    // Only the value 1 hides and keeps the window; any other value goes on to release the engine
    // and close.
    if (platform::UserDefaults::standard().integer(MENU_PREFERENCE_EXIT_INFO) == 1) {
        Application::hide();
        return false;
    }
    ZelDownloadTaskManager::sharedInstance().release_kernel();
    return true;
}

void ZelMainWindowController::windowDidEndLiveResize(Window&) {
    // Posted once the drag is over, not for each step of it. It carries a null object, so
    // observers have to read the new size themselves.
    platform::NotificationCenter::defaultCenter().post(ZEL_WindowDidEndResizeNoti, nullptr);
}
