// The factory of the result pages' web views, beside the blank view it falls back to.
#include "ui/web/BlankWebView.hpp"
#include "ui/web/WebView.hpp"

namespace platform::ui::web {

namespace {
WebViewFactory& factory() {
    static WebViewFactory f;
    return f;
}
std::function<std::string()>& unavailableCheck() {
    static std::function<std::string()> f;
    return f;
}
}  // namespace

WebView* makeWebView(Rect frame) {
    if (factory()) return factory()(frame);
    return new BlankWebView(frame);
}

void setWebViewFactory(WebViewFactory f, std::function<std::string()> unavailable) {
    factory() = std::move(f);
    unavailableCheck() = std::move(unavailable);
}

std::string webViewUnavailableReason() {
    if (!factory() || !unavailableCheck()) return {};
    return unavailableCheck()();
}

}  // namespace platform::ui::web
