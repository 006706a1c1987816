#include "ui/web/WebView.hpp"

#include "ui/web/QtWebView.hpp"

namespace platform::ui::web {

namespace {
WebViewFactory& factory() {
    static WebViewFactory f;
    return f;
}
}  // namespace

WebView* makeWebView(Rect frame) {
    if (factory()) return factory()(frame);
    return makeQtWebView(frame);
}

void setWebViewFactory(WebViewFactory f) { factory() = std::move(f); }

}  // namespace platform::ui::web
