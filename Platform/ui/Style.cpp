// Colours by name, fonts with fallbacks and the named-image cache.
#include "ui/Style.hpp"

#include <QFile>
#include <QFontDatabase>

#include <algorithm>
#include <cmath>
#include <map>

namespace platform::ui {

// Resolves names to colours, fonts and images. Colours come from a fixed, case-sensitive table and
// fonts are built anew on each call, while named images share one registry of folders, cached
// results and a handler for misses. An image name is tried in the cache, then in the folders, then
// with the handler, and the answer is kept under that name. Images made from bytes, a path or a
// plain colour bypass the registry.
Color Color::named(const std::string& name, Color fallback) {
    static const std::map<std::string, Color> table = {
        {"clearColor", clear()},
        {"whiteColor", white()},
        {"blackColor", black()},
        {"redColor", {1, 0, 0, 1}},
        {"greenColor", {0, 1, 0, 1}},
        {"blueColor", {0, 0, 1, 1}},
        {"grayColor", {0.5, 0.5, 0.5, 1}},
        {"lightGrayColor", {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}},
        {"darkGrayColor", {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}},
        {"labelColor", {0, 0, 0, 0.85}},
        {"secondaryLabelColor", {0, 0, 0, 0.5}},
        {"textColor", black()},
        {"textBackgroundColor", white()},
        {"controlColor", white()},
        {"controlBackgroundColor", white()},
        {"windowBackgroundColor", {0.925, 0.925, 0.925, 1}},
        {"selectedContentBackgroundColor", {0, 0.39, 0.88, 1}},
    };
    auto it = table.find(name);
    return it == table.end() ? fallback : it->second;
}

// Color stores components unchecked, so they are held to 0 to 1 here: rgb255(300, 0, 0) has red
// 1.18, which becomes 1.
QColor Color::toQColor() const {
    auto clamp = [](double v) { return v < 0 ? 0.0 : (v > 1 ? 1.0 : v); };
    return QColor::fromRgbF(float(clamp(red)), float(clamp(green)), float(clamp(blue)), float(clamp(alpha)));
}

namespace {
const char* const kUiFamily = "DejaVu Sans";
const char* const kCjkFamily = "WenQuanYi Micro Hei";

QFont withFallbacks(QFont font) {
    QStringList families = font.families();
    if (families.isEmpty()) families << font.family();
    // Qt tries the families in order, so the requested face stays in front and the CJK face last.
    // Families already listed are skipped.
    for (const char* f : {kUiFamily, kCjkFamily})
        if (!families.contains(QString::fromLatin1(f))) families << QString::fromLatin1(f);
    font.setFamilies(families);
    return font;
}

// Points of the screens are pixels here: one point is one device-independent pixel.
// Qt draws text at whole pixel sizes only (a fractional size in points is rounded to a
// whole pixel size when the font is resolved), so a fractional size takes the nearest.
void setSizeInPoints(QFont& font, double size) {
    // Written this way round so that NaN takes the default too, as zero and negative sizes do.
    if (!(size > 0)) size = 13;
    // The cap comes before rounding, so infinity still fits an int. The floor lifts a size such as
    // 0.3, which rounds to 0, to the 1 pixel that setPixelSize needs.
    font.setPixelSize(std::max(1, int(std::lround(std::min(size, 4096.0)))));
}
} // namespace

QFont Font::system(double size, bool bold) {
    QFont font(QString::fromLatin1(kUiFamily));
    font.setBold(bold);
    setSizeInPoints(font, size);
    return withFallbacks(font);
}

QFont Font::named(const std::string& family, double size) {
    // Checked first because Qt would silently substitute a face of its own choice for a missing
    // family.
    if (!hasFamily(family)) return system(size);
    QFont font(QString::fromStdString(family));
    setSizeInPoints(font, size);
    return withFallbacks(font);
}

bool Font::hasFamily(const std::string& family) {
    return QFontDatabase::families().contains(QString::fromStdString(family));
}

Image::Image(QImage pixels, double scale) : pixels_(std::move(pixels)), scale_(scale > 0 ? scale : 1) {}

namespace {
struct ImageRegistry {
    std::vector<std::string> folders;
    std::map<std::string, Image> cache;
    std::function<Image(const std::string&)> missing;
};
ImageRegistry& registry() {
    // Built on first use, so it is ready even when called during static initialisation.
    static ImageRegistry r;
    return r;
}
} // namespace

Image Image::named(const std::string& name) {
    auto& r = registry();
    // The cache comes before the name check, so a registered name may contain a slash although a
    // file name may not.
    if (auto it = r.cache.find(name); it != r.cache.end()) return it->second;
    if (name.empty() || name.find('/') != std::string::npos) return {};
    for (const auto& folder : r.folders) {
        const std::pair<std::string, double> candidates[] = {
            {folder + "/" + name + "@2x.png", 2}, {folder + "/" + name + ".png", 1}, {folder + "/" + name, 1}};
        for (const auto& [path, scale] : candidates) {
            QImage pixels;
            // A file that exists but does not decode is passed over, and the next candidate is
            // tried.
            if (QFile::exists(QString::fromStdString(path)) && pixels.load(QString::fromStdString(path))) {
                Image image(std::move(pixels), scale);
                r.cache[name] = image;
                return image;
            }
        }
    }
    // Nothing is cached here, so a handler set later is still asked for this name.
    if (!r.missing) return {};
    Image substitute = r.missing(name);
    r.cache[name] = substitute;
    return substitute;
}

Image Image::fromData(const std::vector<std::uint8_t>& bytes) {
    QImage pixels;
    // The limit of 64 << 20 = 67108864 bytes also keeps the size within int for the call below.
    if (bytes.empty() || bytes.size() > (std::size_t(64) << 20)) return {};
    if (!pixels.loadFromData(bytes.data(), int(bytes.size()))) return {};
    return Image(std::move(pixels));
}

Image Image::fromFile(const std::string& path) {
    QImage pixels;
    if (!pixels.load(QString::fromStdString(path))) return {};
    return Image(std::move(pixels));
}

Image Image::filled(double width, double height, Color color) {
    // A width of 10.2 becomes 11 pixels. A zero or negative side makes a null image, which fill
    // leaves alone.
    QImage pixels(int(std::ceil(std::max(0.0, width))), int(std::ceil(std::max(0.0, height))), QImage::Format_ARGB32);
    pixels.fill(color.toQColor());
    return Image(std::move(pixels));
}

void Image::setSearchPaths(std::vector<std::string> folders) {
    registry().folders = std::move(folders);
    // Cached results came from the old folders. Registered images live in the same map and go too,
    // so they must be registered after this call.
    registry().cache.clear();
}

// Replaces whatever is cached under the name, and wins over files because named() looks in the
// cache first.
void Image::registerNamed(const std::string& name, Image image) { registry().cache[name] = std::move(image); }

void Image::setMissingImageHandler(std::function<Image(const std::string&)> handler) {
    registry().missing = std::move(handler);
}

} // namespace platform::ui
