// The store's file, connections, schema, open count and the Config table.
#include "Corbelle/store/KXDataBase.hpp"

#include <array>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/StandardFolders.hpp"

namespace corbelle {

namespace {

// Reads an integer as the stored schema version is read: leading white space, an optional
// sign, then decimal digits up to the first other character; no digits gives 0. Values
// beyond 64 bits stop at the nearest limit.
std::int64_t leadingInteger(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0; // accumulated negatively, so kMin fits
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int digit = s[i] - '0';
        if (value < (kMin + digit) / 10) return negative ? kMin : kMax;
        value = value * 10 - digit;
    }
    if (negative) return value;
    return value == kMin ? kMax : -value;
}

} // namespace

KXDataBase& KXDataBase::shareInstance() {
    // Made once, however many threads ask first; never released.
    static KXDataBase* const instance =
        new KXDataBase(platform::StandardFolders::documents() + "/kestrel.sqlite");
    return *instance;
}

KXDataBase::KXDataBase(std::string path) : kDatabase_(path), kDBQueue_(path) {
    const bool direct = kDatabase_.open();
    if (direct) {
        kCount_ = 1;
        schemaStep();
    }
    if (!direct || !kDBQueue_.isOpen()) {
        const std::string why = direct ? kDBQueue_.lastOpenError() : kDatabase_.lastOpenError();
        std::fprintf(stderr, "KXDataBase: cannot open %s (%s); the store will keep nothing\n",
                     path.c_str(), why.c_str());
    }
}

std::int64_t KXDataBase::kCount() const { return kCount_.load(); }

void KXDataBase::setKCount(std::int64_t value) { kCount_.store(value); }

std::int64_t KXDataBase::addToKCount(std::int64_t delta) { return kCount_.fetch_add(delta) + delta; }

bool KXDataBase::openDatabase() {
    if (!kDatabase_.open()) return false;
    addToKCount(1);
    return true;
}

void KXDataBase::closeDatabase() {
    if (addToKCount(-1) > 0) return;
    kDatabase_.close();
}

void KXDataBase::createTable() {
    if (!openDatabase()) return;
    schemaStep();
}

void KXDataBase::schemaStep() {
    const std::array<std::pair<const std::string*, const char*>, 7> tables{{
        {&TABLE_CONFIG, " (KEY TEXT PRIMARY KEY NOT NULL, VALUE TEXT);"},
        {&TABLE_DOWNLOAD,
         "(HASH_ID VARCHAR(200) PRIMARY KEY NOT NULL,CODE VARCHAR, TYPE VARCHAR, NAME VARCHAR, "
         "TASK_REFERURL VARCHAR, TASK_CACHEURL VARCHAR,FILE_PATH VARCHAR, SIZE DOUBLE Default 0, "
         "DLD_PROGRESS INTEGER Default 0, DLD_STATUS INTEGER Default 0,FILE_LIST BLOB);"},
        {&TABLE_PLAY_LIST,
         "(FULL_PATH VARCHAR,SAVE_PATH VARCHAR,FILE_NAME VARCHAR, FILE_ID VARCHAR, PLAY_URL VARCHAR,"
         "SIZE VARCHAR,INFOHASH VARCHAR,INSERT_DATE VARCHAR, INSERT_TIME VARCHAR);"},
        {&TABLE_PLAY_HISTORY,
         "(FULL_PATH VARCHAR,SAVE_PATH VARCHAR,FILE_NAME VARCHAR, FILE_ID VARCHAR, POSITION_TIME VARCHAR);"},
        {&TABLE_BOOKMARK, "(PATH VARCHAR,BOOKMARK BLOB);"},
        {&TABLE_WEB_HISTORY,
         "(WEB_URL VARCHAR PRIMARY KEY NOT NULL,WEB_TITLE VARCHAR,KEYWORD VARCHAR,CODE VARCHAR,"
         "TIME DOUBLE Default 0,RTYPE VARCHAR);"},
        {&TABLE_WEB_COLLECT,
         "(WEB_URL VARCHAR PRIMARY KEY NOT NULL,WEB_TITLE VARCHAR,KEYWORD VARCHAR,CODE VARCHAR,"
         "TIME DOUBLE Default 0,RTYPE VARCHAR);"},
    }};
    kDBQueue_.inDatabase([&](Database&) {
        // Each statement stands alone: one that fails does not stop the next.
        for (const auto& [name, columns] : tables)
            kDatabase_.executeStatements("CREATE TABLE IF NOT EXISTS " + *name + columns);
        // No migration is keyed on the version: only a missing or non-positive one is set.
        if (findIntConfig(CONFIG_VERSION, 0) <= 0) setIntConfig(CONFIG_VERSION, VERSION);
    });
}

std::int64_t KXDataBase::findIntConfig(std::string_view key) { return findIntConfig(key, 0); }

std::int64_t KXDataBase::findIntConfig(std::string_view key, std::int64_t defaultValue) {
    return leadingInteger(findConfig(key, std::to_string(defaultValue)));
}

std::string KXDataBase::findConfig(std::string_view key) { return findConfig(key, ""); }

std::string KXDataBase::findConfig(std::string_view key, std::string_view defaultValue) {
    ResultSet rs = kDatabase_.executeQuery("SELECT VALUE from " + TABLE_CONFIG + " where KEY = ?", {key});
    if (rs.next()) {
        // A NULL VALUE (only other software writes one) reads as absent.
        if (auto value = rs.text("VALUE")) return std::move(*value);
    }
    return std::string(defaultValue);
}

bool KXDataBase::setIntConfig(std::string_view key, std::int64_t value) {
    return setConfig(key, std::to_string(value));
}

bool KXDataBase::setConfig(std::string_view key, std::string_view value) {
    kDatabase_.executeUpdate("DELETE FROM " + TABLE_CONFIG + " WHERE KEY = ?", {key});
    return kDatabase_.executeUpdate("INSERT INTO " + TABLE_CONFIG + " (KEY, VALUE) values (?, ?)", {key, value});
}

void KXDataBase::queryOnDirect(const std::string& table, const ResultSetBlock& block) {
    kDBQueue_.inDatabase([&](Database&) {
        ResultSet rs = kDatabase_.executeQuery("SELECT * FROM " + table);
        if (block) block(rs);
    });
}

} // namespace corbelle
