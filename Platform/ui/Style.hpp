// Colours, fonts and named images as the screens ask for them: colours from 0-1
// components or by a system name, fonts by name and size with fallbacks (the screens'
// Chinese texts need a CJK face), and images by asset name or decoded from bytes.
// Main thread only (images and fonts are Qt GUI objects).
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;

    static Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    // Components in 0-255, alpha in 0-1: the screens' usual form.
    static Color rgb255(double r, double g, double b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
    static Color clear() { return {0, 0, 0, 0}; }
    static Color white() { return {1, 1, 1, 1}; }
    static Color black() { return {0, 0, 0, 1}; }
    // A system colour by its platform name ("clearColor", "whiteColor", "labelColor",
    // "controlBackgroundColor", ...). Unknown names give the fallback.
    static Color named(const std::string& name, Color fallback = black());

    QColor toQColor() const;
    bool operator==(const Color&) const = default;
};

// Fonts by family name and point size. A family that is not installed falls back to
// the UI face (DejaVu Sans) with WenQuanYi Micro Hei behind it for CJK text. One point
// is one pixel; Qt draws text at whole pixel sizes, so a fractional size takes the
// nearest whole one (12.5 draws as 13).
class Font {
public:
    static QFont system(double size, bool bold = false);
    static QFont named(const std::string& family, double size);
    // Whether a family by that name is installed.
    static bool hasFamily(const std::string& family);
};

// An image: pixels plus its size in points (an "@2x" file has twice the pixels).
class Image {
public:
    Image() = default;
    explicit Image(QImage pixels, double scale = 1);

    bool isNull() const { return pixels_.isNull(); }
    double width() const { return pixels_.width() / scale_; }
    double height() const { return pixels_.height() / scale_; }
    const QImage& pixels() const { return pixels_; }

    // The image asset with this name: looked up in the registered folders as
    // "<name>@2x.png", "<name>.png", "<name>" (first found wins); cached. Null when
    // no folder holds it.
    static Image named(const std::string& name);
    // Decodes PNG, JPEG, GIF, BMP or SVG bytes (for example an icon fetched from a
    // server). Null when the bytes are no image; never throws.
    static Image fromData(const std::vector<std::uint8_t>& bytes);
    static Image fromFile(const std::string& path);
    // An opaque box of one colour, `width` x `height` points (rounded up to pixels).
    static Image filled(double width, double height, Color color);
    // Folders searched by named(), in order.
    static void setSearchPaths(std::vector<std::string> folders);
    // Registers an image under a name in place of a file (the application's image table,
    // generated images).
    static void registerNamed(const std::string& name, Image image);
    // Asked once for a name that nothing registered and no folder holds; its answer
    // (which may be null) is cached as that name's image. None: null.
    static void setMissingImageHandler(std::function<Image(const std::string& name)> handler);

private:
    QImage pixels_;
    double scale_ = 1;
};

} // namespace platform::ui
