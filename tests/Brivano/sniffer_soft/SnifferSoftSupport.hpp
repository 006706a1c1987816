// What the software list tests share: software entities made from reply entries (the
// service's keys, "sitename" for the site) and a look for drawn text in a screenshot.
#pragma once

#include "Brivano/classes/UI/Search/Cells/ZelSnifferSoftCellView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferSoftDetailView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferSoftResultView.hpp"

#include "AppFixture.hpp"
#include "HostWindow.hpp"

#include "ui/Window.hpp"

#include <QImage>
#include <QRect>

#include <memory>

namespace brivano::testing {

// One software source as the search service's reply entry gives it.
inline ZelSoftEntityRef softEntity(const corbelle::TextMap& entry) {
    return std::make_shared<corbelle::ZelSearchAppEntity>(corbelle::ZelSearchAppEntity::initWithJson(entry));
}

// Whether any pixel of `area` (top-left origin) is other than white.
inline bool inkIn(const QImage& image, const QRect& area) {
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 250 || c.green() < 250 || c.blue() < 250) return true;
        }
    return false;
}

} // namespace brivano::testing
