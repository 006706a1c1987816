// One SQLite connection: open/close, statements with bound arguments, queries, column check.
#include "Corbelle/store/Database.hpp"

#include <sqlite3.h>

#include "Corbelle/store/AsciiCase.hpp"

namespace corbelle {

namespace {

// Binds the arguments in order. `lifetime` is SQLITE_STATIC when the statement is
// finished before the arguments go away, SQLITE_TRANSIENT when it may outlive them.
bool bindAll(sqlite3_stmt* stmt, std::initializer_list<SqlArg> args, sqlite3_destructor_type lifetime) {
    int index = 0;
    for (const SqlArg& arg : args) {
        // SQLite numbers parameters from 1, so the index moves on before the bind.
        ++index;
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(arg)) {
            rc = sqlite3_bind_null(stmt, index);
        } else if (const auto* i = std::get_if<std::int64_t>(&arg)) {
            rc = sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(*i));
        } else if (const auto* d = std::get_if<double>(&arg)) {
            rc = sqlite3_bind_double(stmt, index, *d);
        } else if (const auto* t = std::get_if<std::string_view>(&arg)) {
            // A view without storage is still a text (the empty one), never NULL.
            const char* data = t->data() ? t->data() : "";
            rc = sqlite3_bind_text64(stmt, index, data, t->size(), lifetime, SQLITE_UTF8);
        } else if (const auto* b = std::get_if<std::span<const std::uint8_t>>(&arg)) {
            // SQLite binds a null pointer as NULL; an empty byte block stays a blob.
            rc = b->empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                            : sqlite3_bind_blob64(stmt, index, b->data(), b->size(), lifetime);
        }
        // Stops at the first failure, which includes an argument beyond the statement's last
        // parameter. Parameters left without an argument stay NULL and are not reported.
        if (rc != SQLITE_OK) return false;
    }
    return true;
}

} // namespace

Database::Database(std::string path) : path_(std::move(path)) {}

Database::~Database() { close(); }

bool Database::open() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (db_) return true;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path_.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It holds the message, so the
        // text is copied before the close; without a handle only the code's general text is left.
        openError_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Stored only once the connection is fully set up, so a non-null db_ means open for every
    // other method.
    db_ = db;
    openError_.clear();
    return true;
}

bool Database::close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!db_) return false;
    // close_v2 defers the release while a statement of this thread is still open.
    sqlite3_close_v2(db_);
    // From here on statements fail at their db_ check, a second close() returns false, and open()
    // may connect again.
    db_ = nullptr;
    return true;
}

bool Database::isOpen() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return db_ != nullptr;
}

std::string Database::lastOpenError() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return openError_;
}

bool Database::executeUpdate(std::string_view sql, std::initializer_list<SqlArg> args) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!db_) return false;
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so the view needs no terminating zero. Text holding only blanks or
    // comments prepares without error but gives no statement, hence the second test. Only the
    // first statement of the text is compiled.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return false;
    }
    // SQLITE_STATIC avoids copies: the statement is finalized below, while the caller's views are
    // still alive. Starting from SQLITE_ROW makes the loop step at least once, and rows the
    // statement yields are passed over; a failed bind skips the loop.
    int rc = bindAll(stmt, args, SQLITE_STATIC) ? SQLITE_ROW : SQLITE_ERROR;
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

ResultSet Database::executeQuery(std::string_view sql, std::initializer_list<SqlArg> args) {
    // A unique_lock, because the lock has to move into the result set and outlast this call.
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    if (!db_) return ResultSet::failedSet();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return ResultSet::failedSet();
    }
    // The rows are stepped after this call returns, when the caller's views may be gone, so SQLite
    // takes its own copies.
    if (!bindAll(stmt, args, SQLITE_TRANSIENT)) {
        sqlite3_finalize(stmt);
        return ResultSet::failedSet();
    }
    // The result set takes over both statement and lock; other threads wait at the mutex until it
    // is closed.
    return ResultSet(stmt, std::move(lock));
}

bool Database::executeStatements(std::string_view sql) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!db_) return false;
    // sqlite3_exec needs zero-terminated text, which a view does not promise. It stops at the
    // first failing statement, and earlier ones are not undone unless the text opened a
    // transaction.
    const std::string text(sql);
    return sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Database::columnExists(std::string_view column, std::string_view table) {
    ResultSet rs = executeQuery("SELECT name FROM pragma_table_info(?)", {table});
    while (rs.next()) {
        const auto name = rs.text("name");
        if (name && equalsIgnoringAsciiCase(*name, column)) return true;
    }
    return false;
}

} // namespace corbelle
