// The sniffer panel: its view tree, display states, folding, requests and replies.
#include "Brivano/classes/UI/Search/ZelSnifferViewController.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferLoadingView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferSoftResultView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferTopBar.hpp"
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelAddSuccessAlert.hpp"

#include "Corbelle/remote/HttpClient.hpp"

#include "ui/Animation.hpp"
#include "ui/Style.hpp"
#include "ui/View.hpp"

#include "base/LogLine.hpp"
#include "base/MainQueue.hpp"
#include "base/UserDefaults.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <string_view>
#include <chrono>
#include <cstdio>
#include <iostream>

namespace brivano {

namespace ui = platform::ui;

namespace {

// The width is not sizable: content keeps its width while folding narrows the panel, and the left
// margin gives way instead.
constexpr unsigned kSnifferContentMask = ui::ViewMinXMargin | ui::ViewMinYMargin | ui::ViewHeightSizable;
// requestFail compares the failure text with this exactly; a match is reported as a search with
// zero results.
constexpr const char* kEmptyReplyMessage = "资源为空";

// Turns fractional seconds into the clock's ticks; the cast cuts off what is finer than one tick.
platform::Clock::duration snifferSeconds(double seconds) {
    return std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(seconds));
}

// A content view of the panel: below the bar, growing with the panel, white.
void setUpContentView(ui::View* view, const char* name, bool hidden) {
    view->setObjectName(name);
    view->setWantsLayer(true);
    view->setAutoresizingMask(kSnifferContentMask);
    view->setBackgroundColor(ui::Color::white());
    view->setHidden(hidden);
}

// Each entry of a reply list as an object of its own, shared with the rows.
template <class T> std::vector<std::shared_ptr<T>> sharedEntries(const std::vector<T>& entries) {
    // Copies the entries, so a handler that later fills in links on a row's object does not alter
    // the reply. An empty list gives an empty vector.
    std::vector<std::shared_ptr<T>> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(std::make_shared<T>(e));
    return out;
}

} // namespace

// The page-sniff list's delegate: the list holds it weakly, the controller owns it and
// it forwards to the controller while that lives.
class ZelSnifferViewController::PageListDelegate : public ZelWebSnifferResultProtocol {
public:
    explicit PageListDelegate(ZelSnifferViewController* owner) : owner_(owner) {}
    void webSnifferDownloadButtonDidSelected(const ZelWebSnifferEntityRef& entity) override {
        owner_->webSnifferDownloadButtonDidSelected(entity);
    }

private:
    ZelSnifferViewController* owner_;
};

// Members are initialised in declaration order, so client_ and reporter_ must stay declared before
// services_, whose initialiser moves away the record they are read from. The client and the
// reporter are looked up once here; the task creation entry and the task list are looked up again
// at each use.
ZelSnifferViewController::ZelSnifferViewController(ZelSnifferServices services)
    : client_(services.searchClient ? &services.searchClient() : nullptr),
      reporter_(services.reporter ? &services.reporter() : nullptr), services_(std::move(services)),
      pageListDelegate_(std::make_shared<PageListDelegate>(this)) {}

ZelSnifferViewController::~ZelSnifferViewController() = default;

// ---- state ----------------------------------------------------------------------

void ZelSnifferViewController::setMindEntity(std::optional<corbelle::ZelSearchMindEntity> entity) {
    mindEntity_ = std::move(entity);
    // Only an entity flagged isLoadPage starts a request here. Any other is just stored, and later
    // requests and tasks take its name and rtype.
    if (mindEntity_ && mindEntity_->isLoadPage) loadPageInfo();
}

void ZelSnifferViewController::setSnifferURL(std::optional<std::string> url) {
    snifferURL_ = std::move(url);
    // A new address gets the full number of retries, whatever the previous one used up.
    snifferCount = 0;
    requestWebSnifferData();
}

// ---- views ----------------------------------------------------------------------

void ZelSnifferViewController::loadView() {
    // Docked to the right edge, from the bottom up. foldSnifferView computes the same height and
    // right edge for the unfolded panel, so the two formulas must change together.
    auto* panel = new ui::View({kContentWidth - kPanelWidth, 0, kPanelWidth, kContentHeight + 2 - kHeaderHeight});
    panel->setObjectName("snifferPanel");
    panel->setWantsLayer(true);
    panel->setBackgroundColor(ui::Color::white());
    // Must come before the accessors below: each calls view(), which would start loading again if
    // no view were set.
    setView(panel);

    // A blank button over the whole panel, beneath everything: clicks on the panel's
    // empty parts stop here instead of reaching the page below.
    auto* blank = new ZelBlueButton({0, 0, panel->frame().width, panel->frame().height});
    blank->setObjectName("blankButton");
    blank->setBackgroundColor(ui::Color::white());
    blank->setButtonTitle("  ", rgbColor51(), ui::Font::system(15));
    panel->addSubview(blank);

    // Each accessor builds its view here, and the order of adding is the stacking order. Building
    // them now also matters for contentFrame(), which reads the panel's width while it is still
    // unfolded.
    panel->addSubview(topView());
    panel->addSubview(loadingView());
    panel->addSubview(resultView());
    panel->addSubview(snifferWebView());
    panel->addSubview(appResultView());
    panel->setShadow(dropShadow());
}

