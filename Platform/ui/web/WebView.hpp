// The embedded web view of the search result page: one browser view with its own back
// and forward list, reporting main-frame loads to a delegate. WebView is the interface
// the page uses; makeWebView() gives the view the program installed: the Qt WebEngine
// one (engine/QtWebView.hpp, library platform_ui_web_engine) in the application and the
// real-browser tests, a test's own scripted view elsewhere.
//
// Policy, held by every implementation: only http and https addresses load (a subframe
// may also show about:blank); any other scheme, asked by a page or by a caller, is
// refused and logged. A request for a new window loads in this same view and joins its
// back list.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/View.hpp"

namespace platform::ui::web {

class WebView;

// Told of the main frame's loads only (a subframe's start, title or finish is not
// reported). Called on the main thread.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // A main-frame load began; mainFrameURL() already gives the address being loaded.
    virtual void webViewDidStartProvisionalLoad(WebView& view) = 0;
    // The main frame's document has a title. A title equal to the page's address (the
    // placeholder a page without a title gets) is not reported.
    virtual void webViewDidReceiveTitle(WebView& view, const std::string& title) = 0;
    // A main-frame load ended (also when it failed).
    virtual void webViewDidFinishLoad(WebView& view) = 0;
};

class WebView : public View {
public:
    explicit WebView(Rect frame = {}) : View(frame) {}
    ~WebView() override = default;

    // Held weakly: the page owns the view, not the other way round. nullptr clears it.
    virtual void setDelegate(WebViewDelegate* delegate) = 0;
    // Loads the address in the main frame. Returns false (and loads nothing) when the
    // address is not an http or https URL.
    virtual bool loadRequest(const std::string& url) = 0;
    // The main frame's address: while a load runs, the address being loaded; "" before
    // the first load.
    virtual std::string mainFrameURL() const = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    // Each does nothing when the list has no entry that way.
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    // Stops loading and releases the page; no delegate call follows. The view itself
    // stays until its owner deletes it.
    virtual void close() = 0;
};

// Makes the web view that result pages use: the factory's view, or, while none is
// installed (an empty function), a BlankWebView that loads nothing. The application
// installs the Qt WebEngine view at start (useQtWebView); tests install theirs.
// (Defined in WebViewFactory.cpp, which knows the blank view; this interface does not.)
using WebViewFactory = std::function<WebView*(Rect frame)>;
WebView* makeWebView(Rect frame);
// `unavailable` tells why the factory's views cannot run in this process ("" when they
// can); it is asked before a view is made (webViewUnavailableReason).
void setWebViewFactory(WebViewFactory factory, std::function<std::string()> unavailable = {});
// Why makeWebView() cannot give a working view here, in a plain sentence for the user,
// or "" when it can: the installed factory's check. A caller that gets a reason makes
// no view through the factory (making one may end the process).
std::string webViewUnavailableReason();

}  // namespace platform::ui::web
