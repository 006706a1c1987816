// The settings singleton: the watched-variable registry and the settings thread,
// which merges newer remote settings and saves "kxkernel.ini".
//
// Settings thread (`run_thread`): starts the one download of the remote settings
// file (download_ini_file), then looks at its timer every 500 ms of the engine clock,
// sleeping in one wait to the first look at which the timer has passed 15.0 s; then
// it restarts the timer, merges ("temp_config.ini", when its revision is newer than
// the stored "revision") and saves the store. Ticks are 15.5 s apart, the first
// counted from the thread's start. A stop ends the sleep at the end of its 100 ms step
// in progress.
//
// The merge copies the sections "common" and "<record_platform_name>_<record_ui_version>"
// of the remote file into "participation", but only names of the 210-key table and
// "revision", and never force_check_web_token (a remote file must not switch off the
// local server's access check). Then it refreshes the watched variables.
//
// Threads: lvalue_of/svalue_of/lvalue/svalue from any thread; config_init and
// config_release from the engine's start and stop; the merge functions on the
// settings thread (tests call them directly).
#pragma once

#include "libvelmora/utility/timer.hpp"

#include "base/WorkerThread.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>

namespace libvelmora::logger {

class config_imp {
public:
    // The singleton, created on the first call (thread-safe); lives until the process
    // ends. Its settings thread is ended by config_release and, at the latest, by
    // finalize_thread.
    static config_imp* instance();

    config_imp(config_imp const&) = delete;
    config_imp& operator=(config_imp const&) = delete;

    // Registers `watched` when not null (the first registration of a key wins), then
    // reads the key from the store.
    int lvalue_of(std::wstring const& key, int def, std::atomic<int>* watched);
    int svalue_of(std::wstring const& key, std::wstring& out, wchar_t const* def,
                  std::atomic<int>* watched);
    // Store the value; always 0.
    int lvalue(std::wstring const& key, int value);
    int svalue(std::wstring const& key, std::wstring const& value);

    // See config::set_log_priority_listener.
    void set_log_priority_listener(std::function<void(int)> listener);

    // Starts the settings thread unless one runs. A thread stopped by config_release
    // is joined first and its stop flag cleared, so the engine can start again in the
    // same process (the download still runs once per process).
    void config_init();
    // Sets the stop flag and waits for the thread to end, at most 10000 ms on the
    // engine clock. Without a thread it only sets the flag.
    void config_release();
    // Ends the settings thread for good in this start: stops it and waits for it
    // without a bound (the engine's teardown, after config_release had its bounded wait).
    void finalize_thread();

    // Body of the settings thread.
    static void run_thread(config_imp* self);

    // Merges the remote file into "participation" when its revision is newer, then
    // refreshes the watched variables. Always 0.
    int update_arg();
    // True when the remote file's integer "common.revision" (default 0) is greater
    // than the stored "revision" (default 1); false when the file cannot be read or
    // its revision is not an integer.
    bool check_if_need_update();
    // Copies the allowed names of one section of the remote file at `path` into
    // "participation", in the section's key order (letter case ignored). An error ends
    // the copy at that point; what was copied stays. Always 0.
    int update_profile_keys(std::wstring const& section, std::wstring const& path);
    // "<record_platform_name>_<record_ui_version>", both empty by default.
    std::wstring get_platform_and_version_section_name();
    // user_profile_pathw() + "/temp_config.ini".
    std::wstring get_temp_ini_file_path();

    // Re-reads every watched key into its variable, under the registry lock, and then,
    // with no lock held, hands the value of "upload_log_priority" to the listener (which
    // may use the settings from its call).
    void refresh_watched();

    // The key under which the merge stores this name of a remote section: the table's
    // spelling of a name of the 210-key table other than force_check_web_token and the
    // forced-peer settings (just_peer_ip, just_peer_udp_port, enable_force_peer,
    // enable_force_peer_type), or
    // "revision" (letter case ignored); empty for a name the merge skips.
    static std::wstring merge_name(std::string const& name);

private:
    config_imp();

    static config_imp* instance_;

    // The settings thread; its stop flag is the thread's stop_. Started and stopped
    // under life_mutex_.
    platform::WorkerThread thread_{"settings"};
    utility::timer timer_;                  // the merge period (settings thread only)
    std::recursive_mutex mutex_;            // guards watched_
    std::map<std::wstring, std::atomic<int>*> watched_;
    std::function<void(int)> log_priority_listener_;  // under listener_mutex_
    std::mutex listener_mutex_;             // the listener and its calls in progress
    std::condition_variable listener_done_;
    int listener_calls_ = 0;
    std::mutex life_mutex_;
};

}  // namespace libvelmora::logger