const ui::Shadow& ZelSnifferViewController::dropShadow() {
    // Made once and kept, so that unfolding puts back the same shadow that loading set.
    if (!dropShadow_) dropShadow_ = ui::Shadow{ui::Color::named("grayColor"), {-2, 0}, 10};
    return *dropShadow_;
}

ui::Rect ZelSnifferViewController::contentFrame() {
    const ui::Rect f = view()->frame();
    // The area under the top bar: y grows upwards, so the bar sits at f.height - kHeaderHeight and
    // the content starts at 0. The frame is read at creation only; afterwards the autoresizing
    // mask follows the panel.
    return {0, 0, f.width, f.height - kHeaderHeight};
}

ZelSnifferTopBar* ZelSnifferViewController::topView() {
    ui::View* panel = view(); // may build the tree, and this bar with it
    // Tested only after view() has returned: loading builds the bar through a nested call, and a
    // test made before it would lead to a second bar.
    if (!topView_) {
        const ui::Rect f = panel->frame();
        auto* bar = new ZelSnifferTopBar({0, f.height - kHeaderHeight, f.width, kHeaderHeight}, reporter_);
        bar->setObjectName("topView");
        bar->setWantsLayer(true);
        bar->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMinYMargin);
        bar->retryAction = ui::weakly(this, [](ZelSnifferViewController& s) { s.retrySnifferClicked(); });
        bar->setBackgroundColor(rgbBlueColor());
        topView_ = bar;
    }
    return topView_;
}

ZelSnifferLoadingView* ZelSnifferViewController::loadingView() {
    // Called for its side effect: an unloaded tree is built here, which sets loadingView_ before
    // the test below. The other content accessors do the same.
    view();
    if (!loadingView_) {
        auto* loading = new ZelSnifferLoadingView(contentFrame());
        // The one content view that starts visible; the three lists stay hidden until a reply
        // fills them.
        setUpContentView(loading, "loadingView", false);
        loadingView_ = loading;
    }
    return loadingView_;
}

ZelSnifferViewController::MediaListView* ZelSnifferViewController::resultView() {
    view();
    if (!resultView_) {
        auto* list = new MediaListView(contentFrame());
        setUpContentView(list, "resultView", true);
        // The row's own shared entity arrives here, so what handleSearchMediaEntity writes into it
        // is written into the row's object.
        list->downloadAction = ui::weakly(this, [](ZelSnifferViewController& s, const ZelSearchMediaEntityRef& entity) {
            s.handleSearchMediaEntity(entity);
        });
        resultView_ = list;
    }
    return resultView_;
}

ZelSnifferViewController::PageListView* ZelSnifferViewController::snifferWebView() {
    view();
    if (!snifferWebView_) {
        auto* list = new PageListView(contentFrame());
        setUpContentView(list, "snifferWebView", true);
        list->delegate = pageListDelegate_;
        snifferWebView_ = list;
    }
    return snifferWebView_;
}

ZelSnifferSoftResultView* ZelSnifferViewController::appResultView() {
    view();
    if (!appResultView_) {
        auto* list = new ZelSnifferSoftResultView(contentFrame());
        setUpContentView(list, "appResultView", true);
        list->downloadAction = ui::weakly(this, [](ZelSnifferViewController& s, const ZelSoftEntityRef& entity) {
            s.handleSearchSoftEntity(entity);
        });
        appResultView_ = list;
    }
    return appResultView_;
}

// ---- display states -------------------------------------------------------------

void ZelSnifferViewController::showLoadingView(bool isFail) {
    // The four show methods share one rule: exactly one content view is visible afterwards. A new
    // content view has to be hidden in each of them.
    resultView()->setHidden(true);
    snifferWebView()->setHidden(true);
    appResultView()->setHidden(true);
    loadingView()->setHidden(false);
    topView()->updateState(isFail ? TopBarState::noResult : TopBarState::searching);
    // The flag tells whether the search is over, not whether it failed: false while searching,
    // true after a failure and also from the three result states.
    if (loadingAction) loadingAction(isFail);
    loadingView()->showLoadingIsFail(isFail);
}

void ZelSnifferViewController::showResultView() {
    loadingView()->setHidden(true);
    snifferWebView()->setHidden(true);
    appResultView()->setHidden(true);
    resultView()->setHidden(false);
    topView()->updateState(TopBarState::found);
    if (loadingAction) loadingAction(true);
}

void ZelSnifferViewController::showAppResultView() {
    loadingView()->setHidden(true);
    resultView()->setHidden(true);
    snifferWebView()->setHidden(true);
    appResultView()->setHidden(false);
    topView()->updateState(TopBarState::found);
    if (loadingAction) loadingAction(true);
}

