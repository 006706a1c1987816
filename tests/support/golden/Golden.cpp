// Golden comparison, rewrite on request, and the pinned font check.
#include "support/Golden.hpp"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace support {

namespace {
// A relative path is resolved against the environment's VELMORA_SOURCE_DIR first, then the
// compiled-in one, then the working folder.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    const char* root = std::getenv("VELMORA_SOURCE_DIR");
#ifdef VELMORA_SOURCE_DIR
    if (!root) root = VELMORA_SOURCE_DIR;
#endif
    return std::string(root ? root : ".") + "/" + path;
}

std::string installedVersion(const char* package) {
    // The single quotes keep the shell from expanding ${Version}, which is dpkg-query's own field
    // syntax.
    const std::string command = std::string("dpkg-query -W -f='${Version}' ") + package + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    // An empty result stands for a package without a version as much as for a failed popen;
    // pinnedFontsInstalled() reports it as "none".
    if (!pipe) return {};
    std::string out;
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}
} // namespace

::testing::AssertionResult matchesGolden(const QImage& image, const std::string& goldenPath,
                                         GoldenTolerance tolerance) {
    const std::string path = absolute(goldenPath);
    // Both images are brought to ARGB32, so that their scan lines can be read as QRgb and the
    // channels compare like with like.
    const QImage actual = image.convertToFormat(QImage::Format_ARGB32);
    // Being set is enough, whatever the value. The comparison still runs afterwards, against the
    // file just written.
    if (std::getenv("PLATFORM_UI_UPDATE_GOLDEN")) {
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        if (!actual.save(QString::fromStdString(path), "PNG"))
            return ::testing::AssertionFailure() << "cannot write golden " << path;
    }
    QImage expected(QString::fromStdString(path));
    if (expected.isNull()) return ::testing::AssertionFailure() << "missing golden " << path;
    expected = expected.convertToFormat(QImage::Format_ARGB32);

    long differing = 0;
    // Only images of equal size are compared, since the loops use the actual image's bounds for
    // both and would read past a smaller golden.
    if (expected.size() == actual.size()) {
        for (int y = 0; y < actual.height(); ++y) {
            const QRgb* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
            const QRgb* b = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
            // A pixel counts once, however many of its channels are off. At the default tolerance
            // a difference of 24 passes and 25 counts.
            for (int x = 0; x < actual.width(); ++x)
                if (std::abs(qRed(a[x]) - qRed(b[x])) > tolerance.channel ||
                    std::abs(qGreen(a[x]) - qGreen(b[x])) > tolerance.channel ||
                    std::abs(qBlue(a[x]) - qBlue(b[x])) > tolerance.channel ||
                    std::abs(qAlpha(a[x]) - qAlpha(b[x])) > tolerance.channel)
                    ++differing;
        }
        // With the default share a 200x100 image may have 0.005 * 200 * 100 = 100 differing
        // pixels; 101 fail.
        const double allowed = tolerance.differingShare * actual.width() * actual.height();
        if (differing <= allowed) return ::testing::AssertionSuccess();
    }
    const QString saved = QDir::current().filePath("golden-actual/" + QFileInfo(QString::fromStdString(path)).fileName());
    QDir().mkpath(QFileInfo(saved).absolutePath());
    actual.save(saved, "PNG");
    auto failure = ::testing::AssertionFailure();
    // With unequal sizes no pixel was compared and `differing` is still 0, so the message gives
    // the sizes instead.
    if (expected.size() != actual.size())
        failure << "size " << actual.width() << "x" << actual.height() << " against the golden's " << expected.width()
                << "x" << expected.height();
    else
        failure << differing << " pixels differ from the golden";
    return failure << " (" << path << "; this run's image: " << saved.toStdString()
                   << "; PLATFORM_UI_UPDATE_GOLDEN=1 rewrites the golden)";
}

::testing::AssertionResult pinnedFontsInstalled() {
    struct Pin {
        const char* package;
        const char* version;
        const char* family;
    } pins[] = {{"fonts-dejavu-core", "2.37-6", "DejaVu Sans"},
                {"fonts-wqy-microhei", "0.2.0-beta-3.1", "WenQuanYi Micro Hei"}};
    for (const Pin& p : pins) {
        const std::string version = installedVersion(p.package);
        // The match is exact, so a newer package fails as well as an older or absent one; the
        // first mismatch ends the check.
        if (version != p.version)
            return ::testing::AssertionFailure() << "the goldens are drawn with " << p.package << " " << p.version
                                                 << ", installed: " << (version.empty() ? "none" : version)
                                                 << " (scripts/setup.sh installs it)";
        // An installed package does not prove that Qt found the font, so the family is looked up
        // too. Qt's font database needs a QGuiApplication to exist by then.
        if (!QFontDatabase::families().contains(QString::fromLatin1(p.family)))
            return ::testing::AssertionFailure() << "font family " << p.family << " unknown to Qt";
    }
    return ::testing::AssertionSuccess();
}

} // namespace support
