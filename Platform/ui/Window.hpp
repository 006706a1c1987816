// The window adapter: a top-level QWidget holding one content view. Its frame in
// screen points (origin at the bottom-left of the primary screen) is the state of
// record. Covers title-bar-less and ordinary windows, key and main window, child
// windows that move with their parent, full screen (its notifications are posted by
// the adapter, since the offscreen platform only changes a state), the delegate
// callbacks and the named window notifications on platform_base's default
// notification centre (sender: the Window). It also runs the tracking areas of the
// views inside it.
//
// Threads: main thread only. Lifetime: the caller owns a Window; deleting it closes it.
#pragma once

#include "ui/Event.hpp"
#include "ui/Geometry.hpp"
#include "ui/Style.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class View;
class Window;
class TrackingArea;

// Style mask bits, with the platform's values.
enum WindowStyle : unsigned {
    WindowStyleBorderless = 0,
    WindowStyleTitled = 1,
    WindowStyleClosable = 2,
    WindowStyleMiniaturizable = 4,
    WindowStyleResizable = 8,
    WindowStyleFullSizeContentView = 1u << 15,
};

// Window notification names, as the platform spells them.
namespace notification {
inline const char* const WindowDidBecomeKey = "NSWindowDidBecomeKeyNotification";
inline const char* const WindowDidResignKey = "NSWindowDidResignKeyNotification";
inline const char* const WindowDidBecomeMain = "NSWindowDidBecomeMainNotification";
inline const char* const WindowDidResize = "NSWindowDidResizeNotification";
inline const char* const WindowDidMove = "NSWindowDidMoveNotification";
inline const char* const WindowWillClose = "NSWindowWillCloseNotification";
inline const char* const WindowWillEnterFullScreen = "NSWindowWillEnterFullScreenNotification";
inline const char* const WindowDidEnterFullScreen = "NSWindowDidEnterFullScreenNotification";
inline const char* const WindowWillExitFullScreen = "NSWindowWillExitFullScreenNotification";
inline const char* const WindowDidExitFullScreen = "NSWindowDidExitFullScreenNotification";
} // namespace notification

// Every callback is optional; the defaults answer as the platform does.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual bool windowShouldClose(Window&) { return true; }
    virtual void windowWillClose(Window&) {}
    virtual void windowDidResize(Window&) {}
    virtual void windowDidMove(Window&) {}
    virtual void windowDidBecomeKey(Window&) {}
    virtual void windowDidResignKey(Window&) {}
    virtual void windowWillEnterFullScreen(Window&) {}
    virtual void windowDidEnterFullScreen(Window&) {}
    virtual void windowWillExitFullScreen(Window&) {}
    virtual void windowDidExitFullScreen(Window&) {}
};

class Window {
public:
    // `contentRect` in screen points; the frame equals it (the title bar is Qt's and
    // lies outside the content on platforms that draw one).
    Window(Rect contentRect, unsigned styleMask);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The content view is owned by the window; setting a new one deletes the old.
    View* contentView() const { return content_; }
    void setContentView(View* view);

    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    void setFrameOrigin(Point origin) { setFrame({origin.x, origin.y, frame_.width, frame_.height}); }
    void setContentSize(Size size) { setFrame({frame_.x, frame_.y, size.width, size.height}); }
    Size minSize() const { return minSize_; }
    void setMinSize(Size size);
    // Centres the window on the primary screen's visible area (slightly above the
    // middle, as the platform does); a larger window keeps its top-left corner on it.
    void center();
    unsigned styleMask() const { return style_; }
    void setTitle(const std::string& title);
    std::string title() const { return title_; }
    void setCollectionBehavior(unsigned behavior) { collection_ = behavior; }
    unsigned collectionBehavior() const { return collection_; }
    void setBackgroundColor(Color color);

    // Ordering and state.
    void makeKeyAndOrderFront();
    void orderFront();
    void orderOut();
    bool isVisible() const { return visible_; }
    bool isKeyWindow() const;
    bool isMainWindow() const;
    void makeMainWindow();
    // Asks the delegate, then closes.
    void performClose();
    // Closes without asking: will-close callbacks, then hidden; child windows go too.
    virtual void close();

    // Child windows keep their offset to this window when it moves.
    void addChildWindow(Window* child);
    void removeChildWindow(Window* child);
    Window* parentWindow() const { return parent_; }
    const std::vector<Window*>& childWindows() const { return children_; }

    // Full screen: toggling posts will-enter/did-enter (or exit) in that order and
    // calls the delegate; the frame becomes the screen's and comes back after.
    void toggleFullScreen();
    bool isFullScreen() const { return fullScreen_; }

    void setDelegate(WindowDelegate* delegate) { delegate_ = delegate; }
    WindowDelegate* delegate() const { return delegate_; }

    // Keyboard focus within the window.
    bool makeFirstResponder(View* view);
    View* firstResponder() const { return firstResponder_; }
    // Key events nobody handled; the main menu's key equivalents run from here.
    virtual void keyDown(const Event& e);

    // Runs the tracking areas for a pointer at `p` (window coordinates).
    void trackPointer(Point p);
    // The pointer left the window.
    void pointerLeft();

    QWidget* widget() const;
    // Screen height used to flip between screen points and Qt's top-left pixels.
    static double screenHeight();
    static const std::vector<Window*>& allWindows();
    static Window* keyWindow();
    static Window* mainWindow();

private:
    friend class View;
    class Widget;
    void viewLeaving(View* v);
    void viewGoing(View* v);
    void contentFrameChanged();
    void applyQtGeometry();
    void becomeKey();
    void resignKey();
    void post(const char* name);
    void sendTracking(View* owner, TrackingArea& area, bool inside, Point p);
    void qtGeometryChanged();
    static QRect qtGeometryFor(Rect frame);
    void userClose();

    Widget* widget_ = nullptr;
    View* content_ = nullptr;
    Rect frame_;
    Rect savedFrame_;
    Size minSize_;
    unsigned style_;
    unsigned collection_ = 0;
    std::string title_;
    bool visible_ = false;
    bool fullScreen_ = false;
    bool inFrameChange_ = false;
    Window* parent_ = nullptr;
    std::vector<Window*> children_;
    WindowDelegate* delegate_ = nullptr;
    View* firstResponder_ = nullptr;
    std::optional<Point> pointer_;
};

} // namespace platform::ui
