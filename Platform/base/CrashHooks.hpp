// The process's crash reporter: hooks on the four fatal signals (SIGABRT, SIGILL,
// SIGSEGV, SIGBUS) and on std::terminate that write one text report of the first
// crash to a pending file, which the next start of the program picks up, saves and
// purges. Stands in for the crash-reporter facility the common services take by kind.
//
// Async-signal safety: configure() formats everything known before a crash (the
// header lines, the pending folder, the UTC offset of the moment, the executable's
// load address) into fixed static buffers and calls backtrace() once, so its library
// is loaded by then. At crash time the signal hook only claims the crash with an
// atomic exchange, formats the date and the signal name into a stack buffer, and
// uses open/write/rename/close, backtrace and backtrace_symbols_fd: no allocation, no
// lock, no stdio. It then restores the signal's default action and re-raises it, so
// the process ends by that signal (its exit status shows it).
//
// Report text (UTF-8, LF line ends; "(null)" for a value that is missing):
//   "\nDev:\n<device>\nqudid:\n<identifier>\nmac:\n<mac>\nVer:\n<version>\nDate:\n<date>\n"
//   signal:    "\nSIGIN:\n<SIGILL|SIGABRT|SIGBUS|SIGSEGV|UNKNOWN>\nmain function address:\n"
//              "0x<load address, lower-case hex>\n\nCallStackSymbols:\n<frame>\n...<frame>\n\n"
//   exception: "\nName:\n<demangled type>\n\nReason:\n<what()>\n\nCallStackSymbols:\n"
//              "<frame>\n...<frame>\n\n"
//   <date> is local time as of configure(): "yyyy-MM-ddTHH:mm:ss+hhmm".
//
// Pending file: <pendingFolder>/crash-<UTC seconds of the crash>.pending, mode 0600,
// written under ".writing" (O_CREAT|O_EXCL|O_NOFOLLOW) and renamed when complete, so
// only whole reports are ever pending.
//
// Threads: configure(), enable() and the pending-report operations run on any thread
// but not concurrently with each other (the crash start block runs them). The hooks
// run on the crashing thread. claimCrash() and markTerminated() may run anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace platform {

class CrashHooks {
public:
    struct Config {
        // Folder of the pending report; created (mode 0700) by configure().
        std::string pendingFolder;
        // Header values; nullopt is written "(null)".
        std::optional<std::string> device;
        std::optional<std::string> identifier;
        std::optional<std::string> mac;
        std::optional<std::string> version;
    };

    // The process's one crash reporter.
    static CrashHooks& sharedInstance();

    // Prepares every text the hooks write. False (and nothing changes) when the folder
    // cannot be made or a text does not fit the hooks' fixed buffers.
    bool configure(const Config& config);
    // Installs the signal hooks (run on the alternate signal stack when the thread
    // has one) and the terminate hook; once per process, later calls answer true at
    // once. Fails with an error when configure() has not succeeded or sigaction
    // refuses.
    bool enable(std::error_code* error = nullptr);
    bool isEnabled() const;

    // The pending report of an earlier crash: the oldest complete ".pending" file.
    bool hasPendingCrashReport() const;
    // Its bytes (regular file of this user, not a link); nullopt with the error set
    // when there is none or it cannot be read.
    std::optional<std::string> loadPendingCrashReport(std::error_code* error = nullptr) const;
    // The crash moment the pending file's name records.
    std::optional<std::chrono::system_clock::time_point> pendingCrashDate() const;
    // Removes the pending report (and leftovers of an interrupted write); true when no
    // pending report remains for it.
    bool purgePendingCrashReport();

    // Claims the crash for the caller: false when a crash was claimed before or the
    // program was marked terminated (then the caller writes nothing); else true.
    static bool claimCrash();
    // The application is shutting down normally: no later crash is written.
    static void markTerminated();
    static bool crashClaimed();
    static bool terminated();

    // Gives the calling thread an alternate signal stack (64 KiB, kept for the
    // thread's life) unless it has one, so the hooks run even after a stack overflow.
    static bool installAlternateStack();

    // The hooks themselves (public so the crash classes can name them). handleSignal
    // never returns normally to a faulting instruction: it re-raises with the default
    // action. handleTerminate ends in abort().
    static void handleSignal(int signal);
    [[noreturn]] static void handleTerminate();
    // Write one report; the caller has claimed the crash. writeSignalReport is
    // async-signal-safe.
    static void writeSignalReport(int signal);
    // Writes an exception report (normal context only: it allocates).
    static void writeExceptionReport(const std::string& name, const std::string& reason);
    // "SIGILL", "SIGABRT", "SIGBUS", "SIGSEGV", else "UNKNOWN".
    static const char* signalName(int signal);
    // The executable's load address (what "main function address:" prints).
    static std::uintptr_t loadAddress();

private:
    CrashHooks() = default;
    std::optional<std::string> pendingPath() const;

    std::string folder_;
    bool configured_ = false;
};

} // namespace platform
