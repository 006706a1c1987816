// ZelScrollView: a scroll view that never scrolls its own content by the wheel; it
// hands wheel events to its fifth ancestor when that view is exactly a plain scroll
// view (a subclass does not count), which is the enclosing table's scroll view when
// this view sits directly in a table cell (cell, row view, table, clip view, scroll
// view). Otherwise the event is dropped.
// Threads: main thread only.
#pragma once

#include "ui/TableView.hpp"

namespace brivano {

class ZelScrollView : public platform::ui::ScrollView {
public:
    explicit ZelScrollView(platform::ui::Rect frame) : ScrollView(frame) {}
    void scrollWheel(const platform::ui::Event& e) override;
};

} // namespace brivano
