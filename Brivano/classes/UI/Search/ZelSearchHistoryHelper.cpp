/*
 * Keeps the recent searches as archived texts and decodes them whenever entities are needed. A
 * save first looks for the same search: a match moves to the front, otherwise the new entry goes
 * there and the last one may drop out. Saving and deleting change the user defaults too, while
 * fetching only reads them. Because a write replaces the whole stored list with the one in memory,
 * the fetch has to come before the first save.
 */
#include "Brivano/classes/UI/Search/ZelSearchHistoryHelper.hpp"

#include "base/UserDefaults.hpp"

#include <algorithm>
#include <optional>

namespace brivano {

namespace {

// The decoded entity, or nothing for an entry that is no readable archive or has no
// name (the decoder gives an empty entity for a text that is no archive).
std::optional<corbelle::ZelSearchMindEntity> decode(const std::string& data) {
    auto entity = corbelle::ZelSearchMindEntity::initWithCoder(data);
    if (!entity.name) return std::nullopt;
    return entity;
}

bool sameEntity(const corbelle::ZelSearchMindEntity& a, const corbelle::ZelSearchMindEntity& b) {
    // Codes decide when both have one, whatever the names say. A code on one side only is no
    // match, even with equal names.
    if (a.code && b.code) return *a.code == *b.code;
    if (!a.code && !b.code) return a.name == b.name;
    return false;
}

}  // namespace

ZelSearchHistoryHelper& ZelSearchHistoryHelper::shareInstance() {
    // Never deleted, so it can still be used while the program shuts down.
    static ZelSearchHistoryHelper* store = new ZelSearchHistoryHelper();
    return *store;
}

void ZelSearchHistoryHelper::fetchHistoryInfoInLocal() {
    const auto stored = platform::UserDefaults::standard().object(kHistoryKey);
    if (!stored) return;
    const auto* array = stored->arrayValue();
    if (!array) return;
    std::vector<std::string> info;
    info.reserve(array->size());
    for (const auto& element : *array) {
        const auto* text = element.stringValue();
        // An empty text stands in for an element that is no string, so the later ones keep their
        // positions.
        info.push_back(text ? *text : std::string());
    }
    historyInfo_ = std::move(info);
}

std::vector<corbelle::ZelSearchMindEntity> ZelSearchHistoryHelper::getHistoryInfoModel() const {
    return convertDataToEntity(historyInfo_);
}

void ZelSearchHistoryHelper::saveSearchHistoryInfo(const corbelle::ZelSearchMindEntity& entity) {
    if (isHaveSameEntity(entity)) return;
    // With ten entries 10 > 9 holds, so the last one goes and the insertion makes ten again; with
    // nine nothing is dropped.
    if (historyInfo_.size() > kMaxEntries - 1) historyInfo_.pop_back();
    historyInfo_.insert(historyInfo_.begin(), entity.encodeWithCoder());
    updateLocalData();
}

bool ZelSearchHistoryHelper::isHaveSameEntity(const corbelle::ZelSearchMindEntity& entity) {
    auto entities = convertDataToEntity(historyInfo_);
    const auto hit = std::find_if(entities.begin(), entities.end(),
                                  [&](const corbelle::ZelSearchMindEntity& e) { return sameEntity(e, entity); });
    if (hit == entities.end()) return false;
    // Moves the match to the front and keeps the order of the rest: A, B, C, D with a match on C
    // becomes C, A, B, D.
    std::rotate(entities.begin(), hit, hit + 1);
    // Rebuilt from the decoded entries, so unreadable ones leave the list here.
    historyInfo_ = convertEntityToData(entities);
    updateLocalData();
    return true;
}

void ZelSearchHistoryHelper::deleteHistoryInfoAtIndex(long index) {
    // With three entries 0 to 2 pass; 3 or -1 returns without a write.
    if (index < 0 || static_cast<std::size_t>(index) >= historyInfo_.size()) return;
    historyInfo_.erase(historyInfo_.begin() + index);
    updateLocalData();
}

void ZelSearchHistoryHelper::deleteAllHistoryInfo() {
    historyInfo_.clear();
    platform::UserDefaults::standard().remove(kHistoryKey);
}

void ZelSearchHistoryHelper::updateLocalData() {
    // Setting the whole list replaces the stored value in one atomic file write, so
    // there is no moment at which the file holds no history.
    auto& defaults = platform::UserDefaults::standard();
    platform::JsonValue::Array array;
    array.reserve(historyInfo_.size());
    for (const auto& data : historyInfo_) array.emplace_back(data);
    defaults.set(kHistoryKey, platform::JsonValue(std::move(array)));
    defaults.synchronize();
}

std::vector<corbelle::ZelSearchMindEntity> ZelSearchHistoryHelper::convertDataToEntity(const std::vector<std::string>& data) {
    std::vector<corbelle::ZelSearchMindEntity> out;
    for (const auto& d : data) {
        // Counts decoded entries, not texts read, so an unreadable text does not use up one of the
        // ten places.
        if (out.size() == kMaxEntries) break;
        if (auto entity = decode(d)) out.push_back(std::move(*entity));
    }
    return out;
}

std::vector<std::string> ZelSearchHistoryHelper::convertEntityToData(const std::vector<corbelle::ZelSearchMindEntity>& entities) {
    std::vector<std::string> out;
    out.reserve(entities.size());
    for (const auto& e : entities) out.push_back(e.encodeWithCoder());
    return out;
}

}  // namespace brivano
