// The web view over Qt WebEngine: a QWebEngineView filling the View, its page applying
// the scheme policy to every navigation of every frame, new-window requests loaded in
// place, and the delegate told of the main frame's loads only.
//
// Qt WebEngine reports titleChanged and loadFinished for the main frame alone (a
// subframe's document title never reaches titleChanged); its loadStarted, though, comes
// once for loads that follow each other before the first ended (a link followed from a
// page's load handler), so a start is reported for each main-frame navigation the page
// admits instead (a redirect continues the load it belongs to). A page without a
// <title> gets its address as title: that placeholder is not passed on.
//
// Other schemes than http and https reach the page's navigation check too (Qt's
// unknown-scheme policy is set to ask it for all of them), where they are refused and
// logged: none is ever handed to the desktop's handler, whose hand-over only follows an
// accepted navigation.
//
// Every view shares one private off-the-record profile of the process: cookies, cache
// and storage stay in memory, nothing is written under the user's home.
//
// Threads: main thread only. Qt WebEngine runs its own threads and processes; none is
// ours.
#include "ui/web/engine/QtWebView.hpp"

#include "ui/web/WebPolicy.hpp"

#include "base/LogLine.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui::web {
namespace {

const char* const kWebViewLog = "web view";

// The address as a log line may show it: without user name and password.
std::string addressForLog(const QUrl& url) { return url.toString(QUrl::RemoveUserInfo).toStdString(); }
std::string addressForLog(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    return parsed.isValid() ? addressForLog(parsed) : std::string("(not a URL)");
}

std::string addressText(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

// The process's one profile, off the record, owned by the application object so that
// it ends after every page (pages belong to views, which end before the application).
QWebEngineProfile* sharedProfile() {
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = new QWebEngineProfile(QCoreApplication::instance());
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    }
    return profile;
}

class QtWebView;

// The page of a view: asks the view about each navigation and each new window.
class ViewPage final : public QWebEnginePage {
public:
    ViewPage(QWebEngineProfile* profile, QtWebView& view, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QtWebView& view_;
};

// The page a new-window request gets: Qt names the window's address only when its first
// navigation asks, after createWindow has returned. That navigation is refused here and
// handed to the view, which loads it in place; the page itself shows nothing.
class HandOffPage final : public QWebEnginePage {
public:
    HandOffPage(QWebEngineProfile* profile, QtWebView& view, QObject* parent)
        : QWebEnginePage(profile, parent), view_(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    QtWebView& view_;
    bool handedOn_ = false;
};

class QtWebView final : public WebView {
public:
    explicit QtWebView(Rect frame) : WebView(frame) {
        engine_ = new QWebEngineView(this);
        page_ = new ViewPage(sharedProfile(), *this, engine_);
        engine_->setPage(page_);
        page_->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
        QObject::connect(page_, &QWebEnginePage::titleChanged, engine_,
                         [this](const QString& title) { mainFrameTitle(title); });
        QObject::connect(page_, &QWebEnginePage::loadFinished, engine_, [this](bool) { mainFrameFinished(); });
        QObject::connect(page_, &QWebEnginePage::urlChanged, engine_, [this](const QUrl&) { pendingURL_.clear(); });
        fitEngine();
    }

    ~QtWebView() override {
        // The engine view, its page and the new-window pages are children of this one.
        if (engine_) QObject::disconnect(page_, nullptr, engine_, nullptr);
    }

    void setDelegate(WebViewDelegate* delegate) override { delegate_ = delegate; }

    bool loadRequest(const std::string& url) override {
        if (closed_) return false;
        const QUrl parsed(QString::fromStdString(url));
        if (!isLoadableMainFrameURL(url) || !parsed.isValid()) {
            logLine(kWebViewLog, "refused load request", "refused to load " + addressForLog(url));
            return false;
        }
        pendingURL_ = parsed;
        page_->load(parsed);
        return true;
    }

    std::string mainFrameURL() const override {
        if (closed_) return lastURL_;
        return addressText(pendingURL_.isEmpty() ? page_->url() : pendingURL_);
    }

    bool canGoBack() const override { return !closed_ && page_->history()->canGoBack(); }
    bool canGoForward() const override { return !closed_ && page_->history()->canGoForward(); }
    void goBack() override {
        if (canGoBack()) page_->triggerAction(QWebEnginePage::Back);
    }
    void goForward() override {
        if (canGoForward()) page_->triggerAction(QWebEnginePage::Forward);
    }

    void close() override {
        if (closed_) return;
        lastURL_ = mainFrameURL();
        closed_ = true;
        delegate_ = nullptr;
        releasePage();
    }

