// The database queue's connection is opened when the queue is made.
#include "Corbelle/store/DatabaseQueue.hpp"

namespace corbelle {

DatabaseQueue::DatabaseQueue(std::string path) : db_(std::move(path)), queue_("database") {
    db_.open();
}

} // namespace corbelle
