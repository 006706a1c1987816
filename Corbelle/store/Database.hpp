// Thin layer over SQLite's C API: one Database object per connection. It opens a file
// read-write (creating it), runs statements whose values are always bound arguments,
// runs queries that yield a ResultSet read by column name, and answers whether a table
// has a column. Nothing here pastes a value into statement text.
//
// Threads: a Database may be used from any thread. The connection is opened in SQLite's
// full-mutex mode, and on top of that each statement runs whole under the object's own
// (recursive) lock, and a ResultSet holds that lock until it is closed. So statements of
// one connection never interleave: a write on a connection never finds that connection
// halfway through another thread's read, which would make SQLite give up on a lock at
// once instead of waiting out the busy time. The same thread may run further statements
// while it holds a ResultSet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Corbelle/store/ResultSet.hpp"

struct sqlite3;

namespace corbelle {

// One statement argument. Text and bytes are views: the caller keeps them alive for the
// call (the statement copies what it must keep).
using SqlArg = std::variant<std::nullptr_t, std::int64_t, double, std::string_view,
                            std::span<const std::uint8_t>>;

class Database {
public:
    // How long a statement that finds the file locked by another connection retries.
    static constexpr int kBusyTimeoutMs = 2000;

    // Makes the object for a path; nothing is opened yet.
    explicit Database(std::string path);
    // Closes the connection if it is open.
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& path() const { return path_; }

    // Opens the connection read-write, creating the file when absent, in full-mutex
    // mode with the 2 s busy wait. True when the connection is open afterwards (an open
    // connection stays as it is). On failure lastOpenError() says why.
    bool open();
    // Closes the connection. True when it was open and is now closed. A ResultSet still
    // held by this thread stays readable until it is closed.
    bool close();
    bool isOpen() const;
    // Why the last open() failed; empty after a successful one.
    std::string lastOpenError() const;

    // Runs one statement with the arguments bound in order (?1, ?2, ...). True when it
    // ran to completion; false when the connection is closed or the statement failed.
    bool executeUpdate(std::string_view sql, std::initializer_list<SqlArg> args = {});
    // Runs one query with bound arguments. When it cannot run (closed connection, bad
    // statement, bind failure) the result set yields no row and says failed().
    ResultSet executeQuery(std::string_view sql, std::initializer_list<SqlArg> args = {});
    // Runs statement text that takes no arguments (one or more statements).
    bool executeStatements(std::string_view sql);
    // Whether `table` has a column named `column`, names compared ignoring ASCII case.
    // False when the table does not exist or the check itself fails.
    bool columnExists(std::string_view column, std::string_view table);

private:
    std::string path_;
    mutable std::recursive_mutex mutex_;
    sqlite3* db_ = nullptr;
    std::string openError_;
};

} // namespace corbelle
