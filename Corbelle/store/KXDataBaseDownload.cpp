// Operations of the store on the Download table (one row per task, keyed by info-hash).
#include "Corbelle/store/KXDataBase.hpp"

#include <array>
#include <optional>

#include "Corbelle/store/AsciiCase.hpp"

namespace corbelle {

namespace {

// Every column the Download table has or gains: the eleven of the schema, then the three
// the first save of a task adds. Column names that callers pass are looked up here and the
// statement uses this spelling, so no caller text ever becomes statement text.
constexpr std::array<std::string_view, 14> kDownloadColumns{
    "HASH_ID",       "CODE",      "TYPE",         "NAME",       "TASK_REFERURL",
    "TASK_CACHEURL", "FILE_PATH", "SIZE",         "DLD_PROGRESS", "DLD_STATUS",
    "FILE_LIST",     "TASK_BACKUP_URL", "TASK_S_ID", "TASK_RTYPE",
};

std::optional<std::string_view> downloadColumn(std::string_view name) {
    for (std::string_view column : kDownloadColumns)
        if (equalsIgnoringAsciiCase(column, name)) return column;
    return std::nullopt;
}

std::span<const std::uint8_t> asBlob(const std::vector<std::uint8_t>& bytes) { return bytes; }

} // namespace

void KXDataBase::addDownloadTask(std::string_view hash, std::string_view code, std::string_view type,
                                 std::string_view name, std::string_view taskReferurl,
                                 std::string_view taskCacheurl, std::string_view filePath, double size,
                                 std::int64_t dldProgress, std::int64_t dldStatus, const FileList& file_list) {
    const std::vector<std::uint8_t> fileList = FileListCodec::encode(file_list);
    const std::string sql = "INSERT INTO " + TABLE_DOWNLOAD +
                            " (HASH_ID,CODE,TYPE,NAME,TASK_REFERURL,TASK_CACHEURL,FILE_PATH,SIZE,DLD_PROGRESS,"
                            "DLD_STATUS,FILE_LIST) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?,?)";
    // A row with this hash already there makes the insert fail on the key: it stays as it was.
    kDBQueue_.inDatabase([&](Database& db) {
        db.executeUpdate(sql, {hash, code, type, name, taskReferurl, taskCacheurl, filePath, size, dldProgress,
                               dldStatus, asBlob(fileList)});
    });
}

void KXDataBase::addColumnIfMissing(std::string_view column, std::string_view declaredType) {
    // A failed check counts as missing: the ALTER is tried and fails if the column is there.
    if (!kDatabase_.columnExists(column, TABLE_DOWNLOAD)) {
        kDatabase_.executeStatements("ALTER TABLE " + TABLE_DOWNLOAD + " ADD COLUMN " + std::string(column) + " " +
                                     std::string(declaredType));
    }
}

void KXDataBase::addNewColumnNameForTable(std::string_view value, std::string_view hashId,
                                          std::string_view columnName) {
    const auto column = downloadColumn(columnName);
    if (!column) return;
    addColumnIfMissing(*column, "VARCHAR");
    updateStringDownloadTask(hashId, *column, value);
}

void KXDataBase::addIntColumnNameForTable(std::int64_t value, std::string_view hashId,
                                          std::string_view columnName) {
    const auto column = downloadColumn(columnName);
    if (!column) return;
    addColumnIfMissing(*column, "INTEGER");
    updateIntDownloadTask(hashId, *column, value);
}

void KXDataBase::queryDownloadTaskTable(const ResultSetBlock& taskSet) {
    kDBQueue_.inDatabase([&](Database& db) {
        ResultSet rs = db.executeQuery("SELECT * FROM " + TABLE_DOWNLOAD);
        if (taskSet) taskSet(rs);
    });
}

void KXDataBase::updateIntDownloadTask(std::string_view hash, std::string_view key, std::int64_t value) {
    const auto column = downloadColumn(key);
    if (!column) return;
    const std::string sql = "UPDATE " + TABLE_DOWNLOAD + " SET " + std::string(*column) + " = ? WHERE HASH_ID = ?";
    kDBQueue_.inDatabase([&](Database& db) { db.executeUpdate(sql, {value, hash}); });
}

void KXDataBase::updateStringDownloadTask(std::string_view hash, std::string_view key, std::string_view value) {
    const auto column = downloadColumn(key);
    if (!column) return;
    const std::string sql = "UPDATE " + TABLE_DOWNLOAD + " SET " + std::string(*column) + " = ? WHERE HASH_ID = ?";
    kDBQueue_.inDatabase([&](Database& db) { db.executeUpdate(sql, {value, hash}); });
}

void KXDataBase::updateBlobDownloadTask(std::string_view hash, std::string_view key, const FileList& value) {
    const auto column = downloadColumn(key);
    if (!column) return;
    const std::vector<std::uint8_t> bytes = FileListCodec::encode(value);
    const std::string sql =
        "UPDATE  " + TABLE_DOWNLOAD + " SET " + std::string(*column) + " = ? WHERE HASH_ID = ? ";
    kDBQueue_.inDatabase([&](Database& db) { db.executeUpdate(sql, {asBlob(bytes), hash}); });
}

void KXDataBase::deleteDownloadTask(std::string_view hash) {
    const std::string sql = "DELETE FROM " + TABLE_DOWNLOAD + " WHERE HASH_ID = ?";
    kDBQueue_.inDatabase([&](Database& db) { db.executeUpdate(sql, {hash}); });
}

} // namespace corbelle
