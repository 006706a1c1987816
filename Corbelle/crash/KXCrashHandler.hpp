// Crash capture's own handlers and the crash-log files: naming, writing and zipping.
//
// Crash time vs. next start: the hooks that run while the process dies
// (UnCaughtExceptionHandler, mySignalHandler) are platform::CrashHooks, which write
// one pending report with write(2) only and end the process by the crashing signal
// (SIGABRT after an uncaught exception). Writing the named ".log" and zipping it
// happen at the next start (handleCrashReport), never while the process dies.
//
// Crash-log file name: "iMac_<version>_<identifier>_<yyyyMMddHHmmss local>_<entries in
// the folder>" with every ":" and " " removed, then ".log"; its archive is the log's
// path + ".zip" with one entry named as the log.
//
// Threads: class operations only. The save operations run on the crash start block's
// thread; the flags are atomics, so any thread may claim a crash or mark termination.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace corbelle {

class KXCrashHandler {
public:
    using Date = std::chrono::system_clock::time_point;
    enum class DateStyle { none, shortStyle, medium, longStyle, full };

    KXCrashHandler() = delete;

    // Once per process: prepares the hooks (prepareCrashHooks) and installs
    // UnCaughtExceptionHandler and, with generateVersion 0, mySignalHandler for SIGABRT,
    // SIGILL, SIGSEGV and SIGBUS. True when the hooks are in place.
    static bool setDefaultCrashHandler(int generateVersion);
    // Gives the crash reporter the texts of this machine (device, identifier, MAC,
    // version) and its pending folder. False when it refuses them.
    static bool prepareCrashHooks();
    // The crash reporter's pending-report folder: $XDG_DATA_HOME/brivano/CrashReporter.
    static std::string pendingReportFolder();

    // A crash after this is no longer logged.
    static void appTerminated();
    // Saves each pending report of an earlier run as a crash log, then purges it. With
    // useCrashDate the log is named by the crash moment (own handlers), else by now
    // (crash reporter).
    static void handleCrashReport(bool useCrashDate = false);
    // True when a crash was already claimed or the program terminated; otherwise claims
    // the crash and gives false.
    static bool checkAndMakCrashHasReported();
    static bool crashReported();
    static bool appTerminate();

    // The crash-time steps (see the file comment): claim, write the pending report, and
    // end the process by the signal's default action (abort() for an exception).
    [[noreturn]] static void catchCrashWithException();
    static void catchCrashWithSignal(int signal);
    static void createCrashLogWithException(const std::string& name, const std::string& reason);
    static void createCrashLogWithSignal(int signal);

    // Writes the text (or bytes) atomically to the crash-log folder under
    // generateCrashFileName(date), then zips it and removes the ".log" once the archive
    // exists. Nothing happens when that name is taken. Gives the archive's path when one
    // was made.
    static std::optional<std::string> saveCrashLog(const std::string& text, Date date);
    static std::optional<std::string> saveCrashLogFromCache(const std::string& data, Date date);

    // Local time: "yyyyMMddHHmmss" with forName, else "yyyy-MM-dd'T'HH:mm:ssZ"
    // (e.g. "2026-12-13T16:55:01+0100").
    static std::string currentTimeString(Date date, bool forName);
    static std::string generateCrashFileName(Date date);
    // The moment `seconds` from now in fixed POSIX forms (C locale): date styles
    // "%m/%d/%y", "%b %d, %Y", "%B %d, %Y", "%A, %B %d, %Y"; time styles "%H:%M",
    // "%H:%M:%S", "%H:%M:%S %Z", "%H:%M:%S %Z"; joined by ", " when both are given.
    static std::string dateStringWithIntervalFromNow(double seconds, DateStyle dateStyle, DateStyle timeStyle);
};

// The hooks by the names the platform knows them by.
[[noreturn]] void UnCaughtExceptionHandler();
void mySignalHandler(int signal);

} // namespace corbelle
