// ZelBaseTextField: a text field whose text is centred vertically and that never draws
// a background, whatever it is told (drawsBackground always answers false). The
// platform keeps these two settings in the field's cell (ZelTextFieldCell); here the
// field holds them itself.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"

namespace brivano {

class ZelBaseTextField : public platform::ui::TextField {
public:
    explicit ZelBaseTextField(platform::ui::Rect frame);
    bool drawsBackground() const override { return false; }
};

} // namespace brivano
