// The web view over Qt WebEngine. Only QtWebView.cpp includes Qt WebEngine headers, so
// the targets that link platform_ui_web do not compile against them.
#pragma once

#include "ui/web/WebView.hpp"

namespace platform::ui::web {

WebView* makeQtWebView(Rect frame);

}  // namespace platform::ui::web
