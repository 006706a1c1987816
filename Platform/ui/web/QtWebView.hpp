// The web view over Qt WebEngine. Only QtWebView.cpp includes Qt WebEngine headers, so
// the targets that link platform_ui_web_engine do not compile against them.
#pragma once

#include "ui/web/WebView.hpp"

namespace platform::ui::web {

WebView* makeQtWebView(Rect frame);

// Makes makeWebView() give Qt WebEngine views from now on; a program that shows web
// pages calls it at start.
inline void useQtWebView() { setWebViewFactory(makeQtWebView); }

}  // namespace platform::ui::web
