// Key code translation and the process cursor.
#include "ui/Event.hpp"

#include <QKeyEvent>

#include <QWidget>

#include <algorithm>
#include <map>
#include <vector>

namespace platform::ui {

namespace {
// Translates Qt key and modifier input into the platform's key codes and flags, and keeps one
// cursor shape for the whole process. Both key lookups read a single constant table, keyed by Qt
// key: forwards by map search, backwards by scanning the values. The cursor half shares a current
// value and a list of registered widgets; setting the cursor stores the value, then pushes its Qt
// shape to each widget on the list.
const std::map<int, int>& qtToCode() {
    static const std::map<int, int> table = {
        {Qt::Key_A, 0}, {Qt::Key_S, 1}, {Qt::Key_D, 2}, {Qt::Key_F, 3}, {Qt::Key_H, 4}, {Qt::Key_G, 5},
        {Qt::Key_Z, 6}, {Qt::Key_X, 7}, {Qt::Key_C, 8}, {Qt::Key_V, 9}, {Qt::Key_B, 11}, {Qt::Key_Q, 12},
        {Qt::Key_W, 13}, {Qt::Key_E, 14}, {Qt::Key_R, 15}, {Qt::Key_Y, 16}, {Qt::Key_T, 17}, {Qt::Key_1, 18},
        {Qt::Key_2, 19}, {Qt::Key_3, 20}, {Qt::Key_4, 21}, {Qt::Key_6, 22}, {Qt::Key_5, 23}, {Qt::Key_Equal, 24},
        {Qt::Key_9, 25}, {Qt::Key_7, 26}, {Qt::Key_Minus, 27}, {Qt::Key_8, 28}, {Qt::Key_0, 29},
        {Qt::Key_BracketRight, 30}, {Qt::Key_O, 31}, {Qt::Key_U, 32}, {Qt::Key_BracketLeft, 33}, {Qt::Key_I, 34},
        {Qt::Key_P, 35}, {Qt::Key_Return, 36}, {Qt::Key_L, 37}, {Qt::Key_J, 38}, {Qt::Key_Apostrophe, 39},
        {Qt::Key_K, 40}, {Qt::Key_Semicolon, 41}, {Qt::Key_Backslash, 42}, {Qt::Key_Comma, 43}, {Qt::Key_Slash, 44},
        {Qt::Key_N, 45}, {Qt::Key_M, 46}, {Qt::Key_Period, 47}, {Qt::Key_Tab, 48}, {Qt::Key_Space, 49},
        {Qt::Key_QuoteLeft, 50}, {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53}, {Qt::Key_Enter, 76},
        {Qt::Key_F5, 96}, {Qt::Key_F6, 97}, {Qt::Key_F7, 98}, {Qt::Key_F3, 99}, {Qt::Key_F8, 100}, {Qt::Key_F9, 101},
        {Qt::Key_F11, 103}, {Qt::Key_F10, 109}, {Qt::Key_F12, 111}, {Qt::Key_Home, 115}, {Qt::Key_PageUp, 116},
        {Qt::Key_Delete, 117}, {Qt::Key_F4, 118}, {Qt::Key_End, 119}, {Qt::Key_F2, 120}, {Qt::Key_PageDown, 121},
        {Qt::Key_F1, 122}, {Qt::Key_Left, 123}, {Qt::Key_Right, 124}, {Qt::Key_Down, 125}, {Qt::Key_Up, 126},
    };
    return table;
}

Cursor g_cursor = Cursor::Arrow;

// Holds plain pointers and owns none of them. setCursor() dereferences each one, so a widget must
// be taken off the list before it is destroyed.
std::vector<QWidget*>& cursorWidgets() {
    static std::vector<QWidget*> widgets;
    return widgets;
}

Qt::CursorShape shapeOf(Cursor c) {
    switch (c) {
    case Cursor::Arrow: return Qt::ArrowCursor;
    case Cursor::PointingHand: return Qt::PointingHandCursor;
    case Cursor::IBeam: return Qt::IBeamCursor;
    case Cursor::ResizeLeftRight: return Qt::SizeHorCursor;
    case Cursor::ResizeUpDown: return Qt::SizeVerCursor;
    case Cursor::ClosedHand: return Qt::ClosedHandCursor;
    case Cursor::OpenHand: return Qt::OpenHandCursor;
    case Cursor::Crosshair: return Qt::CrossCursor;
    }
    // Reached only by a value outside the cases above, which falls back to the arrow.
    return Qt::ArrowCursor;
}
} // namespace

int keyCodeFor(const QKeyEvent& event) {
    auto it = qtToCode().find(event.key());
    // Unknown keys give -1 because 0 is a real code, that of Key_A.
    return it == qtToCode().end() ? -1 : it->second;
}

std::uint32_t modifierFlagsFor(const QInputEvent& event) {
    const Qt::KeyboardModifiers m = event.modifiers();
    std::uint32_t flags = 0;
    if (m & Qt::ShiftModifier) flags |= ModifierShift;
    if (m & Qt::ControlModifier) flags |= ModifierCommand; // the command key's role on Linux
    // Control already stands for command, so the Meta key supplies the control flag; Ctrl+Meta
    // yields ModifierCommand | ModifierControl.
    if (m & Qt::MetaModifier) flags |= ModifierControl;
    if (m & Qt::AltModifier) flags |= ModifierOption;
    return flags;
}

// Codes in the table are unique, so at most one entry matches: 36 gives Qt::Key_Return, 76 gives
// Qt::Key_Enter. An unlisted code gives 0.
int qtKeyFor(int keyCode) {
    for (const auto& [key, code] : qtToCode())
        if (code == keyCode) return key;
    return 0;
}

void setCursor(Cursor cursor) {
    g_cursor = cursor;
    for (QWidget* w : cursorWidgets()) w->setCursor(shapeOf(cursor));
}

// The widget keeps its own cursor until the next setCursor(); currentCursor() tells the value in
// force.
void addCursorWidget(QWidget* widget) { cursorWidgets().push_back(widget); }

void removeCursorWidget(QWidget* widget) {
    auto& all = cursorWidgets();
    // Drops every copy of a widget added twice, and does nothing for one not listed.
    all.erase(std::remove(all.begin(), all.end(), widget), all.end());
}

Cursor currentCursor() { return g_cursor; }

} // namespace platform::ui
