// The web view over Qt WebEngine. Only QtWebView.cpp includes Qt WebEngine headers, so
// the targets that link platform_ui_web_engine do not compile against them.
#pragma once

#include "ui/web/WebView.hpp"

namespace platform::ui::web {

WebView* makeQtWebView(Rect frame);

// Why Qt WebEngine cannot run in this process, or "" when it can. Its browser (Chromium)
// refuses to run as root with its sandbox on: making the first view would print
// "Running as root without --no-sandbox is not supported" and end the whole process.
// The sandbox stays on for users (this code never turns it off); only a process whose
// environment has turned it off already (QTWEBENGINE_DISABLE_SANDBOX, as the test
// fixtures do, or --no-sandbox in QTWEBENGINE_CHROMIUM_FLAGS) runs the browser as root.
// `asRoot` is whether the process runs as root (processRunsAsRoot()).
std::string qtWebViewUnavailableReason(bool asRoot);
// The real or the effective user id is 0.
bool processRunsAsRoot();

// Makes makeWebView() give Qt WebEngine views from now on, with the check above for
// this process; a program that shows web pages calls it at start.
inline void useQtWebView() {
    setWebViewFactory(makeQtWebView, [] { return qtWebViewUnavailableReason(processRunsAsRoot()); });
}

}  // namespace platform::ui::web
