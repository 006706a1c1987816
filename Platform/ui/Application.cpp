// The main-queue driver over Qt's event loop, and nested modal sessions.
#include "ui/Application.hpp"

#include "ui/Window.hpp"

#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"

#include <QApplication>
#include <QBasicTimer>
#include <QEvent>
#include <QLibraryInfo>
#include <QTranslator>
#include <QTimerEvent>

#include <QtGlobal>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform::ui {

namespace {

const QEvent::Type kWakeEvent = QEvent::Type(QEvent::User + 0x5e1);

bool onVirtualClock() { return dynamic_cast<VirtualClock*>(&platform::clock()) != nullptr; }

// Receives the wakeup events and the deadline timer on the main thread.
class DriverObject : public QObject {
public:
    std::atomic<bool> wakePending{false};
    QBasicTimer timer;

    void drain() {
        mainQueue().runUntilIdle();
        rearm();
    }
    void rearm() {
        timer.stop();
        if (onVirtualClock()) return;
        auto next = mainQueue().nextTimerDeadline();
        if (!next) return;
        const auto wait = *next - platform::clock().now();
        long long ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        if (ms < 0) ms = 0;
        if (ms > (1ll << 30)) ms = 1ll << 30;
        timer.start(int(ms), Qt::PreciseTimer, this);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == kWakeEvent) {
            wakePending.store(false);
            drain();
            return true;
        }
        return QObject::event(e);
    }
    void timerEvent(QTimerEvent* e) override {
        if (e->timerId() == timer.timerId()) {
            timer.stop();
            drain();
        }
    }
};

DriverObject* g_driver = nullptr;

struct Session {
    Window* window;
    bool stopped = false;
    long code = ModalResponseStop;
};
std::vector<Session*>& sessions() {
    static std::vector<Session*> s;
    return s;
}
bool g_quit = false;
// A termination asked while modal sessions ran: it waits until they have unwound.
bool g_terminatePending = false;

// Installs the application's side of the windows' list (below, with the hidden windows).
void watchWindows();

} // namespace

void MainQueueDriver::install() {
    if (g_driver) return;
    g_driver = new DriverObject;
    DriverObject* d = g_driver;
    mainQueue().setWakeup([d] {
        // Any thread: one pending wake event at a time.
        if (!d->wakePending.exchange(true)) QCoreApplication::postEvent(d, new QEvent(kWakeEvent));
    });
    if (!d->wakePending.exchange(true)) QCoreApplication::postEvent(d, new QEvent(kWakeEvent));
}

void MainQueueDriver::uninstall() {
    if (!g_driver) return;
    mainQueue().setWakeup({});
    delete g_driver;
    g_driver = nullptr;
}

void MainQueueDriver::pump(bool wait) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(wait && !onVirtualClock() ? QEventLoop::WaitForMoreEvents
                                                              : QEventLoop::AllEvents);
    if (g_driver)
        g_driver->drain();
    else
        mainQueue().runUntilIdle();
}

void MainQueueDriver::advance(Clock::duration d) {
    pump();
    auto* vc = dynamic_cast<VirtualClock*>(&platform::clock());
    if (!vc) {
        mainQueue().runFor(d);
        pump();
        return;
    }
    const auto end = vc->now() + d;
    for (;;) {
        pump();
        const auto now = vc->now();
        if (now >= end) break;
        auto next = mainQueue().nextTimerDeadline();
        auto target = next && *next < end ? *next : end;
        if (target < now) target = now;
        mainQueue().runFor(target - now);
    }
    pump();
}

bool MainQueueDriver::timerArmed() { return g_driver && g_driver->timer.isActive(); }

