// Shared by the store tests: a store on a file in a fresh temporary folder, and the
// sqlite3 command-line program as an outside view of that file.
#pragma once

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Corbelle/store/KXDataBase.hpp"
#include "support/SqliteRead.hpp"
#include "support/TempDir.hpp"

namespace corbelle::test {

// Quotes a word for /bin/sh.
inline std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Runs the sqlite3 program on a database file (waiting for a write under way); returns
// what it printed.
inline std::string sqliteCli(const std::string& path, const std::string& sql) {
    int rc = 0;
    std::string out = support::runCommand(support::sqliteCommand(path, sql) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << sql << "\n" << out;
    return out;
}

// A temporary folder on the memory file system when one is writable, else under $TMPDIR.
// The store tests exercise statements and locking, not the disk's flush time, which
// would make every commit cost milliseconds.
class FastTempDir {
public:
    FastTempDir() : tmpdir_("TMPDIR", memoryFolder()) {}
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    static std::optional<std::string> memoryFolder() {
        if (access("/dev/shm", W_OK) == 0) return std::string("/dev/shm");
        const char* tmp = std::getenv("TMPDIR");
        return tmp ? std::optional<std::string>(tmp) : std::nullopt;
    }
    support::ScopedEnv tmpdir_;
    support::TempDir dir_;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { store = std::make_unique<KXDataBase>(path); }

    std::string cli(const std::string& sql) const { return sqliteCli(path, sql); }

    FastTempDir dir;
    std::string path = dir.file("kestrel.sqlite");
    std::unique_ptr<KXDataBase> store;
};

} // namespace corbelle::test
