// Engine settings by integer id: every engine component reads and writes its
// settings here, naming each by an id of `config_id` (0 to 209, config_names.hpp).
// The key lives in the section "participation" of "kxkernel.ini"; defaults belong to
// the readers. Numbers are kept as signed 32-bit decimal text; the unsigned read
// reinterprets the same 32 bits (-1 reads back as 4294967295).
//
// A component that keeps a setting in a variable registers it as watched: after every
// merge of newer remote settings the settings thread re-reads each watched key into
// its variable (a missing key leaves the variable as it is). The first registration
// of a key wins; variables must outlive the settings thread.
//
// A value written here reaches the file with the settings thread's next save (about
// every 15 s) or the final save of the engine stop.
//
// Threads: any thread reads and writes; watched variables are written by the settings
// thread, hence atomic.
#pragma once

#include "libvelmora/logger/config_names.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace libvelmora::logger::config {

// The integer setting of the id, or `def` when it is missing or not an integer. For
// an id of 0 to 209 with a non-null `watched`, registers the variable first (the
// caller stores the result in it). Outside 0 to 209: `def`, nothing touched.
int lvalue_of(int id, int def, std::atomic<int>* watched = nullptr);
// lvalue_of with the result's bits as unsigned.
std::uint32_t ulvalue_of(int id, int def, std::atomic<int>* watched = nullptr);
// Replaces `out` with the string setting, or `def` (null stands for empty). 0, or -1
// with `out` = def for an id outside 0 to 209. A non-null `watched` is registered as
// with lvalue_of (the refresh reads it as an integer).
int svalue_of(int id, wchar_t const* def, std::wstring& out, std::atomic<int>* watched = nullptr);
// Store the number or the text: 0, or -1 with nothing stored for an id outside 0 to
// 209. A text the file cannot hold (CR, LF or NUL inside) is not stored either.
int lvalue(int id, int value);
int svalue(int id, std::wstring const& value);

// Starts the settings thread (remote settings and the periodic save) unless it runs;
// after config_release it starts a new one.
void config_init();
// Stops the settings thread: sets its stop flag and waits at most 10 s (engine clock)
// for it to end.
void config_release();
// The engine's teardown, after config_release: ends the settings thread without a bound
// and ends the remote settings download (shutting its transfer down), so no settings
// thread is left. The settings store itself stays.
void config_finalize();

// The upload log's threshold listener: called on the settings thread, during the
// refresh after a merge, with the new value of the watched "upload_log_priority".
// One listener; an empty function removes it.
void set_log_priority_listener(std::function<void(int)> listener);

}  // namespace libvelmora::logger::config
