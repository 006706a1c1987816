// Wheel events to the table's scroll view five levels up.
#include "Brivano/classes/UI/Common/ZelScrollView.hpp"

#include <typeinfo>

namespace brivano {

namespace ui = platform::ui;

void ZelScrollView::scrollWheel(const ui::Event& e) {
    ui::View* ancestor = this;
    for (int level = 0; level < 5; ++level) {
        ancestor = ancestor->superview();
        if (!ancestor) return;
    }
    if (typeid(*ancestor) == typeid(ui::ScrollView)) ancestor->scrollWheel(e);
}

} // namespace brivano
