// Operations of the store on the WEB_HISTORY and WEB_COLLECT tables.
#include "Corbelle/store/KXDataBase.hpp"

namespace corbelle {

namespace {

// An absent text binds NULL: the key column refuses it, the others keep it as NULL.
SqlArg textOrNull(const std::optional<std::string>& text) {
    return text ? SqlArg(std::string_view(*text)) : SqlArg(nullptr);
}

} // namespace

void KXDataBase::addWebEntity(const std::string& table, std::string_view columnsAndValues,
                              const ZelWebHistoryEntity& entity) {
    const std::string sql = "INSERT INTO " + table + std::string(columnsAndValues);
    // An address stored already makes the insert fail on the key; the row stays as it was.
    kDBQueue_.inDatabase([&](Database& db) {
        db.executeUpdate(sql, {textOrNull(entity.webURL), textOrNull(entity.webTitle), textOrNull(entity.keyword),
                               textOrNull(entity.code), entity.time, textOrNull(entity.rtype)});
    });
}

void KXDataBase::deleteWebEntity(const std::string& table, const ZelWebHistoryEntity& entity) {
    const std::string sql = "DELETE FROM " + table + " WHERE WEB_URL = ?";
    kDBQueue_.inDatabase([&](Database& db) { db.executeUpdate(sql, {textOrNull(entity.webURL)}); });
}

void KXDataBase::addWebCollect(const ZelWebHistoryEntity& entity) {
    addWebEntity(TABLE_WEB_COLLECT, " (WEB_URL,WEB_TITLE,KEYWORD,CODE,TIME,RTYPE) values (?, ?, ?, ?, ?,?)", entity);
}

void KXDataBase::queryWebCollect(const ResultSetBlock& resultSet) { queryOnDirect(TABLE_WEB_COLLECT, resultSet); }

void KXDataBase::deleteWebCollect(const ZelWebHistoryEntity& entity) { deleteWebEntity(TABLE_WEB_COLLECT, entity); }

void KXDataBase::addWebHistory(const ZelWebHistoryEntity& entity) {
    addWebEntity(TABLE_WEB_HISTORY, " (WEB_URL,WEB_TITLE,KEYWORD,CODE,TIME,RTYPE) values (?, ?, ?, ?,?,?)", entity);
}

void KXDataBase::queryWebHistory(const ResultSetBlock& resultSet) { queryOnDirect(TABLE_WEB_HISTORY, resultSet); }

void KXDataBase::deleteWebHistory(const ZelWebHistoryEntity& entity) { deleteWebEntity(TABLE_WEB_HISTORY, entity); }

void KXDataBase::updateWebHistory(std::string_view url, double time) {
    const std::string sql = "UPDATE " + TABLE_WEB_HISTORY + " SET TIME = ? WHERE WEB_URL = ?";
    kDBQueue_.inDatabase([&](Database& db) { db.executeUpdate(sql, {time, url}); });
}

} // namespace corbelle
