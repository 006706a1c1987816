// The sniffer panel stand-in (see ZelSnifferViewController.hpp).
#include "Brivano/classes/UI/Search/ZelSnifferViewController.hpp"

#include "ui/View.hpp"

namespace brivano {

namespace ui = platform::ui;

void ZelSnifferViewController::setCurrentURL(std::optional<std::string> url) {
    currentURL_ = std::move(url);
    if (currentURL_) currentURLs_.push_back(*currentURL_);
}

void ZelSnifferViewController::loadPageInfo() {
    pageInfoLoads_.push_back(mindEntity && mindEntity->name ? *mindEntity->name : std::string());
}

void ZelSnifferViewController::requestWebSnifferData() { sniffedURLs_.push_back(snifferURL.value_or("")); }

void ZelSnifferViewController::foldSnifferView() { ++foldCount_; }

void ZelSnifferViewController::loadView() {
    auto* v = new ui::View({0, 0, kWidth, 0});
    v->setObjectName(QStringLiteral("snifferView"));
    v->setWantsLayer(true);
    v->setBackgroundColor(ui::Color::white());
    v->setBorder(1, ui::Color::rgb255(230, 230, 230));
    setView(v);
}

void ZelSnifferViewController::placeIn(const ui::View& superview) {
    const ui::Rect b = superview.bounds();
    view()->setFrame({b.width - kWidth, 0, kWidth, b.height - kTopBarHeight});
}

}  // namespace brivano
