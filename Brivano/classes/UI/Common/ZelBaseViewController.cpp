// The 1008 x 624 layer-backed root view.
#include "Brivano/classes/UI/Common/ZelBaseViewController.hpp"

#include "ui/View.hpp"

namespace brivano {

void ZelBaseViewController::loadView() {
    auto* root = new platform::ui::View({0, 0, ContentWidth, ContentHeight});
    setView(root);
    root->setWantsLayer(true);
}

} // namespace brivano
