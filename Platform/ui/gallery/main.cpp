// The developer gallery program: shows every adapter of platform_ui in one window.
//   platform-ui-gallery                       shows the window until it is closed
//   platform-ui-gallery --screenshot out.png  [--size WxH]  draws it into a PNG and exits
//   platform-ui-gallery --quit-after 2        shows it, animates the banner, quits after 2 s
#include "ui/Animation.hpp"
#include "ui/Application.hpp"
#include "ui/gallery/Gallery.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/MainQueue.hpp"

// Under AddressSanitizer: the X11 platform's D-Bus library keeps one buffer to exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {
struct CloseQuits : platform::ui::WindowDelegate {
    void windowWillClose(platform::ui::Window&) override { platform::ui::Application::quit(); }
};
} // namespace

int main(int argc, char** argv) {
    std::string shot;
    double width = 0, height = 0, quitAfter = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
            shot = argv[++i];
        } else if (!std::strcmp(argv[i], "--quit-after") && i + 1 < argc) {
            quitAfter = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%lfx%lf", &width, &height) != 2) {
                std::fprintf(stderr, "--size wants WxH\n");
                return 2;
            }
        }
    }
    QApplication app(argc, argv);
    platform::ui::MainQueueDriver::install();
    auto gallery = platform::ui::gallery::build();
    if (width > 0 && height > 0) gallery->window->setContentSize({width, height});
    if (!shot.empty()) {
        const QImage image = platform::ui::gallery::screenshot(*gallery);
        const bool ok = image.save(QString::fromStdString(shot), "PNG");
        gallery.reset();
        platform::ui::MainQueueDriver::uninstall();
        if (!ok) std::fprintf(stderr, "cannot write %s\n", shot.c_str());
        return ok ? 0 : 1;
    }
    CloseQuits quitter;
    gallery->window->setDelegate(&quitter);
    gallery->window->center();
    gallery->window->makeKeyAndOrderFront();
    // The banner fades in over one second, as on a loss of network.
    gallery->banner->addAnimation(platform::ui::Animation::basic("opacity", 0.0, 1.0, 1.0), "opacity");
    if (quitAfter > 0)
        platform::mainQueue().after(std::chrono::duration_cast<platform::Clock::duration>(
                                        std::chrono::duration<double>(quitAfter)),
                                    [] { platform::ui::Application::quit(); });
    platform::ui::Application::run();
    gallery->window->setDelegate(nullptr);
    gallery.reset();
    platform::ui::MainQueueDriver::uninstall();
    return 0;
}
