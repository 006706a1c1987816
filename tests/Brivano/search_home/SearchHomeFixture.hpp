// The search home tests' fixture: the application's screens on the virtual clock with the
// search stand-in (SearchBoxFixture), the home being the main screen's search tab, hot-word
// replies scripted before the screens start, nginx serving poster PNGs where a test asks
// for them, and the reachability probe host of the test's choice. Tests of the
// reachability run in a private network namespace whose dummy link (192.0.2.1/24)
// carries the probe host; their parent process only starts the child.
#pragma once

#include "PosterServer.hpp"
#include "SearchBoxFixture.hpp"

#include "Brivano/classes/UI/Search/ZelSearchHistoryHelper.hpp"
#include "Brivano/classes/UI/Search/ZelSearchViewController.hpp"
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include "Corbelle/remote/ZelCustomeSerialize.hpp"

#include "support/NetNamespaceChild.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace brivano_test {

inline constexpr const char* kHotwordPath = "/v2/btsync/hotword";
// An address on the namespace's dummy link: reachable exactly while the link is up.
inline constexpr const char* kProbeOnDummyLink = "192.0.2.7";

struct HotWord {
    std::string hotword;
    std::string poster;  // "" : an empty poster member
    std::optional<std::string> id = "1";
    std::optional<std::string> code;  // none: "c" + hotword
};

// A hot-word reply: media entries in order (retcode "200" unless given).
inline std::string hotwordBody(const std::vector<HotWord>& words, const std::string& retcode = "200") {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& w : words) {
        Poco::JSON::Object::Ptr o = new Poco::JSON::Object;
        if (w.id) o->set("id", *w.id);
        o->set("code", w.code.value_or("c" + w.hotword));
        o->set("hotword", w.hotword);
        o->set("rtype", "media");
        o->set("poster", w.poster);
        list->add(o);
    }
    Poco::JSON::Object top;
    top.set("retcode", retcode);
    top.set("retmsg", retcode == "200" ? "ok" : "busy");
    top.set("count", std::to_string(words.size()));
    top.set("words", list);
    return corbelle::printJson(corbelle::Json(top));
}

inline corbelle::ZelSearchHotResultEntity hotReply(const std::vector<HotWord>& words) {
    auto parsed = corbelle::readJson(hotwordBody(words));
    return corbelle::ZelSearchHotResultEntity::initWithJson(std::get<corbelle::Json>(parsed));
}

// n hot words named prefix + index, without posters.
inline std::vector<HotWord> hotWords(int n, const std::string& prefix = "h") {
    std::vector<HotWord> out;
    for (int i = 0; i < n; ++i) out.push_back({prefix + std::to_string(i), "", "1", std::nullopt});
    return out;
}

// The names a poster row shows, in poster order.
inline std::vector<std::string> shownNames(brivano::ZelSearchHotCellView* row) {
    std::vector<std::string> out;
    for (auto* poster : row->posterViewArray()) out.push_back(poster->nameLabel()->stringValue());
    return out;
}

inline std::vector<std::string> names(const std::string& prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

class SearchHomeFixture : public SearchBoxFixture {
protected:
    // Chosen by a test's fixture before SetUp.
    bool inNamespace = false;      // the test runs in a private network namespace
    bool linkUpAtStart = true;     // (namespace) the dummy link is up when the screens start
    int posterCount = 0;           // nginx serves p0.png ...; hot word i shows p<i>.png
    std::string probeHost;         // "" : the default, never reachable
    std::vector<HotWord> hotList;  // the hot-word service's list (empty: no script)

    void SetUp() override {
        if (inNamespace && !support::inNetNamespaceChild()) return;  // the parent starts the child only
        if (inNamespace && !linkUpAtStart) ASSERT_EQ(link("down"), 0);
        if (posterCount > 0) posters = std::make_unique<PosterServer>(posterCount);
        for (std::size_t i = 0; posters && i < hotList.size() && int(i) < posterCount; ++i)
            hotList[i].poster = posters->url(int(i));
        auto& defaults = platform::UserDefaults::standard();
        if (!probeHost.empty())
            defaults.set(corbelle::ZelCustomeSerialize::kPublicProbeHostKey, platform::JsonValue(probeHost));
        defaults.set(brivano::kWebSearchHostKey, platform::JsonValue("http://127.0.0.1:8"));
        defaults.synchronize();
        if (!hotList.empty()) standIn().script(kHotwordPath, {{hotwordBody(hotList), 200, 0, 0}});
        // Cases of a suite may share a process: each starts without stored searches.
        brivano::ZelSearchHistoryHelper::shareInstance().deleteAllHistoryInfo();
        SearchBoxFixture::SetUp();
    }

    // Sets the namespace's dummy link "up" or "down"; the command's exit status.
    static int link(const std::string& state) {
        return std::system(("ip link set " + std::string(support::kDummyInterface) + " " + state).c_str());
    }

    ZelMainViewController& mainScreen() { return *mainWindow().mainViewController; }
    brivano::ZelSearchViewController& home() {
        return *dynamic_cast<brivano::ZelSearchViewController*>(mainScreen().searchVC.get());
    }
    std::size_t hotRequests() const {
        std::size_t n = 0;
        for (const auto& r : standIn().records())
            if (r.path == kHotwordPath) ++n;
        return n;
    }
    // The stored history's names, newest first.
    static std::vector<std::string> storedNames() {
        auto& store = brivano::ZelSearchHistoryHelper::shareInstance();
        store.fetchHistoryInfoInLocal();
        std::vector<std::string> out;
        for (const auto& e : store.getHistoryInfoModel()) out.push_back(e.name.value_or("?"));
        return out;
    }

    // Whether the window shows poster i's four quadrants over the poster's picture.
    bool showsPoster(platform::ui::Window& window, brivano::ZelHotPosterView* poster, int i) {
        const QImage shot = AppFixture::shot(window);
        const auto r = poster->posterImgView()->convertRect(poster->posterImgView()->bounds(), nullptr);
        const double top = window.contentView()->frame().height - (r.y + r.height);
        const QColor expected[4] = {entryColor(i), QColor(0, 200, 0), QColor(0, 0, 220), QColor(230, 230, 0)};
        int k = 0;
        for (double fy : {0.25, 0.75})
            for (double fx : {0.25, 0.75})
                if (!near(shot.pixelColor(int(r.x + r.width * fx), int(top + r.height * fy)), expected[k++])) return false;
        return true;
    }
    static bool placeholderShown(brivano::ZelHotPosterView* poster) {
        return poster->posterImgView()->image().pixels() ==
               platform::ui::Image::named(brivano::ZelHotPosterView::kPlaceholder).pixels();
    }

    std::unique_ptr<PosterServer> posters;
};

}  // namespace brivano_test