namespace {
// One modal session over `widget` (and `window` when it is one of ours).
long runSession(QWidget* widget, Window* window) {
    auto* vc = dynamic_cast<VirtualClock*>(&platform::clock());
    // On the real clock the loop below sleeps until Qt has an event: the main queue's
    // work and timers must be able to wake it.
    if (!vc) MainQueueDriver::install();
    // The application is ending: no new session starts (its caller goes on as after an
    // abort, and the termination follows once the sessions under way have returned).
    if (g_terminatePending) return ModalResponseAbort;
    watchWindows();
    Session session{window};
    sessions().push_back(&session);
    const auto previousModality = widget->windowModality();
    widget->hide(); // a modality change takes effect on the next show
    widget->setWindowModality(Qt::ApplicationModal);
    if (window) window->makeKeyAndOrderFront();
    widget->show();
    while (!session.stopped) {
        if (!vc) {
            MainQueueDriver::pump(true);
            continue;
        }
        MainQueueDriver::pump();
        if (session.stopped) break;
        auto next = mainQueue().nextTimerDeadline();
        if (!next) {
            // Nothing queued and no timer: nothing can stop this session any more.
            MainQueueDriver::pump();
            if (session.stopped) break;
            std::fprintf(stderr, "platform_ui: modal session has no pending work on the virtual clock; aborting it\n");
            session.code = ModalResponseAbort;
            break;
        }
        const auto now = vc->now();
        mainQueue().runFor(*next > now ? *next - now : Clock::duration::zero());
    }
    sessions().pop_back();
    widget->hide();
    widget->setWindowModality(previousModality);
    if (window ? window->isVisible() : false) widget->show();
    // The last session ended for a termination: the termination runs once the code
    // that ran this session has returned to the loop.
    if (sessions().empty() && g_terminatePending) mainQueue().async([] { Application::terminate(); });
    return session.code;
}
} // namespace

long Application::runModal(Window& window) { return runSession(window.widget(), &window); }

long Application::runModalWidget(QWidget* widget) { return widget ? runSession(widget, nullptr) : long(ModalResponseAbort); }

void Application::stopModal(long code) {
    if (sessions().empty()) return;
    Session* s = sessions().back();
    if (s->stopped) return;
    s->stopped = true;
    s->code = code;
    // Wake a real-clock loop blocked waiting for events.
    if (g_driver && !g_driver->wakePending.exchange(true)) QCoreApplication::postEvent(g_driver, new QEvent(kWakeEvent));
}

Window* Application::modalWindow() { return sessions().empty() ? nullptr : sessions().back()->window; }
std::size_t Application::modalDepth() { return sessions().size(); }

void Application::run() {
    MainQueueDriver::install();
    g_quit = false;
    while (!g_quit) MainQueueDriver::pump(true);
}

void Application::quit() {
    g_quit = true;
    if (g_driver && !g_driver->wakePending.exchange(true)) QCoreApplication::postEvent(g_driver, new QEvent(kWakeEvent));
}

namespace {
ApplicationDelegate* g_delegate = nullptr;
bool g_launched = false;
bool g_terminating = false;
bool g_hidden = false;
std::vector<Window*> g_hiddenWindows; // shown when hide() ran, back to front
Window* g_hiddenKey = nullptr;

// The application's side of the windows' list: the modal session's window, and a window
// going away or closed leaves the hidden windows. Installed before the first session or hide, the
// two things it answers for.
class ApplicationWindows final : public WindowList {
public:
    Window* modalWindow() const override { return Application::modalWindow(); }
    void windowGone(Window* window) override { forget(window); }
    // A window closed while the application is hidden stays closed when it unhides.
    void windowClosed(Window* window) override { forget(window); }

private:
    static void forget(Window* window) {
        g_hiddenWindows.erase(std::remove(g_hiddenWindows.begin(), g_hiddenWindows.end(), window),
                              g_hiddenWindows.end());
        if (g_hiddenKey == window) g_hiddenKey = nullptr;
    }
};

void watchWindows() {
    static ApplicationWindows list;
    Window::setWindowList(&list);
}

void postApplication(const char* name) { NotificationCenter::defaultCenter().post(name, nullptr); }
} // namespace

void Application::setDelegate(ApplicationDelegate* delegate) { g_delegate = delegate; }
ApplicationDelegate* Application::delegate() { return g_delegate; }

void Application::finishLaunching() {
    if (g_launched) return;
    g_launched = true;
    if (g_delegate) g_delegate->applicationDidFinishLaunching();
    postApplication(notification::ApplicationDidFinishLaunching);
}