    // The page's question about one navigation: the policy of its frame; refusals are
    // logged. An accepted main-frame navigation's address is the one being loaded.
    bool admitNavigation(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) {
        if (closed_) return false;
        const std::string text = addressText(url);
        if (isMainFrame ? !isLoadableMainFrameURL(text) : !isLoadableSubframeURL(text)) {
            logLine(kWebViewLog, isMainFrame ? "refused navigation" : "refused subframe navigation",
                    std::string(isMainFrame ? "refused to load " : "refused to load in a subframe ") + addressForLog(url));
            return false;
        }
        if (!isMainFrame) return true;
        pendingURL_ = url;
        if (type != QWebEnginePage::NavigationTypeRedirect && delegate_)
            delegate_->webViewDidStartProvisionalLoad(*this);
        // The delegate may have closed the view.
        return !closed_;
    }

    QWebEnginePage* newWindowPage() {
        if (closed_) return nullptr;
        auto* page = new HandOffPage(sharedProfile(), *this, this);
        handOffs_.emplace_back(page);
        return page;
    }

    // A new window's first address: loaded in this view (joining its back list) when
    // the policy allows it; the throw-away page goes once its call has returned.
    void loadFromNewWindow(HandOffPage* from, const QUrl& url) {
        from->deleteLater();
        if (closed_) return;
        if (!isLoadableMainFrameURL(addressText(url))) {
            logLine(kWebViewLog, "refused new window", "refused to load " + addressForLog(url));
            return;
        }
        pendingURL_ = url;
        page_->load(url);
    }

protected:
    void frameDidChange() override { fitEngine(); }

private:
    void fitEngine() {
        if (!engine_) return;
        const QRect own = qtGeometryFor(frame());
        engine_->QWidget::setGeometry(0, 0, own.width(), own.height());
    }

    void mainFrameTitle(const QString& title) {
        if (!delegate_ || title.isEmpty() || isAddressPlaceholder(title)) return;
        delegate_->webViewDidReceiveTitle(*this, title.toStdString());
    }

    void mainFrameFinished() {
        pendingURL_.clear();
        if (delegate_) delegate_->webViewDidFinishLoad(*this);
    }

    // Whether the title is the address Qt WebEngine shows for a page without one (in
    // any of the forms it writes an address: whole, or without its scheme).
    bool isAddressPlaceholder(const QString& title) const {
        for (const QUrl& url : {page_->url(), page_->requestedUrl(), pendingURL_}) {
            if (url.isEmpty()) continue;
            for (const auto options : {QUrl::FormattingOptions(QUrl::PrettyDecoded),
                                       QUrl::FormattingOptions(QUrl::FullyEncoded),
                                       QUrl::FormattingOptions(QUrl::RemoveScheme | QUrl::RemoveUserInfo)}) {
                QString form = url.toString(options);
                if (form.startsWith(QLatin1String("//"))) form.remove(0, 2);
                if (title == form) return true;
            }
        }
        return false;
    }

    // Stops the page and lets the engine go: no signal of it reaches the delegate again.
    // The engine view (with its page) is deleted once the current event has returned,
    // since a delegate call may close the view from inside one of the page's signals;
    // it stays this view's child until then, so it ends with the view at the latest.
    void releasePage() {
        for (auto& handOff : handOffs_)
            if (handOff) handOff->deleteLater();
        handOffs_.clear();
        QObject::disconnect(page_, nullptr, engine_, nullptr);
        page_->triggerAction(QWebEnginePage::Stop);
        engine_->QWidget::hide();
        engine_->deleteLater();
        engine_ = nullptr;
        page_ = nullptr;
    }

    QWebEngineView* engine_ = nullptr;
    ViewPage* page_ = nullptr;  // owned by engine_ (its QObject child)
    WebViewDelegate* delegate_ = nullptr;
    QUrl pendingURL_;  // the main frame's address being loaded, until it commits or ends
    std::string lastURL_;  // mainFrameURL() once closed
    bool closed_ = false;
    std::vector<QPointer<HandOffPage>> handOffs_;
};

ViewPage::ViewPage(QWebEngineProfile* profile, QtWebView& view, QObject* parent)
    : QWebEnginePage(profile, parent), view_(view) {}

bool ViewPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    return view_.admitNavigation(url, type, isMainFrame);
}

QWebEnginePage* ViewPage::createWindow(WebWindowType) { return view_.newWindowPage(); }

bool HandOffPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    if (isMainFrame && !handedOn_) {
        handedOn_ = true;
        view_.loadFromNewWindow(this, url);
    }
    return false;
}

}  // namespace

WebView* makeQtWebView(Rect frame) { return new QtWebView(frame); }

bool processRunsAsRoot() { return ::geteuid() == 0 || ::getuid() == 0; }

std::string qtWebViewUnavailableReason(bool asRoot) {
    if (!asRoot) return {};
    if (std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr) return {};
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags && std::string(flags).find("--no-sandbox") != std::string::npos) return {};
    return "内置浏览器不支持以 root 用户运行，网页无法显示。请以普通用户身份运行本程序。";
}

}  // namespace platform::ui::web