void ZelSnifferViewController::showSnifferWebResultView(const corbelle::ZelWebSnifferResultEntity& result) {
    if (result.resources) snifferWebView()->setDataSoureArray(sharedEntries(*result.resources));
    else snifferWebView()->setDataSoureArray(std::nullopt);
    // The number is stored before updateState so that the bar has it when it changes to the found
    // state. The other two result paths also set the count first.
    if (result.resources) topView()->count = std::to_string(result.resources->size());
    topView()->updateState(TopBarState::found);
    snifferWebView()->setHidden(false);
    resultView()->setHidden(true);
    appResultView()->setHidden(true);
    if (loadingAction) loadingAction(true);
    loadingView()->setHidden(true);
}

void ZelSnifferViewController::foldSnifferView() {
    ui::View* panel = view();
    isFold_ = !isFold_;
    // The shadow goes before the panel starts to shrink, and comes back only when an unfolding has
    // ended.
    if (isFold_) panel->setShadow(std::nullopt);
    ui::View* superview = panel->superview();
    // Only the size is used. The content constants stand in while the panel has no superview.
    const ui::Rect bounds = superview ? superview->frame() : ui::Rect{0, 0, kContentWidth, kContentHeight};
    // x is bounds.width - w, so the right edge stays put: in a superview 1200 wide, folding ends
    // at x 1200 with width 0.
    const double w = isFold_ ? 0 : kPanelWidth;
    // Identifies this run to its end handler. Fold (1) and then unfold before it ends (2): the
    // handler holding 1 sees 2 and returns, the one holding 2 finds the panel unfolded and
    // restores the shadow.
    const unsigned generation = ++foldGeneration_;
    ui::animateFrame(panel, {bounds.width - w, 0, w, bounds.height + 2 - kHeaderHeight}, kFoldSeconds,
                     ui::weakly(this, [generation](ZelSnifferViewController& s) {
                         // An animation replaced by a later fold ends early: only the
                         // last one's end brings the shadow back, and only unfolded.
                         if (generation != s.foldGeneration_ || s.isFold_) return;
                         if (s.isViewLoaded()) s.view()->setShadow(s.dropShadow());
                     }));
}

// ---- requests -------------------------------------------------------------------

void ZelSnifferViewController::loadPageInfo() {
    // The searching state shows at once, while the request waits for the delay. requestData reads
    // the entity when the timer fires, so one replaced meanwhile is asked for in its newer form.
    showLoadingView(false);
    platform::mainQueue().after(snifferSeconds(kLoadDelaySeconds),
                                ui::weakly(this, [](ZelSnifferViewController& s) { s.requestData(); }));
}

void ZelSnifferViewController::requestData() {
    // Starting a page sniff clears isRequestPage, which turns a request still waiting in
    // loadPageInfo into a no-op.
    if (!isRequestPage || !mindEntity_) return;
    // Both are needed to ask; a suggestion without them asks nothing.
    if (!mindEntity_->code || !mindEntity_->name) return;
    const auto& rtype = mindEntity_->rtype;
    // A match anywhere in rtype is enough for the media search; an entity without an rtype goes to
    // the software search.
    if (rtype && rtype->find("media") != std::string::npos) requestMediaData(*mindEntity_->code, *mindEntity_->name);
    else requestSoftData(*mindEntity_->code, *mindEntity_->name);
}

void ZelSnifferViewController::requestMediaData(const std::string& id, const std::string& name) {
    if (!client_) return;
    // The client takes the name before the id, the reverse of this method's parameters. The weak
    // closures drop a reply that comes after the panel is gone.
    client_->requestMediaSourceInfo(
        name, id,
        ui::weakly(this, [](ZelSnifferViewController& s, const corbelle::ZelSearchMediaResultEntity& result) {
            s.reqestSuccessFinish(&result);
        }),
        ui::weakly(this, [](ZelSnifferViewController& s, const std::string& message) { s.requestFail(message); }));
}

void ZelSnifferViewController::requestSoftData(const std::string& id, const std::string& name) {
    if (!client_) return;
    // Name before id here too. A failure only switches the display to the failed state, with no
    // log line and no search statistic, unlike the media request.
    client_->requestSoftDetailMsg(
        name, id,
        ui::weakly(this, [](ZelSnifferViewController& s, const corbelle::ZelSearchAppResultEntity& result) {
            s.requestSoftSeccessFinish(result);
        }),
        ui::weakly(this, [](ZelSnifferViewController& s, const std::string&) { s.showLoadingView(true); }));
}

void ZelSnifferViewController::sendSearchReport(std::int64_t count) {
    if (!reporter_) return;
    // Missing name and keyword are sent as empty text. Only the media path reports: its list size
    // on success, 0 for the empty-reply message.
    const std::string name = mindEntity_ && mindEntity_->name ? *mindEntity_->name : std::string();
    reporter_->search(name, resourceFrom, count, keyword.value_or(""));
}

