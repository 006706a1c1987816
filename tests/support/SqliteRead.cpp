/*
 * Builds a sqlite3 shell command with the path and the SQL each quoted as one word, and runs it;
 * the options go in unquoted, so they can hold several words.
 */
#include "support/SqliteRead.hpp"

#include "support/TempDir.hpp"

namespace support {

namespace {

// Quotes a word for /bin/sh.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

} // namespace

std::string sqliteCommand(const std::string& path, const std::string& sql, const std::string& options) {
    return "sqlite3 -cmd '.timeout 5000' " + (options.empty() ? std::string() : options + " ") + quoted(path) + " " +
           quoted(sql);
}

std::string sqliteRead(const std::string& path, const std::string& sql, int* exitCode, const std::string& options) {
    return runCommand(sqliteCommand(path, sql, options), exitCode);
}

} // namespace support
