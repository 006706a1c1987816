// The store: the one owner of "kestrel.sqlite" in the user's Documents folder. It creates
// the seven tables, keeps the schema version in Config, and has one operation per
// statement that the rest of the system runs against the file. Every value a caller gives
// is bound as a statement argument; statement text is made only of the store's own table
// names, fixed text and, for the Download table, column names taken from its fixed list.
//
// Connections and threads:
//   operation                                              connection  thread
//   findConfig, findIntConfig, setConfig, setIntConfig;     direct      the caller's
//     the column check and ALTER TABLE of addNewColumn...
//     and addIntColumn...
//   the schema step (construction, createTable)             direct      the database queue's,
//   the SELECT of queryPLayList, queryPLayHistory,                      the caller waiting
//     queryBookmarkTable, queryWebCollect, queryWebHistory
//   every INSERT, UPDATE, DELETE; the SELECT of             queue       the database queue's,
//     queryDownloadTaskTable                                            the caller waiting
// Every operation returns when its statement has run. Query callbacks run on the database
// queue's thread inside its block, before the query returns; the ResultSet they get is
// valid only during the call. A callback that calls the store again runs that call in
// place on the same thread. A write on the *other* connection from inside a callback
// whose result set is still open (Config or ALTER TABLE inside queryDownloadTaskTable's
// callback; table writes inside the bookmark and web callbacks) waits for that read:
// SQLite retries for the 2 s busy time, then the write fails quietly. The play list and
// play history callbacks get arrays read to the end, so they hold no read.
//
// Failures are quiet: a failed statement leaves the tables as they were, and the caller
// learns of it only through the Boolean results named below. A failed query still calls
// its callback once, with a result set (or array) that has no row. When a connection
// cannot be opened at construction the store prints one line on stderr; every operation
// that needs that connection then fails quietly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Corbelle/remote/ZelWebHistoryEntity.hpp"
#include "Corbelle/store/Database.hpp"
#include "Corbelle/store/DatabaseQueue.hpp"
#include "Corbelle/store/FileListCodec.hpp"
#include "Corbelle/store/ResultSet.hpp"
#include "Corbelle/store/ZelPlayHistoryModel.hpp"
#include "Corbelle/store/ZelPlayListModel.hpp"

namespace corbelle {

class KXDataBase {
public:
    using ResultSetBlock = std::function<void(ResultSet&)>;
    using PlayListBlock = std::function<void(std::vector<ZelPlayListModel>)>;
    using PlayHistoryBlock = std::function<void(std::vector<ZelPlayHistoryModel>)>;

    // The process's store at platform::StandardFolders::documents() + "/kestrel.sqlite",
    // made by the first call (concurrent first calls wait for it) and never released.
    static KXDataBase& shareInstance();

    // A store on the given file (the shared instance is the one on the documents
    // folder's "kestrel.sqlite"): opens both connections, creates the tables and sets
    // the schema version.
    explicit KXDataBase(std::string path);
    // The queue finishes what it holds, then both connections close.
    virtual ~KXDataBase() = default;
    KXDataBase(const KXDataBase&) = delete;
    KXDataBase& operator=(const KXDataBase&) = delete;

    // Table names and the schema version.
    const std::string TABLE_CONFIG = "Config";
    const std::string TABLE_DOWNLOAD = "Download";
    const std::string TABLE_PLAY_LIST = "PlayList";
    const std::string TABLE_PLAY_HISTORY = "PlayHistory";
    const std::string TABLE_BOOKMARK = "BOOKMARK";
    const std::string TABLE_WEB_HISTORY = "WEB_HISTORY";
    const std::string TABLE_WEB_COLLECT = "WEB_COLLECT";
    const std::int64_t VERSION = 1;
    const std::string CONFIG_VERSION = "DBVERSION";

    // The direct connection and the database queue (with its own connection).
    Database& kDatabase() { return kDatabase_; }
    DatabaseQueue& kDBQueue() { return kDBQueue_; }

    // Opens of the direct connection not yet matched by a close.
    virtual std::int64_t kCount() const;
    virtual void setKCount(std::int64_t value);
    // Adds delta in place; returns the new count.
    virtual std::int64_t addToKCount(std::int64_t delta);

    // ---- connection and schema ----
    // Opens the direct connection if needed and counts the open; false (count unchanged)
    // when it cannot be opened.
    virtual bool openDatabase();
    // Uncounts one open; closes the direct connection when none is left. The queue
    // connection stays open.
    virtual void closeDatabase();
    // openDatabase, then the schema step on the database queue. Counts an open.
    virtual void createTable();