void ZelSnifferViewController::reqestSuccessFinish(const corbelle::ZelSearchMediaResultEntity* result) {
    // Without a list the display stays as it is. An empty list does count as an answer: it shows
    // the result view with count 0 and reports 0.
    if (!result || !result->medialist) return;
    const auto& sites = *result->medialist;
    resultView()->setDataSoureArray(sharedEntries(sites));
    topView()->count = std::to_string(sites.size());
    sendSearchReport(std::int64_t(sites.size()));
    showResultView();
}

std::string ZelSnifferViewController::failureLine(const std::string& message) {
    std::string line = "失败 ----- ";
    // Control characters become visible escapes so that a message from outside stays on one log
    // line: "a", newline, "b" is written as a\x0Ab. The backslash is escaped as well (\x5C), so an
    // escape in the output cannot be confused with the same characters in the message. Other bytes
    // from 0x80 up pass through, which keeps ordinary UTF-8 text readable.
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto c = static_cast<unsigned char>(message[i]);
        // C0 controls, DEL, and the C1 controls (U+0080..U+009F, "\xC2\x80".."\xC2\x9F").
        const bool c1 = c == 0xC2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(message[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c == '\\' || c1) {
            char buf[8];
            if (c1) {
                std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned char>(message[++i]));
            } else {
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
            }
            line += buf;
        } else {
            line += static_cast<char>(c);
        }
    }
    return line;
}

void ZelSnifferViewController::requestFail(const std::string& message) {
    std::cout << failureLine(message) << std::endl;
    showLoadingView(true);
    topView()->updateState(TopBarState::noResult);
    // Other failures send no statistic, so a broken connection is not counted as a search without
    // results.
    if (message == kEmptyReplyMessage) sendSearchReport(0);
}

void ZelSnifferViewController::requestSoftSeccessFinish(const corbelle::ZelSearchAppResultEntity& result) {
    // A reply without a list changes nothing on screen; an empty list shows the software view with
    // count 0.
    if (!result.softlist) return;
    topView()->count = std::to_string(result.softlist->size());
    appResultView()->setDataSoureArray(sharedEntries(*result.softlist));
    showAppResultView();
}

std::optional<std::string> ZelSnifferViewController::sniffableAddress(const std::string& url) {
    const std::size_t mark = url.find("://");
    if (mark == std::string::npos) return std::nullopt;
    std::string scheme = url.substr(0, mark);
    for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // The request carries what addressForLog makes of the address, not the raw text.
    return addressForLog(url);
}

void ZelSnifferViewController::requestWebSnifferData() {
    showLoadingView(false);
    // From here on the panel follows the page's address: a suggestion request still waiting for
    // its delay will find this false and stop.
    isRequestPage = false;
    if (!snifferURL_) return;
    const std::optional<std::string> address = sniffableAddress(*snifferURL_);
    if (!address) return;
    // The conditional makes a temporary optional, which the reference keeps alive to the end of
    // the method.
    const auto& rtype = mindEntity_ ? mindEntity_->rtype : std::nullopt;
    // Differs from requestData: here a missing rtype means media, and a present one must equal
    // "media" exactly.
    const corbelle::ZelRtype type = !rtype || *rtype == "media" ? corbelle::ZelRtype::Media : corbelle::ZelRtype::Soft;
    if (!client_) return;
    client_->requestWebSnifferResponse(
        *address, type,
        ui::weakly(this, [](ZelSnifferViewController& s, const corbelle::ZelWebSnifferResultEntity& result) {
            s.snifferCount = 0;
            s.showSnifferWebResultView(result);
        }),
        ui::weakly(this, [](ZelSnifferViewController& s, const std::string&) {
            // The first request and three retries: failures one to three find 0, 1 and 2 and
            // schedule another try, the fourth finds 3 and shows the failed state. The count is
            // cleared by a success, a new address or the retry button.
            if (s.snifferCount > 2) {
                s.showLoadingView(true);
                return;
            }
            // The retry runs the whole method again, so it uses the address and the entity set at
            // that time. It is held weakly and lapses with the panel.
            auto retry = ui::weakly(&s, [](ZelSnifferViewController& again) { again.requestWebSnifferData(); });
            platform::mainQueue().after(snifferSeconds(kRetryDelaySeconds), std::move(retry));
            ++s.snifferCount;
        }));
}

void ZelSnifferViewController::retrySnifferClicked() {
    // An earlier page sniff cleared this, and requestData would return at once without it.
    isRequestPage = true;
    // On a web search page the stored suggestion is asked for again; on other pages the page
    // itself is sniffed again, with a fresh set of retries.
    if (currentURL.find(webSearchMarker()) != std::string::npos) {
        loadPageInfo();
        return;
    }
    snifferCount = 0;
    requestWebSnifferData();
}

// ---- chosen sources -------------------------------------------------------------

