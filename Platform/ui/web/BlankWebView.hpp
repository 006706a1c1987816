// A web view that loads nothing: what makeWebView() gives while no factory is installed,
// and what a page holds when the installed view cannot run in this process (making the
// real one could end it). Every load is refused, the back list stays empty and the
// delegate is never called.
#pragma once

#include <string>

#include "ui/web/WebView.hpp"

namespace platform::ui::web {

class BlankWebView final : public WebView {
public:
    explicit BlankWebView(Rect frame = {}) : WebView(frame) {}

    void setDelegate(WebViewDelegate*) override {}
    bool loadRequest(const std::string&) override { return false; }
    std::string mainFrameURL() const override { return {}; }
    bool canGoBack() const override { return false; }
    bool canGoForward() const override { return false; }
    void goBack() override {}
    void goForward() override {}
    void close() override {}
};

}  // namespace platform::ui::web
