// The frame around a window's content rectangle: the title bar's share.
#include "ui/Window.hpp"

namespace platform::ui {

Rect Window::frameRectForContentRect(Rect contentRect, unsigned styleMask) {
    if (!(styleMask & WindowStyleTitled) || (styleMask & WindowStyleFullSizeContentView)) return contentRect;
    return {contentRect.x, contentRect.y, contentRect.width, contentRect.height + kTitleBarHeight};
}

} // namespace platform::ui
