// Result sets over a prepared SQLite statement, read by column name.
#include "Corbelle/store/ResultSet.hpp"

#include <sqlite3.h>

#include <utility>

#include "Corbelle/store/AsciiCase.hpp"

namespace corbelle {

// Takes over stmt, which close() later finalises, and holds the moved lock until then. The column
// names are copied here, so they stay readable after the statement is gone.
ResultSet::ResultSet(sqlite3_stmt* stmt, std::unique_lock<std::recursive_mutex> lock)
    : stmt_(stmt), lock_(std::move(lock)) {
    const int n = sqlite3_column_count(stmt_);
    names_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // SQLite gives a null name when it runs out of memory; an empty text takes its place so
        // that positions in names_ still equal column numbers.
        const char* name = sqlite3_column_name(stmt_, i);
        names_.emplace_back(name ? name : "");
    }
}

// Holds neither statement nor lock, so next() gives false at once, while failed() tells it apart
// from a query without rows.
ResultSet ResultSet::failedSet() {
    ResultSet r;
    r.failed_ = true;
    return r;
}

ResultSet::~ResultSet() { close(); }

// Nulling the source's statement keeps its destructor from finalising what this object now owns.
ResultSet::ResultSet(ResultSet&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      lock_(std::move(other.lock_)),
      names_(std::move(other.names_)),
      onRow_(std::exchange(other.onRow_, false)),
      failed_(other.failed_) {}

ResultSet& ResultSet::operator=(ResultSet&& other) noexcept {
    if (this != &other) {
        // The statement held so far is finalised under its own lock before both are overwritten.
        close();
        stmt_ = std::exchange(other.stmt_, nullptr);
        lock_ = std::move(other.lock_);
        names_ = std::move(other.names_);
        onRow_ = std::exchange(other.onRow_, false);
        failed_ = other.failed_;
    }
    return *this;
}

bool ResultSet::next() {
    onRow_ = false;
    if (!stmt_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        onRow_ = true;
        return true;
    }
    // Any code but a row or the normal end counts as a failure. Either way the set closes here, so
    // the lock is not kept until destruction.
    if (rc != SQLITE_DONE) failed_ = true;
    close();
    return false;
}

void ResultSet::close() {
    onRow_ = false;
    if (stmt_) {
        // Finalising uses the connection, so it comes before the unlock.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
    if (lock_.owns_lock()) lock_.unlock();
}

int ResultSet::columnIndex(std::string_view name) const {
    // When two columns share a name, the first one is read.
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (equalsIgnoringAsciiCase(names_[i], name)) return static_cast<int>(i);
    return -1;
}

int ResultSet::valueIndex(std::string_view name) const {
    if (!onRow_) return -1;
    const int i = columnIndex(name);
    if (i < 0 || sqlite3_column_type(stmt_, i) == SQLITE_NULL) return -1;
    return i;
}

bool ResultSet::isNull(std::string_view name) const { return valueIndex(name) < 0; }

std::optional<std::string> ResultSet::text(std::string_view name) const {
    const int i = valueIndex(name);
    if (i < 0) return std::nullopt;
    // The text is fetched before its length, because the fetch may convert the value and the byte
    // count must be that of the converted text.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    const int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::int64_t> ResultSet::int64(std::string_view name) const {
    const int i = valueIndex(name);
    if (i < 0) return std::nullopt;
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
}

std::optional<double> ResultSet::doubleValue(std::string_view name) const {
    const int i = valueIndex(name);
    if (i < 0) return std::nullopt;
    return sqlite3_column_double(stmt_, i);
}

std::optional<Bytes> ResultSet::bytes(std::string_view name) const {
    const int i = valueIndex(name);
    if (i < 0) return std::nullopt;
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    const int n = sqlite3_column_bytes(stmt_, i);
    // SQLite gives a null pointer for a blob of length zero; that is an empty value here, not a
    // missing one.
    return p ? Bytes(p, p + n) : Bytes();
}

} // namespace corbelle
