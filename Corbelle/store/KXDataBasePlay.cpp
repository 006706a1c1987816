// Operations of the store on the PlayList, PlayHistory and BOOKMARK tables.
#include "Corbelle/store/KXDataBase.hpp"

namespace corbelle {

// Arguments are bound by position, so their order must follow the column list in the statement.
// The table declares no key: adding the same fullPath twice gives two rows.
bool KXDataBase::addPlayList(std::string_view fullPath, std::string_view path, std::string_view name,
                             std::string_view fileId, std::string_view playUrl, std::string_view size,
                             std::string_view infohash, std::string_view insertDate,
                             std::string_view insertTime) {
    const std::string sql = "INSERT INTO " + TABLE_PLAY_LIST +
                            " (FULL_PATH,SAVE_PATH,FILE_NAME,FILE_ID,PLAY_URL,SIZE,INFOHASH,INSERT_DATE,INSERT_TIME)"
                            " values (?, ?, ?, ?,?, ?,?, ?, ? )";
    bool inserted = false;
    // inDatabase returns only after the block has run, so the block can capture the locals by
    // reference and inserted has its final value at the return below.
    kDBQueue_.inDatabase([&](Database& db) {
        inserted =
            db.executeUpdate(sql, {fullPath, path, name, fileId, playUrl, size, infohash, insertDate, insertTime});
    });
    return inserted;
}

// The SELECT uses the direct connection but runs inside a queue block, so it takes its turn with
// the writes. Since a failed SELECT also gives an empty array, the callback cannot tell it from an
// empty table.
void KXDataBase::queryPLayList(const PlayListBlock& tasks) {
    kDBQueue_.inDatabase([&](Database&) {
        std::vector<ZelPlayListModel> models;
        {
            ResultSet rs = kDatabase_.executeQuery("SELECT * FROM " + TABLE_PLAY_LIST);
            while (rs.next()) {
                // A NULL FULL_PATH stays absent instead of becoming empty text; PathKeyedStoreList
                // keeps such a row but gives it no key.
                ZelPlayListModel m;
                m.full_path = rs.text("FULL_PATH");
                m.save_path = rs.text("SAVE_PATH");
                m.file_name = rs.text("FILE_NAME");
                m.file_Id = rs.text("FILE_ID");
                m.playUrl = rs.text("PLAY_URL");
                m.size = rs.text("SIZE");
                m.infoHash = rs.text("INFOHASH");
                m.insert_date = rs.text("INSERT_DATE");
                m.insert_time = rs.text("INSERT_TIME");
                models.push_back(std::move(m));
            }
        } // the read is over before the callback runs, so the callback may write
        if (tasks) tasks(std::move(models));
    });
}

// Compares the stored text as it is, with no canonical form applied, and removes every row that
// has this path.
void KXDataBase::deletePlayList(std::string_view fullPath) {
    const std::string sql = "DELETE FROM " + TABLE_PLAY_LIST + " where FULL_PATH = ?";
    kDBQueue_.inDatabase([&](Database& db) { db.executeUpdate(sql, {fullPath}); });
}

void KXDataBase::clearPlayList() {
    const std::string sql = "DELETE FROM " + TABLE_PLAY_LIST;
    kDBQueue_.inDatabase([&](Database& db) { db.executeUpdate(sql); });
}

void KXDataBase::queryPLayHistory(const PlayHistoryBlock& tasks) {
    kDBQueue_.inDatabase([&](Database&) {
        std::vector<ZelPlayHistoryModel> models;
        {
            // The inner scope ends this result set before the callback, as in queryPLayList;
            // without it the callback's writes would meet a read still open on the other
            // connection.
            ResultSet rs = kDatabase_.executeQuery("SELECT * FROM " + TABLE_PLAY_HISTORY);
            while (rs.next()) {
                ZelPlayHistoryModel m;
                m.full_path = rs.text("FULL_PATH");
                m.save_path = rs.text("SAVE_PATH");
                m.file_name = rs.text("FILE_NAME");
                m.file_Id = rs.text("FILE_ID");
                m.position_time = rs.text("POSITION_TIME");
                models.push_back(std::move(m));
            }
        }
        if (tasks) tasks(std::move(models));
    });
}

void KXDataBase::addPlayHistory(std::string_view fullPath, std::string_view path, std::string_view name,
                                std::string_view fileId, std::string_view POSITION_TIME) {
    const std::string sql = "INSERT INTO " + TABLE_PLAY_HISTORY +
                            " (FULL_PATH,SAVE_PATH,FILE_NAME,FILE_ID,POSITION_TIME) values (?, ?, ?, ?, ?)";
    kDBQueue_.inDatabase([&](Database& db) { db.executeUpdate(sql, {fullPath, path, name, fileId, POSITION_TIME}); });
}

// The time is bound first because its placeholder comes before the path's. Every row with the path
// changes; when there is none, no row is added.
void KXDataBase::updatePositonTime(std::string_view fullPath, std::string_view postionTime) {
    const std::string sql = "UPDATE " + TABLE_PLAY_HISTORY + " SET POSITION_TIME = ? WHERE FULL_PATH = ?";
    kDBQueue_.inDatabase([&](Database& db) { db.executeUpdate(sql, {postionTime, fullPath}); });
}

// The bytes are only borrowed and must stay valid until this returns, after the insert has run. A
// second bookmark for the same path adds another row.
void KXDataBase::addBookmark(std::string_view path, std::span<const std::uint8_t> bookmark) {
    const std::string sql = "INSERT INTO " + TABLE_BOOKMARK + " (PATH,BOOKMARK) values (?, ?)";
    kDBQueue_.inDatabase([&](Database& db) { db.executeUpdate(sql, {path, bookmark}); });
}

void KXDataBase::queryBookmarkTable(const ResultSetBlock& taskSet) { queryOnDirect(TABLE_BOOKMARK, taskSet); }

} // namespace corbelle