    // ---- Config (direct connection, caller's thread) ----
    // The value as an integer (leading blanks, sign and digits; 0 without digits), or the
    // default when the key is absent.
    virtual std::int64_t findIntConfig(std::string_view key);
    virtual std::int64_t findIntConfig(std::string_view key, std::int64_t defaultValue);
    // The stored value, or the default ("" for the one-argument form) when the key is
    // absent, its VALUE is NULL, or the query fails.
    virtual std::string findConfig(std::string_view key);
    virtual std::string findConfig(std::string_view key, std::string_view defaultValue);
    virtual bool setIntConfig(std::string_view key, std::int64_t value);
    // Replaces the key's row; true when the new row was written.
    virtual bool setConfig(std::string_view key, std::string_view value);

    // ---- Download ----
    // Column names given as key/columnName are matched, ignoring case, against the table's
    // fixed list of fourteen columns and spelled as the list spells them; any other name
    // makes the operation run no statement at all.
    virtual void addDownloadTask(std::string_view hash, std::string_view code, std::string_view type,
                                 std::string_view name, std::string_view taskReferurl,
                                 std::string_view taskCacheurl, std::string_view filePath, double size,
                                 std::int64_t dldProgress, std::int64_t dldStatus, const FileList& file_list);
    // Adds the column as VARCHAR when the table lacks it, then updateStringDownloadTask.
    virtual void addNewColumnNameForTable(std::string_view value, std::string_view hashId,
                                          std::string_view columnName);
    // Adds the column as INTEGER when the table lacks it, then updateIntDownloadTask.
    virtual void addIntColumnNameForTable(std::int64_t value, std::string_view hashId,
                                          std::string_view columnName);
    virtual void queryDownloadTaskTable(const ResultSetBlock& taskSet);
    virtual void updateIntDownloadTask(std::string_view hash, std::string_view key, std::int64_t value);
    virtual void updateStringDownloadTask(std::string_view hash, std::string_view key, std::string_view value);
    virtual void updateBlobDownloadTask(std::string_view hash, std::string_view key, const FileList& value);
    virtual void deleteDownloadTask(std::string_view hash);

    // ---- PlayList, PlayHistory, BOOKMARK ----
    // True when the row was inserted.
    virtual bool addPlayList(std::string_view fullPath, std::string_view path, std::string_view name,
                             std::string_view fileId, std::string_view playUrl, std::string_view size,
                             std::string_view infohash, std::string_view insertDate,
                             std::string_view insertTime);
    virtual void queryPLayList(const PlayListBlock& tasks);
    virtual void deletePlayList(std::string_view fullPath);
    virtual void clearPlayList();
    virtual void queryPLayHistory(const PlayHistoryBlock& tasks);
    virtual void addPlayHistory(std::string_view fullPath, std::string_view path, std::string_view name,
                                std::string_view fileId, std::string_view POSITION_TIME);
    virtual void updatePositonTime(std::string_view fullPath, std::string_view postionTime);
    virtual void addBookmark(std::string_view path, std::span<const std::uint8_t> bookmark);
    virtual void queryBookmarkTable(const ResultSetBlock& taskSet);

    // ---- WEB_COLLECT, WEB_HISTORY ----
    // An absent text of the entity is stored as NULL, so an entity without webURL is
    // refused by the table's key.
    virtual void addWebCollect(const ZelWebHistoryEntity& entity);
    virtual void queryWebCollect(const ResultSetBlock& resultSet);
    virtual void deleteWebCollect(const ZelWebHistoryEntity& entity);
    virtual void addWebHistory(const ZelWebHistoryEntity& entity);
    virtual void queryWebHistory(const ResultSetBlock& resultSet);
    virtual void deleteWebHistory(const ZelWebHistoryEntity& entity);
    virtual void updateWebHistory(std::string_view url, double time);

private:
    // The seven CREATE statements, then the schema version (direct connection).
    void schemaStep();
    // A SELECT * of `table` on the direct connection, inside a block of the queue.
    void queryOnDirect(const std::string& table, const ResultSetBlock& block);
    // The shared insert/delete of the two web tables.
    void addWebEntity(const std::string& table, std::string_view columnsAndValues,
                      const ZelWebHistoryEntity& entity);
    void deleteWebEntity(const std::string& table, const ZelWebHistoryEntity& entity);
    // Shared by the two add-column operations.
    void addColumnIfMissing(std::string_view column, std::string_view declaredType);

    std::atomic<std::int64_t> kCount_{0};
    Database kDatabase_;
    DatabaseQueue kDBQueue_;
};

} // namespace corbelle
