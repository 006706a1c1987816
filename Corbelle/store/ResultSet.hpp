// The rows of one query, read one at a time and by column name. Every reader tells a
// NULL (or a column the query does not have) apart from a value: it gives no value.
//
// Threads: a ResultSet is used and closed on the thread that made it; while it is open it
// holds its connection's lock (see Database.hpp). Closing (or destroying) it releases the
// statement and the lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace corbelle {

using Bytes = std::vector<std::uint8_t>;

class ResultSet {
public:
    // A result set that yields no row (what a query that could not run gives).
    ResultSet() = default;
    ~ResultSet();
    ResultSet(ResultSet&& other) noexcept;
    ResultSet& operator=(ResultSet&& other) noexcept;
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    // Steps to the next row. False at the end, after close(), or when a step fails.
    bool next();
    // Ends the query; later next() calls give false. Safe to call more than once.
    void close();
    // True when the query could not run or a step failed (not at a normal end).
    bool failed() const { return failed_; }

    // The query's column names, in order (available before the first next()).
    const std::vector<std::string>& columnNames() const { return names_; }
    // Whether the query has this column, ignoring ASCII case.
    bool hasColumn(std::string_view name) const { return columnIndex(name) >= 0; }

    // Readers of the current row by column name (ASCII case ignored). Each gives no value
    // for NULL, for a column the query lacks, and when there is no current row. SQLite's
    // own conversions apply between storage classes (an INTEGER read as text, ...).
    bool isNull(std::string_view name) const;
    std::optional<std::string> text(std::string_view name) const;
    std::optional<std::int64_t> int64(std::string_view name) const;
    std::optional<double> doubleValue(std::string_view name) const;
    std::optional<Bytes> bytes(std::string_view name) const;

private:
    friend class Database;
    ResultSet(sqlite3_stmt* stmt, std::unique_lock<std::recursive_mutex> lock);
    static ResultSet failedSet();

    int columnIndex(std::string_view name) const;
    // Index of the column when there is a current row and the value is not NULL; else -1.
    int valueIndex(std::string_view name) const;

    sqlite3_stmt* stmt_ = nullptr;
    std::unique_lock<std::recursive_mutex> lock_;
    std::vector<std::string> names_;
    bool onRow_ = false;
    bool failed_ = false;
};

} // namespace corbelle
