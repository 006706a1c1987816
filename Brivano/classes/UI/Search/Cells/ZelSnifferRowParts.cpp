// The sniffer rows' shared label and separator line.
#include "Brivano/classes/UI/Search/Cells/ZelSnifferRowParts.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include <QString>

namespace brivano {

namespace ui = platform::ui;

// The label is returned without a superview; the caller adds it and keeps the pointer. The name is
// read as Latin-1, so it should hold plain ASCII.
ZelLabel* makeSnifferRowLabel(ui::Rect frame, const char* name, double fontSize, ui::Color color) {
    auto* label = new ZelLabel(frame);
    label->setObjectName(QString::fromLatin1(name));
    label->setBackgroundColor(ui::Color::clear());
    label->setFont(ui::Font::system(fontSize));
    label->setTextColor(color);
    label->setAlignment(ui::TextAlignment::Left);
    return label;
}

ui::View* makeSnifferLineView(double width) {
    // The line gets its width once, from the argument, and has no autoresizing mask set here.
    auto* line = new ui::View({0, 0, width, 0.5});
    line->setObjectName(QStringLiteral("lineView"));
    line->setWantsLayer(true);
    line->setBackgroundColor(rgbColor(207, 236, 235));
    return line;
}

}  // namespace brivano
