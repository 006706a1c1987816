// The sqlite3 program as a test's outside view of a database file that a store (or the
// application under test) may be writing at the same moment.
#pragma once

#include <string>

namespace support {

// The shell command that runs `sql` on the database file at `path` with the sqlite3
// program; `options` go before the file name (e.g. "-ascii", "-separator '|'"). The
// program waits up to five seconds for a write still under way (its busy timeout)
// instead of failing at once with "database is locked".
std::string sqliteCommand(const std::string& path, const std::string& sql, const std::string& options = "");

// Runs that command and returns what it printed on its standard output; `exitCode`
// receives its status.
std::string sqliteRead(const std::string& path, const std::string& sql, int* exitCode = nullptr,
                       const std::string& options = "");

} // namespace support
