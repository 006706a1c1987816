// Family, trait and weight lookups over the named fonts of Style.hpp.
#include "ui/FontFamily.hpp"

#include "ui/Style.hpp"

#include <algorithm>

namespace platform::ui {

QFont::Weight weightForScale(int weight) {
    // The platform's scale: 5 regular (book), 9 bold; the steps between and beyond
    // follow Qt's nine named weights.
    static const QFont::Weight table[16] = {
        QFont::Thin,     QFont::Thin,      QFont::ExtraLight, QFont::Light,     QFont::Normal, QFont::Normal,
        QFont::Medium,   QFont::DemiBold,  QFont::DemiBold,   QFont::Bold,      QFont::Bold,   QFont::ExtraBold,
        QFont::ExtraBold, QFont::Black,    QFont::Black,      QFont::Black,
    };
    return table[std::clamp(weight, 0, 15)];
}

QFont fontWithFamily(const std::string& family, unsigned traits, int weight, double size) {
    // Font::named keeps the installed family, or gives the UI face with the CJK face
    // behind it; either way the size is set the one way the screens' fonts set it.
    QFont font = Font::named(family, size);
    QFont::Weight w = weightForScale(weight);
    if ((traits & FontBoldTrait) && w < QFont::Bold) w = QFont::Bold;
    if ((traits & FontUnboldTrait) && w > QFont::Normal) w = QFont::Normal;
    font.setWeight(w);
    if (traits & FontItalicTrait) font.setItalic(true);
    if (traits & FontUnitalicTrait) font.setItalic(false);
    return font;
}

} // namespace platform::ui
