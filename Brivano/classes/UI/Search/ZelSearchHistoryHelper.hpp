// The search history: the last ten searches, newest first, each the whole suggestion
// entity the search was started with, in memory and in the standard user defaults.
//
// Stored form: key "SEARCH_HISTORY_INFO", a JSON array of at most 10 strings, newest
// first, each one entity's archived text (ZelSearchMindEntity::encodeWithCoder).
// Every write except deleteAllHistoryInfo sets the whole in-memory list under the key
// and synchronizes the defaults; deleteAllHistoryInfo only removes the key.
//
// Identity of an entry: two entities are the same when both carry a code and the codes
// are equal, or when neither carries a code and their names are equal. An entry that
// is no readable archive or has no name is skipped when the list is decoded and never
// matches.
//
// Threads: main thread only; the shared store is made once under a once-only guard.
#pragma once

#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include <string>
#include <vector>

namespace brivano {

class ZelSearchHistoryHelper {
public:
    static constexpr const char* kHistoryKey = "SEARCH_HISTORY_INFO";
    static constexpr std::size_t kMaxEntries = 10;

    static ZelSearchHistoryHelper& shareInstance();

    // The in-memory list: one archived entity per entry, newest first.
    const std::vector<std::string>& historyInfo() const { return historyInfo_; }
    void setHistoryInfo(std::vector<std::string> info) { historyInfo_ = std::move(info); }

    // Replaces the in-memory list with the stored one when the stored value is an
    // array (an element that is no string is kept as an unreadable entry); a stored
    // value of another type leaves the list unchanged. Writes nothing.
    void fetchHistoryInfoInLocal();
    // The readable entries, in list order, at most the first 10.
    std::vector<corbelle::ZelSearchMindEntity> getHistoryInfoModel() const;
    // Stores `entity` first, unless the same-entity test finds it (which moves the stored
    // entry first); the oldest entry goes when ten are held already.
    void saveSearchHistoryInfo(const corbelle::ZelSearchMindEntity& entity);
    // True when an entry is the same as `entity`; that entry (with its own values) then
    // moves first, the list is archived again from the decoded entries and written.
    bool isHaveSameEntity(const corbelle::ZelSearchMindEntity& entity);
    // Removes the entry at `index` (an index outside the list changes nothing), writes.
    void deleteHistoryInfoAtIndex(long index);
    // Empties the list and removes the key from the defaults.
    void deleteAllHistoryInfo();
    // Writes the in-memory list through.
    void updateLocalData();

    // Decodes at most the first 10 readable entries, in order.
    static std::vector<corbelle::ZelSearchMindEntity> convertDataToEntity(const std::vector<std::string>& data);
    // Archives every entity, in order.
    static std::vector<std::string> convertEntityToData(const std::vector<corbelle::ZelSearchMindEntity>& entities);

private:
    ZelSearchHistoryHelper() = default;

    std::vector<std::string> historyInfo_;
};

}  // namespace brivano
