// A scripted web view for unit tests of the screens that hold one: it loads nothing.
// The test plays what a browser would report (a navigation started by the page, a
// title, a finished load) and reads back what the screen asked for. It keeps a back
// and forward list and applies the same scheme policy as the real view.
#pragma once

#include <string>
#include <vector>

#include "ui/web/WebView.hpp"

namespace platform::ui::web {

class FakeWebView : public WebView {
public:
    explicit FakeWebView(Rect frame = {}) : WebView(frame) {}

    void setDelegate(WebViewDelegate* delegate) override { delegate_ = delegate; }
    // Applies the policy, records the address, starts the load (the delegate's start).
    bool loadRequest(const std::string& url) override;
    std::string mainFrameURL() const override;
    bool canGoBack() const override { return index_ > 0; }
    bool canGoForward() const override { return index_ + 1 < backList_.size(); }
    void goBack() override;
    void goForward() override;
    void close() override { closed_ = true; }

    // Script. A navigation the page starts itself (a link, a form, a new-window link,
    // which the view keeps in place): joins the back list and reports the start;
    // refused like loadRequest for other schemes.
    bool navigate(const std::string& url);
    // The main frame's title arrived: reported unless it equals the address.
    void receiveTitle(const std::string& title);
    // The main-frame load ended.
    void finishLoad();

    // Read back.
    const std::vector<std::string>& requests() const { return requests_; }  // loadRequest's accepted addresses
    const std::vector<std::string>& refused() const { return refused_; }    // addresses refused by the policy
    const std::vector<std::string>& backList() const { return backList_; }
    size_t backListIndex() const { return index_; }
    bool isClosed() const { return closed_; }

private:
    bool admit(const std::string& url);
    void commit(const std::string& url);
    void reportStart();

    WebViewDelegate* delegate_ = nullptr;
    std::vector<std::string> requests_;
    std::vector<std::string> refused_;
    std::vector<std::string> backList_;
    size_t index_ = 0;
    bool closed_ = false;
};

}  // namespace platform::ui::web
