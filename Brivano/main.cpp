// brivano: the desktop application, with the download engine in process. Sets up Qt
// and the main-queue driver, makes the application delegate, runs the start-up
// sequence and the main loop; SIGTERM and SIGINT end it through the same termination
// as "退出" (queued onto the main queue). Prints "listening http://127.0.0.1:<port>"
// once the engine's local server listens; the screens' debug lines go to the diagnostic
// log, not the terminal. Exits 0 after the shut-down sequence, which
// releases the engine (its "kxkernel destroy" line).
//
// One instance per user: when another brivano runs, this one hands it the files named
// on its command line (none: it only brings the running one back) and exits 0; when the
// running one does not take them, this one says so and exits 1 without starting. A
// brivano of the same HOME started from another session (another XDG_RUNTIME_DIR) finds
// no hand-over socket but its engine refused by the running one's: it says so and exits
// 1 before any window shows. So does a brivano whose engine does not start for another
// cause (a dransel-host holds the HOME, the engine folder cannot be used): its line
// names the cause.
//
// Ends that bypass this one (exit() while the application runs, the X server gone, a
// fatal Qt message) stop the engine and end the process within seconds with the
// exit's status, without a hang or a crash (engine: velmora_service's exit hook;
// application: platform::ui::AbruptExitGuard). A web view that cannot run here (as
// root, its sandbox on) is never started: the result page shows why instead.
//
// Threads: SIGTERM and SIGINT are blocked before any other thread exists, so only the
// signal thread's sigwait takes them.
#include "Brivano/classes/main/AppDelegate.hpp"
#include "Brivano/classes/main/DiagnosticLines.hpp"
#include "Brivano/classes/main/MemoryPolicy.hpp"
#include "Brivano/classes/main/SingleInstance.hpp"
#include "Brivano/classes/main/StopSignals.hpp"
#include "Brivano/classes/UI/Common/ImageResources.hpp"

#include "ui/Application.hpp"
#include "ui/web/engine/QtWebView.hpp"

#include "libvelmora/engine/velmora_service.hpp"

#include "base/MainQueue.hpp"

#include <QApplication>
#include <QDir>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::ui::Application;

// Under AddressSanitizer on a real X server: the X11 platform's D-Bus library keeps one
// buffer to exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// What a brivano whose engine did not start says: which program holds the HOME (the
// engine folder's holder names its process, whose program name the engine looked up),
// or why the folder cannot be used, in the engine's words.
std::string engineRefusalLine(const libvelmora::start_refusal& why) {
    if (why.held_by_another && why.holder_program == "brivano")
        return "brivano: another brivano is already running with this home folder (process " + why.holder_pid +
               ", from another session); not starting a second one";
    if (why.held_by_another && !why.holder_program.empty())
        return "brivano: a " + why.holder_program + " (process " + why.holder_pid +
               ") runs the engine of this home folder; not starting a second engine beside it";
    return "brivano: not started: " + (why.message.empty() ? std::string("the engine did not start") : why.message);
}

} // namespace

int main(int argc, char** argv) {
    brivano::applyMemoryPolicy();
    StopSignals::block();
    // An exit that bypasses the end below (Qt's exit(1) when the X server goes, a fatal
    // Qt message, exit() anywhere) stops the engine and ends the process at once, with
    // no static destructor running under live Qt objects and threads.
    platform::ui::AbruptExitGuard abruptExits;
    // Debug lines go to the diagnostic log; the terminal keeps the listening line and errors.
    brivano::sendDebugLinesToDiagnosticLog();
    // So do Qt WebEngine's start-up report, Qt's debug lines and the sound libraries'
    // complaints on a machine without sound.
    brivano::sendLibraryLinesToDiagnosticLog();

    SingleInstance instance(SingleInstance::runtimeFolder());
    const std::vector<std::string> files(argv + 1, argv + argc);
    const bool primary = instance.becomePrimary([](std::vector<std::string> paths) {
        if (AppDelegate* app = AppDelegate::shared()) app->applicationOpenFiles(paths);
    });
    if (!primary && instance.heldByAnother()) {
        // Another instance holds the lock: it is running or about to listen. When it
        // does not take the hand-over, this one still does not start: a second engine on
        // the same HOME would spoil the downloads of the first.
        if (instance.handOver(files, 10s)) return 0;
        std::fprintf(stderr, "brivano: another brivano is running but did not answer; not starting a second one\n");
        return 1;
    }
    // Without a single-instance lock (no private runtime folder, or a fault of its own)
    // this one runs; its engine's own folder lock still keeps a second engine out.

    // The embedded web view (Qt WebEngine) needs the OpenGL contexts shared, set before
    // the application object exists. Its browser keeps Chromium's sandbox.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qt(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brivano"));
    Application::installQtTranslations("zh_CN"); // the stock dialogs in the interface's language
    platform::ui::web::useQtWebView();
    platform::ui::MainQueueDriver::install();
    brivano::ImageResources::load(brivano::ImageResources::folder(), false);

    std::optional<StopSignals> stopSignals;
    stopSignals.emplace();

    // The engine's local server starts with the engine: say where it listens, once.
    const auto listenDeadline = std::chrono::steady_clock::now() + 30s;
    platform::Timer listening = platform::mainQueue().repeat(20ms, [&listening, listenDeadline] {
        const int port = get_web_server_port();
        if (port != 0) {
            std::printf("listening http://127.0.0.1:%d\n", port);
            std::fflush(stdout);
            listening.cancel();
        } else if (std::chrono::steady_clock::now() > listenDeadline) {
            std::fprintf(stderr, "brivano: the engine's local server did not start listening\n");
            listening.cancel();
        }
    });

    {
        AppDelegate delegate;
        Application::setDelegate(&delegate);
        Application::finishLaunching();
        if (delegate.engineHeldByAnother()) {
            // The engine did not start: another program's engine holds the HOME (a
            // brivano started from another session, so the hand-over above found no
            // running one, or a dransel-host), or the engine folder cannot be used. This
            // one shows nothing, says which and ends as it does when a hand-over goes
            // unanswered.
            listening.cancel();
            Application::setDelegate(nullptr);
            stopSignals.reset();
            platform::ui::MainQueueDriver::uninstall();
            std::fprintf(stderr, "%s\n", engineRefusalLine(get_start_refusal()).c_str());
            return 1;
        }
        // Files named on the first instance's own command line play as handed-over ones.
        if (!files.empty()) {
            std::vector<std::string> absolute;
            for (const auto& f : files) absolute.push_back(f.empty() || f[0] == '/' ? f : QDir::current().absoluteFilePath(QString::fromStdString(f)).toStdString());
            delegate.applicationOpenFiles(absolute);
        }
        Application::run();
        listening.cancel();
        platform::mainQueue().runUntilIdle();
        Application::setDelegate(nullptr);
    }

    stopSignals.reset();
    platform::ui::MainQueueDriver::uninstall();
    return 0;
}
