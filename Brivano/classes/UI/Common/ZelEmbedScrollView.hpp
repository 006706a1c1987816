// ZelEmbedScrollView: a scroll view with the platform's own wheel handling, for the
// lists embedded in the download screens.
// Threads: main thread only.
#pragma once

#include "ui/TableView.hpp"

namespace brivano {

class ZelEmbedScrollView : public platform::ui::ScrollView {
public:
    explicit ZelEmbedScrollView(platform::ui::Rect frame) : ScrollView(frame) {}
    void scrollWheel(const platform::ui::Event& e) override { ScrollView::scrollWheel(e); }
};

} // namespace brivano
