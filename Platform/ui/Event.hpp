// Input events in the screens' terms: the location in window coordinates (points,
// bottom-left origin), click count, button, wheel deltas, and the platform's virtual
// key codes (36 Return, 49 Space, 123-126 the arrows, ...), plus the process cursor.
// Main thread only.
#pragma once

#include "ui/Geometry.hpp"

#include <cstdint>
#include <string>

class QInputEvent;
class QKeyEvent;
class QWidget;

namespace platform::ui {

class Window;

enum class EventType {
    LeftMouseDown, LeftMouseUp, LeftMouseDragged,
    RightMouseDown, RightMouseUp, RightMouseDragged,
    OtherMouseDown, OtherMouseUp,
    MouseMoved, MouseEntered, MouseExited, CursorUpdate,
    ScrollWheel, KeyDown, KeyUp,
};

// Modifier flags with the platform's bit values.
enum ModifierFlags : std::uint32_t {
    ModifierShift = 1u << 17,
    ModifierControl = 1u << 18,
    ModifierOption = 1u << 19,
    ModifierCommand = 1u << 20,
};

// Virtual key codes of the keys the screens name.
namespace keycode {
inline constexpr int A = 0, S = 1, D = 2, F = 3, W = 13, Q = 12, O = 31, M = 46, N = 45, C = 8, V = 9, X = 7, Z = 6;
inline constexpr int Return = 36, Tab = 48, Space = 49, Delete = 51, Escape = 53, ForwardDelete = 117;
inline constexpr int KeypadEnter = 76, Home = 115, End = 119, PageUp = 116, PageDown = 121;
inline constexpr int F10 = 109;
inline constexpr int LeftArrow = 123, RightArrow = 124, DownArrow = 125, UpArrow = 126;
} // namespace keycode

class TrackingArea;

struct Event {
    EventType type = EventType::MouseMoved;
    Point locationInWindow;
    Window* window = nullptr;
    std::uint32_t modifierFlags = 0;
    // Presses of one button within the double-click interval and distance of the one
    // before count 1, 2, 3, ... (see View); 0 for events other than presses.
    int clickCount = 0;
    int buttonNumber = 0;     // 0 left, 1 right, 2 other
    double deltaX = 0, deltaY = 0; // wheel, in points; positive y scrolls content down (wheel up)
    // Wheel, in lines as the platform's deltaX/deltaY count them: one per notch of a
    // mouse wheel (a trackpad's points divided by 10); the same sign as the points.
    double lineDeltaX = 0, lineDeltaY = 0;
    int keyCode = -1;
    std::string characters;
    bool isARepeat = false;
    // For entered/exited/moved events from a tracking area: the area and its user data.
    TrackingArea* trackingArea = nullptr;
    const void* userData = nullptr;
};

// The platform key code for a Qt key event (-1 when the key has none).
int keyCodeFor(const QKeyEvent& event);
// The platform modifier flags of a Qt input event (Ctrl plays the command key's role).
std::uint32_t modifierFlagsFor(const QInputEvent& event);
// The Qt key for a platform key code (0 when unknown); menus match key equivalents by it.
int qtKeyFor(int keyCode);

enum class Cursor { Arrow, PointingHand, IBeam, ResizeLeftRight, ResizeUpDown, ClosedHand, OpenHand, Crosshair };

// Sets the process cursor, as the platform's cursor set does: it holds until the next
// set, and is shown over every window of the application.
void setCursor(Cursor cursor);
Cursor currentCursor();
// The top-level widgets a set cursor is shown over: each window lists its own for its
// lifetime (Window does), in the order the windows were made.
void addCursorWidget(QWidget* widget);
void removeCursorWidget(QWidget* widget);

} // namespace platform::ui