namespace {

using MediaRef = ZelSearchMediaEntityRef;

// Treats absent and empty text alike. Use it where an empty string must not pass for a value.
bool presentText(const std::optional<std::string>& text) { return text && !text->empty(); }

bool isHex40(const std::string& text) {
    return text.size() == 40 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool sameTaskHash(const std::string& a, const std::string& b) {
    // Letter case is ignored only between two 40-digit hex hashes, where it carries no meaning;
    // for other ids "Ab1" and "ab1" are different tasks. The length test in isHex40 also makes the
    // three-iterator std::equal valid.
    if (isHex40(a) && isHex40(b))
        return std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        });
    return a == b;
}

std::string lowered(std::string text) {
    // The cast is required: std::tolower is undefined for a negative char, which bytes of UTF-8
    // text can be.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The scheme of an address, lower-cased; "" when it has none.
std::string schemeOf(const std::string& url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    const std::string scheme = url.substr(0, colon);
    const bool plain = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    return plain ? lowered(scheme) : std::string();
}

// An address of the scheme(s) with a host ("scheme://host...").
bool isAddressOf(const std::optional<std::string>& url, std::initializer_list<const char*> schemes) {
    if (!url) return false;
    const std::string scheme = schemeOf(*url);
    // A non-empty scheme means the colon is at index scheme.size(), so compare starts inside the
    // string. "http:x" fails here for lack of the slashes.
    if (scheme.empty() || url->compare(scheme.size(), 3, "://") != 0) return false;
    const std::size_t start = scheme.size() + 3;
    if (start >= url->size() || std::strchr("/?#", (*url)[start])) return false;
    return std::any_of(schemes.begin(), schemes.end(), [&](const char* s) { return scheme == s; });
}

// A "magnet:?" link whose "xt" names a 40-hex-digit BitTorrent info-hash.
bool isMagnetLink(const std::optional<std::string>& url) {
    if (!url || url->compare(0, 8, "magnet:?") != 0) return false;
    std::size_t at = 8;
    // The bound includes size() so that an empty last pair is still read legally; end + 1 then
    // passes it and ends the loop. In "magnet:?dn=a&xt=urn:btih:..." the first pair fails and the
    // second is tested.
    while (at <= url->size()) {
        std::size_t end = url->find('&', at);
        if (end == std::string::npos) end = url->size();
        const std::string pair = url->substr(at, end - at);
        constexpr std::string_view kTopic = "xt=urn:btih:";
        // The length must be 12 + 40 = 52, so a longer or shorter hash is refused. The prefix may
        // be in any letter case, and xt may stand at any place among the parameters.
        if (pair.size() == kTopic.size() + 40 && lowered(pair.substr(0, kTopic.size())) == kTopic &&
            isHex40(pair.substr(kTopic.size())))
            return true;
        at = end + 1;
    }
    return false;
}

// A decimal number "digits[.digits]" times 10^scale, cut to an integer; none when the
// text is not one or the result does not fit.
std::optional<std::int64_t> scaledDecimal(const std::string& text, int scale) {
    const std::size_t dot = text.find('.');
    // Without a dot, substr(0, npos) takes the whole text.
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    auto digits = [](const std::string& t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The digit test accepts empty text, so "" and "." have to be refused here. ".5" and "5." are
    // valid.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    // Also refuses signs, spaces and a second dot, which would end up in the fraction.
    if (!digits(whole) || !digits(fraction)) return std::nullopt;
    // Works on digits instead of floating point, so no rounding creeps in. With scale 6, "1.5"
    // becomes "1" + "5" + "00000", that is 1500000, and "1.23456789" is cut to 1234567.
    std::string all = whole + fraction.substr(0, std::min<std::size_t>(fraction.size(), std::size_t(scale)));
    all.append(std::size_t(scale) - std::min<std::size_t>(fraction.size(), std::size_t(scale)), '0');
    std::int64_t value = 0;
    for (char c : all) {
        const int d = c - '0';
        // Tested before multiplying, because signed overflow is undefined: value * 10 + d fits
        // exactly when value is at most (max - d) / 10.
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::optional<std::int64_t> decimalInteger(const std::string& text) {
    // The dot is refused here because scaledDecimal with scale 0 would accept "12.7" and cut it to
    // 12.
    if (text.empty() || text.find('.') != std::string::npos) return std::nullopt;
    return scaledDecimal(text, 0);
}

// A new media entity for a page-sniffed resource (its own address as the task's).
MediaRef mediaOfPageResource(const corbelle::ZelWebSnifferEntity& web) {
    auto media = std::make_shared<corbelle::ZelSearchMediaEntity>();
    media->referurl = web.referurl;
    media->infohash = web.infohash;
    // Both addresses are the resource's own, so newTaskEntity gets the same link for a magnet,
    // which it reads from referurl, and for other types, which it reads from cacheurl.
    media->cacheurl = web.referurl;
    media->type = web.type;
    media->name = web.name;
    // Empty but present, which is enough for the presence test in resClickReport.
    media->siteName = std::string();
    return media;
}

} // namespace

std::optional<std::int64_t> ZelSnifferViewController::softSizeBytes(const std::string& size) {
    // Finds how many unit letters to cut off. "1.5GB" loses two and "1.5" at scale 9 is
    // 1500000000; "700M" loses one and "700" at scale 6 is 700000000. The units are decimal, not
    // powers of 1024.
    const bool twoLetters = size.find("mb") != std::string::npos || size.find("MB") != std::string::npos ||
                            size.find("GB") != std::string::npos || size.find("gb") != std::string::npos;
    const std::size_t drop = twoLetters ? 2 : 1;
    // Keeps the subtraction below from wrapping around on an empty text.
    if (size.size() < drop) return std::nullopt;
    const bool mega = size.find_first_of("mM") != std::string::npos;
    return scaledDecimal(size.substr(0, size.size() - drop), mega ? 6 : 9);
}

std::string ZelSnifferViewController::fallbackTorrentAddress(const std::string& magnetLink) {
    // Read at each call, so a changed setting counts from the next failure on; the default applies
    // when no host is stored.
    const std::string host = platform::UserDefaults::standard()
                                 .string(kMagnetTorrentHostKey)
                                 .value_or(kDefaultMagnetTorrentHost);
    // The link has "?", "&" and "=" of its own; unencoded, its later parameters would be read as
    // parameters of this address.
    return "http://" + host + "/dw?magnet=" + corbelle::HttpClient::percentEncode(magnetLink);
}

bool ZelSnifferViewController::hasUsableLinks(const ZelTaskEntity& task) {
    // The type is compared in any letter case. Types without a rule below, an absent one included,
    // pass; openDialog decides what happens to them.
    const std::string type = lowered(task.type().value_or(""));
    if (type == "http") return isAddressOf(task.cacheurl(), {"http", "https"});
    if (type == "ftp") return isAddressOf(task.cacheurl(), {"ftp"});
    if (type == "bt") return isAddressOf(task.cacheurl(), {"http", "https"}); // the torrent file
    if (type == "magnet") {
        const auto backup = task.backup_url();
        // The backup is the torrent's address, so it must be http or https. No backup, or one
        // equal to the link itself, is accepted too, since the magnet link alone can name the
        // task.
        const bool backupUsable = !backup || *backup == task.cacheurl() || isAddressOf(backup, {"http", "https"});
        return isMagnetLink(task.cacheurl()) && backupUsable;
    }
    return true;
}

bool ZelSnifferViewController::hasTaskIdentity(const ZelTaskEntity& task) {
    // Absent and empty differ here: a "bt" source with no hash passes, one with an empty hash does
    // not, and an "http" source needs a real one.
    const auto hash = task.infoHash();
    if (hash && !hash->empty()) return true;
    const std::string type = lowered(task.type().value_or(""));
    // A task of the file panel keeps the source's hash, and the engine takes none
    // without one; a torrent or magnet without one gets it from its torrent in the wait
    // dialog, but not with an empty one. Other types open no dialog.
    if (type == "http" || type == "ftp" || type == "zel") return false;
    if (type == "bt" || type == "magnet") return !hash;
    return true;
}

ZelCreateTaskCommon* ZelSnifferViewController::creationEntry() {
    // Null when the record has no entry, so callers test the result before using it.
    return services_.taskCreation ? &services_.taskCreation() : nullptr;
}

void ZelSnifferViewController::handleSearchMediaEntity(const ZelSearchMediaEntityRef& entity) {
    if (!entity) return;
    // Only a magnet source may need its torrent's address looked up first; others already carry
    // their links.
    if (entity->type != std::optional<std::string>("magnet")) {
        createTask(entity);
        return;
    }
    if (presentText(entity->cacheurl)) {
        // newTaskEntity takes a magnet's link from referurl, so the cache address is passed on as
        // the backup, where a torrent address belongs.
        entity->backup_url = entity->cacheurl;
        createTask(entity);
        return;
    }
    if (!entity->infohash || !client_) return;
    // The closures share ownership of the entity, so it outlives the wait even if the list drops
    // its rows. Success and failure both go on to a task: the reply brings the addresses, a
    // failure falls back to one built from the link.
    client_->requestBtCacheAddress(
        *entity->infohash,
        ui::weakly(this, [entity](ZelSnifferViewController& s, const corbelle::ZelBTAddressEntity& reply) {
            entity->cacheurl = reply.referurl;
            entity->backup_url = reply.cachurl;
            s.createTaskLater(entity);
        }),
        ui::weakly(this, [entity](ZelSnifferViewController& s, const std::string&) {
            s.requestBtFail(nullptr, entity);
        }));
}

void ZelSnifferViewController::handleSearchSoftEntity(const ZelSoftEntityRef& entity) {
    if (!entity) return;
    auto media = std::make_shared<corbelle::ZelSearchMediaEntity>();
    media->name = entity->name;
    media->siteName = entity->siteName;
    media->referurl = entity->refer_url;
    // The software id serves as the task's hash. Unless it has the form of a 40-digit hex hash,
    // the lookup among existing tasks compares it exactly, letter case included.
    media->infohash = entity->id;
    media->type = entity->type;
    media->cacheurl = entity->download_url;
    // Converted to plain bytes because newTaskEntity reads whole numbers only: "1.5GB" is passed
    // on as "1500000000". A size that cannot be read stays unset.
    if (entity->size)
        if (const auto bytes = softSizeBytes(*entity->size)) media->size = std::to_string(*bytes);
    createTask(media);
}

void ZelSnifferViewController::webSnifferDownloadButtonDidSelected(const ZelWebSnifferEntityRef& entity) {
    requestBtAddress(entity);
}

void ZelSnifferViewController::requestBtAddress(const ZelWebSnifferEntityRef& entity) {
    if (!entity) return;
    // Compared exactly, so "magnet", "http" and "bt" are handled in lower case; another or missing
    // type does nothing.
    const std::string type = entity->type.value_or("");
    if (type == "magnet") {
        if (!entity->infohash || !client_) return;
        client_->requestBtCacheAddress(
            *entity->infohash,
            ui::weakly(this, [entity](ZelSnifferViewController& s, const corbelle::ZelBTAddressEntity& reply) {
                // A new object for each reply, so the page list's own entity stays unchanged.
                auto media = mediaOfPageResource(*entity);
                media->backup_url = reply.cachurl;
                s.createTaskLater(media);
            }),
            ui::weakly(this, [entity](ZelSnifferViewController& s, const std::string&) {
                s.requestBtFail(entity, nullptr);
            }));
    } else if (type == "http") {
        createTask(mediaOfPageResource(*entity));
    } else if (type == "bt") {
        // A link to a torrent file: the wait dialog fetches it; no duplicate test.
        auto task = std::make_shared<ZelTaskEntity>();
        task->setReferurl(entity->referurl);
        task->setName(std::string());
        task->setRtype(std::string("media"));
        // This branch does not go through createTask, so it has to make the address check itself.
        if (!isAddressOf(task->referurl(), {"http", "https"})) {
            platform::logLine("sniffer", "unusable link",
                              "a \"bt\" resource's address is not http or https; no task: " +
                                  addressForLog(task->referurl().value_or("")));
            return;
        }
        ZelCreateTaskCommon* creation = creationEntry();
        if (!creation) return;
        // Set before the dialog opens, so that the statistics texts and the success callback are
        // in place for this task.
        creation->setReportParams("", "", presentText(keyword) ? keyword : std::string(),
                                  ui::weakly(this, [](ZelSnifferViewController& s) { s.showAddSuccessAlert(); }));
        creation->createTaskAlert(task);
    }
}

void ZelSnifferViewController::requestBtFail(const ZelWebSnifferEntityRef& web, const ZelSearchMediaEntityRef& media) {
    // Callers pass one of the two and null for the other. Without a referurl there is no link to
    // build an address from, and nothing is made.
    if (web) {
        if (!web->referurl) return;
        auto made = mediaOfPageResource(*web);
        made->backup_url = fallbackTorrentAddress(*web->referurl);
        createTaskLater(made);
    } else if (media) {
        if (!media->referurl) return;
        // Written into the caller's shared object. The http address made here meets the backup
        // rule in hasUsableLinks.
        media->backup_url = fallbackTorrentAddress(*media->referurl);
        createTaskLater(media);
    }
}

void ZelSnifferViewController::createTaskLater(const ZelSearchMediaEntityRef& entity) {
    // The timer shares ownership of the entity until it fires, and does nothing if the panel has
    // gone by then.
    platform::mainQueue().after(snifferSeconds(kBtAddressDelaySeconds),
                                ui::weakly(this, [entity](ZelSnifferViewController& s) { s.createTask(entity); }));
}

void ZelSnifferViewController::createTask(const ZelSearchMediaEntityRef& entity) {
    if (!entity) return;
    // The source's own links are checked, as a new task would carry them (a known task
    // that it matches keeps its stored ones).
    const std::shared_ptr<ZelTaskEntity> fresh = newTaskEntity(*entity);
    // An unusable link is only logged, while the missing hash below is also answered with an
    // alert. Both checks come before the keyword, the report parameters or a known task are
    // touched.
    if (!hasUsableLinks(*fresh)) {
        platform::logLine("sniffer", "unusable link",
                          "a \"" + lowered(fresh->type().value_or("")) +
                              "\" source's address does not fit its type; no task: " +
                              addressForLog(fresh->cacheurl().value_or("")));
        return;
    }
    if (!hasTaskIdentity(*fresh)) {
        platform::logLine("sniffer", "no info-hash",
                          "a \"" + lowered(fresh->type().value_or("")) +
                              "\" source has no info-hash, which the engine needs to take it; no task: " +
                              addressForLog(fresh->cacheurl().value_or("")));
        // The click is answered on screen: the task cannot be made.
        if (ZelCreateTaskCommon* creation = creationEntry()) creation->createFailAlert();
        return;
    }
    // Must run before setReportParams: it may fill in the keyword that is passed there.
    resClickReport(*entity);
    // Built separately from `fresh`, because a task already in the list takes its place when the
    // hash matches.
    const std::shared_ptr<ZelTaskEntity> task = createTaskEntity(*entity);
    const std::string mname = mindEntity_ && mindEntity_->name ? *mindEntity_->name : std::string();
    ZelCreateTaskCommon* creation = creationEntry();
    if (!creation) return;
    creation->setReportParams(entity->siteName.value_or(""), mname, keyword,
                              ui::weakly(this, [](ZelSnifferViewController& s) { s.showAddSuccessAlert(); }));
    openDialog(task);
}

void ZelSnifferViewController::openDialog(const std::shared_ptr<ZelTaskEntity>& task) {
    const std::string type = lowered(task->type().value_or(""));
    const bool waits = type == "bt" || type == "magnet";
    const bool panel = type == "http" || type == "ftp" || type == "zel";
    ZelCreateTaskCommon* creation = creationEntry();
    // Torrents and magnets go to the wait dialog, http, ftp and zel to the file panel; other types
    // end here without a dialog.
    if ((!waits && !panel) || !creation) return;
    if (waits) creation->createTaskAlert(task);
    else creation->createTaskPanel(task, std::nullopt);
}

void ZelSnifferViewController::resClickReport(const corbelle::ZelSearchMediaEntity& entity) {
    // Sends nothing itself. When the source has these four fields and no keyword is set, the
    // suggestion's name becomes the keyword, and it then stays for later reports and tasks until
    // something replaces it.
    if (!entity.siteName || !entity.name || !entity.infohash || !entity.type) return;
    if (!mindEntity_ || !mindEntity_->name || keyword) return;
    keyword = mindEntity_->name;
}

std::shared_ptr<ZelTaskEntity> ZelSnifferViewController::createTaskEntity(const corbelle::ZelSearchMediaEntity& entity) {
    if (entity.infohash) {
        if (auto known = isContainThisTaskInAllTask(*entity.infohash)) {
            // This is the list's own object, not a copy: it keeps its stored links and hash, and
            // the flag marks it as being built again.
            known->setReBuildTask(true);
            return known;
        }
    }
    return newTaskEntity(entity);
}

std::shared_ptr<ZelTaskEntity> ZelSnifferViewController::newTaskEntity(const corbelle::ZelSearchMediaEntity& entity) const {
    auto task = std::make_shared<ZelTaskEntity>();
    task->setInfoHash(entity.infohash);
    task->setType(entity.type);
    task->setRtype(mindEntity_ ? mindEntity_->rtype : std::nullopt);
    // For a magnet the link itself is in referurl, and the task carries it as cacheurl, where
    // hasUsableLinks expects it; the torrent address goes into the backup below.
    task->setCacheurl(entity.type == std::optional<std::string>("magnet") ? entity.referurl : entity.cacheurl);
    task->setReferurl(entity.referurl);
    // Without a backup of its own the source's cacheurl is used, so for types other than magnet
    // both links are then the same.
    task->setBackup_url(entity.backup_url ? entity.backup_url : entity.cacheurl);
    task->setCode(entity.code);
    task->setName(entity.name);
    // Only a whole number of bytes is taken; a text such as "1.5GB" leaves the size unset.
    if (entity.size)
        if (const auto bytes = decimalInteger(*entity.size)) task->setSize(*bytes);
    return task;
}

std::shared_ptr<ZelTaskEntity> ZelSnifferViewController::isContainThisTaskInAllTask(const std::string& infoHash) {
    if (!services_.taskList) return nullptr;
    ZelTaskManager& manager = services_.taskList();
    // The list's own lookup finds the first task whose key equals this one but for
    // letter case: for a 40-hex-digit hash that is the answer; another id must match
    // exactly, so a case-only match sends the walk on through the list.
    const TaskPtr first = manager.findTaskWithHashId(infoHash);
    // No key matches even with letter case ignored, so walking the list could not find one either.
    if (!first) return nullptr;
    if (const auto hash = first->infoHash(); hash && sameTaskHash(*hash, infoHash)) return first;
    // Example: the list has "Ab1" before "ab1" and "ab1" is wanted. The lookup returns "Ab1", the
    // exact test fails, and this walk goes on to find "ab1".
    for (const auto& task : manager.allTasks()) {
        const auto hash = task->infoHash();
        if (hash && sameTaskHash(*hash, infoHash)) return task;
    }
    return nullptr;
}

void ZelSnifferViewController::showAddSuccessAlert() {
    // The creation entry may call back late; without this test view() could build the whole panel
    // just to show the alert.
    if (!isViewLoaded()) return;
    ZelAddSuccessAlert::showInOwnerView(*view());
}

} // namespace brivano
