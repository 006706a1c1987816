// A real store on a temporary file that also counts the calls the managers make, so a
// test can tell "no store call" from "a call that changed nothing".
#pragma once

#include <atomic>
#include <string>

#include "Corbelle/store/KXDataBase.hpp"

namespace corbelle::test {

// Each overridden store method adds one to its own atomic counter and then hands the same
// arguments to the KXDataBase implementation, so the call still has its real effect on the file.
// The counter goes up before the forward, so a call that changes no row is counted like any other.
// The two row readers at the end name the base class in their query calls, which skips the
// overrides, so a test can look at the rows without moving the counts it is about to check.
class CountingStore : public KXDataBase {
public:
    using KXDataBase::KXDataBase;

    bool addPlayList(std::string_view fullPath, std::string_view path, std::string_view name, std::string_view fileId,
                     std::string_view playUrl, std::string_view size, std::string_view infohash,
                     std::string_view insertDate, std::string_view insertTime) override {
        ++addPlayListCalls;
        return KXDataBase::addPlayList(fullPath, path, name, fileId, playUrl, size, infohash, insertDate, insertTime);
    }
    void queryPLayList(const PlayListBlock& tasks) override {
        ++queryPlayListCalls;
        KXDataBase::queryPLayList(tasks);
    }
    void deletePlayList(std::string_view fullPath) override {
        ++deletePlayListCalls;
        KXDataBase::deletePlayList(fullPath);
    }
    void clearPlayList() override {
        ++clearPlayListCalls;
        KXDataBase::clearPlayList();
    }
    void queryPLayHistory(const PlayHistoryBlock& tasks) override {
        ++queryPlayHistoryCalls;
        KXDataBase::queryPLayHistory(tasks);
    }
    void addPlayHistory(std::string_view fullPath, std::string_view path, std::string_view name,
                        std::string_view fileId, std::string_view position) override {
        ++addPlayHistoryCalls;
        KXDataBase::addPlayHistory(fullPath, path, name, fileId, position);
    }
    void updatePositonTime(std::string_view fullPath, std::string_view position) override {
        ++updatePositionCalls;
        KXDataBase::updatePositonTime(fullPath, position);
    }
    void addBookmark(std::string_view path, std::span<const std::uint8_t> bookmark) override {
        ++addBookmarkCalls;
        KXDataBase::addBookmark(path, bookmark);
    }
    void queryBookmarkTable(const ResultSetBlock& taskSet) override {
        ++queryBookmarkCalls;
        KXDataBase::queryBookmarkTable(taskSet);
    }

    // Every play-list row's FULL_PATH, in table order.
    std::vector<std::string> playListPaths() {
        std::vector<std::string> paths;
        // The callback fills a local vector by reference and that vector is returned straight
        // after, so this relies on the base query running the callback before it returns.
        KXDataBase::queryPLayList([&](std::vector<ZelPlayListModel> rows) {
            // A NULL path still adds an element, so the vector keeps one entry per row in the same
            // positions.
            for (const auto& r : rows) paths.push_back(r.full_path.value_or("<null>"));
        });
        return paths;
    }
    std::vector<ZelPlayHistoryModel> historyRows() {
        std::vector<ZelPlayHistoryModel> out;
        KXDataBase::queryPLayHistory([&](std::vector<ZelPlayHistoryModel> rows) { out = std::move(rows); });
        return out;
    }

    // Nothing sets these back to zero, so a test that reuses one store has to compare against an
    // earlier reading.
    std::atomic<int> addPlayListCalls{0}, queryPlayListCalls{0}, deletePlayListCalls{0}, clearPlayListCalls{0};
    std::atomic<int> queryPlayHistoryCalls{0}, addPlayHistoryCalls{0}, updatePositionCalls{0};
    std::atomic<int> addBookmarkCalls{0}, queryBookmarkCalls{0};
};

} // namespace corbelle::test
