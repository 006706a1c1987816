// A database queue: a connection of its own, used only on its own serial thread, running
// one block at a time while the caller waits.
//
// Threads: every block runs on the queue's thread (a platform::SerialQueue labelled
// "database"). inDatabase() may be called from any thread; called from inside a block of
// this queue (a query callback that calls the store again) it runs the new block in place
// instead of waiting on itself. An exception from a block reaches the caller.
#pragma once

#include <string>

#include "Corbelle/store/Database.hpp"
#include "base/SerialQueue.hpp"

namespace corbelle {

class DatabaseQueue {
public:
    // Opens the queue's connection at once (read-write, creating the file).
    explicit DatabaseQueue(std::string path);
    // Runs what is queued, stops the thread, then closes the connection.
    ~DatabaseQueue() = default;
    DatabaseQueue(const DatabaseQueue&) = delete;
    DatabaseQueue& operator=(const DatabaseQueue&) = delete;

    const std::string& path() const { return db_.path(); }
    bool isOpen() const { return db_.isOpen(); }
    std::string lastOpenError() const { return db_.lastOpenError(); }
    // True on the queue's thread.
    bool isCurrent() const { return queue_.isCurrent(); }

    // Runs block(connection) on the queue's thread and returns when it is done. With the
    // connection closed the block still runs; its statements then fail.
    template <class F>
    void inDatabase(F&& block) {
        queue_.sync([this, &block] { block(db_); });
    }

private:
    Database db_;                 // declared first: closed after the thread has stopped
    platform::SerialQueue queue_;
};

} // namespace corbelle