void Application::terminate() {
    if (g_terminating) return;
    if (!sessions().empty()) {
        // Modal sessions end first, innermost to outermost, each as aborted; each
        // caller goes on, and the termination runs when the last one has returned.
        g_terminatePending = true;
        for (Session* s : sessions()) {
            if (s->stopped) continue;
            s->stopped = true;
            s->code = ModalResponseAbort;
        }
        if (g_driver && !g_driver->wakePending.exchange(true)) QCoreApplication::postEvent(g_driver, new QEvent(kWakeEvent));
        return;
    }
    g_terminatePending = false;
    g_terminating = true;
    if (g_delegate) g_delegate->applicationWillTerminate();
    postApplication(notification::ApplicationWillTerminate);
    quit();
}

bool Application::isTerminating() { return g_terminating; }

void Application::resetLifecycle() {
    g_launched = false;
    g_terminating = false;
    g_terminatePending = false;
    g_hidden = false;
    g_hiddenWindows.clear();
    g_hiddenKey = nullptr;
}

void Application::hide() {
    if (g_hidden) return;
    watchWindows();
    g_hidden = true;
    g_hiddenKey = Window::keyWindow();
    g_hiddenWindows.clear();
    for (Window* w : std::vector<Window*>(Window::allWindows()))
        if (w->isVisible()) {
            g_hiddenWindows.push_back(w);
            w->orderOut();
        }
    if (g_delegate) g_delegate->applicationDidHide();
    postApplication(notification::ApplicationDidHide);
}

void Application::unhide() {
    if (!g_hidden) return;
    g_hidden = false;
    const auto windows = std::move(g_hiddenWindows);
    g_hiddenWindows.clear();
    for (Window* w : windows) w->orderFront();
    if (g_hiddenKey) g_hiddenKey->makeKeyWindow();
    g_hiddenKey = nullptr;
    if (g_delegate) g_delegate->applicationDidUnhide();
    postApplication(notification::ApplicationDidUnhide);
}

bool Application::isHidden() { return g_hidden; }

std::string Application::dataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && home[0] ? home : ".") + "/.local/share";
    }
    return base + "/" + QCoreApplication::applicationName().toStdString();
}

namespace {

std::atomic<bool> g_exitGuardArmed{false};
std::atomic<QtMessageHandler> g_previousMessageHandler{nullptr};

// Runs inside exit(), after the handlers registered later (they run first).
void endAbruptExit(int status, void*) {
    if (!g_exitGuardArmed.load()) return;
    std::fflush(nullptr);
    ::_exit(status);
}

void guardedMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (const QtMessageHandler previous = g_previousMessageHandler.load())
            previous(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
        return;
    }
    std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
    std::fflush(stderr);
    if (g_exitGuardArmed.load()) std::exit(1);
    // Disarmed: Qt's own end (abort) follows.
}

} // namespace

AbruptExitGuard::AbruptExitGuard() {
    static std::once_flag registered;
    std::call_once(registered, [] { ::on_exit(endAbruptExit, nullptr); });
    g_previousMessageHandler.store(qInstallMessageHandler(guardedMessageHandler));
    g_exitGuardArmed.store(true);
}

AbruptExitGuard::~AbruptExitGuard() {
    g_exitGuardArmed.store(false);
    qInstallMessageHandler(g_previousMessageHandler.exchange(nullptr));
}

bool AbruptExitGuard::armed() { return g_exitGuardArmed.load(); }

bool Application::installQtTranslations(const std::string& locale) {
    // One translator for the process, kept to its end (QCoreApplication holds no owner).
    static QTranslator* installed = nullptr;
    if (installed) return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + QString::fromStdString(locale),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        std::fprintf(stderr, "platform_ui: no Qt translation qtbase_%s in %s\n", locale.c_str(),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath).toLocal8Bit().constData());
        return false;
    }
    if (!QCoreApplication::installTranslator(translator.get())) return false;
    installed = translator.release();
    return true;
}

} // namespace platform::ui
