/*
 * Makes the embedded web view through one replaceable factory shared by the whole process, giving
 * a FakeWebView while that factory is empty.
 */
#include "ui/web/WebView.hpp"

#include "ui/web/FakeWebView.hpp"

namespace platform::ui::web {

namespace {
WebViewFactory& factory() {
    static WebViewFactory f;
    return f;
}
}  // namespace

WebView* makeWebView(Rect frame) {
    if (factory()) return factory()(frame);
    return new FakeWebView(frame);
}

void setWebViewFactory(WebViewFactory f) { factory() = std::move(f); }

}  // namespace platform::ui::web
