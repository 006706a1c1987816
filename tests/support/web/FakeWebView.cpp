/*
 * Keeps the history of a pretend browser and tells the delegate what a real one would. Addresses
 * from the screen and from the page both go through admit() and then commit(); only the screen's
 * join requests_. Going back or forward just moves index_. Once closed, the view refuses addresses
 * and reports nothing.
 */
#include "support/FakeWebView.hpp"

#include "ui/web/WebPolicy.hpp"

namespace platform::ui::web {

bool FakeWebView::admit(const std::string& url) {
    if (closed_ || !isLoadableMainFrameURL(url)) {
        refused_.push_back(url);
        return false;
    }
    return true;
}

void FakeWebView::commit(const std::string& url) {
    // A new address drops the forward entries: with a, b, c and index_ 0, committing d leaves a,
    // d. The empty list is left out because resize(1) would put a blank entry in it.
    if (!backList_.empty()) backList_.resize(index_ + 1);
    backList_.push_back(url);
    index_ = backList_.size() - 1;
    reportStart();
}

void FakeWebView::reportStart() {
    if (delegate_ && !closed_) delegate_->webViewDidStartProvisionalLoad(*this);
}

bool FakeWebView::loadRequest(const std::string& url) {
    if (!admit(url)) return false;
    requests_.push_back(url);
    commit(url);
    return true;
}

bool FakeWebView::navigate(const std::string& url) {
    if (!admit(url)) return false;
    commit(url);
    return true;
}

std::string FakeWebView::mainFrameURL() const {
    return backList_.empty() ? std::string() : backList_[index_];
}

void FakeWebView::goBack() {
    if (!canGoBack() || closed_) return;
    --index_;
    reportStart();
}

void FakeWebView::goForward() {
    if (!canGoForward() || closed_) return;
    ++index_;
    reportStart();
}

void FakeWebView::receiveTitle(const std::string& title) {
    if (delegate_ && !closed_ && title != mainFrameURL()) delegate_->webViewDidReceiveTitle(*this, title);
}

void FakeWebView::finishLoad() {
    if (delegate_ && !closed_) delegate_->webViewDidFinishLoad(*this);
}

}  // namespace platform::ui::web
