// Named notifications with a payload, delivered to the observers registered for the
// name (and, optionally, for one sender). Stands in for the default notification centre.
//
// Threads: post() calls the observers on the posting thread, before it returns;
// postOnMain() queues the delivery on the main queue, so observers run on the main
// queue's owner thread when it is driven. addObserver() and removeObserver() may be
// called from any thread, also from inside an observer.
#pragma once

#include "base/MainQueue.hpp"

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {

// Who posted a notification: an object's address, compared only, never dereferenced.
using NotificationSender = const void*;

// The payload: named values of any type.
using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    NotificationSender sender = nullptr;
    UserInfo userInfo;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    // Identifies one registration; 0 is never handed out.
    using ObserverToken = std::uint64_t;

    // Deliveries queued by postOnMain() go to `main`, which must outlive the queued work.
    explicit NotificationCenter(MainQueue& main = mainQueue());
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Registers an observer for notifications with this name; with a sender, only for
    // those posted by that sender. Observers of one notification are called in the
    // order they were added.
    ObserverToken addObserver(std::string name, Observer observer, NotificationSender sender = nullptr);
    // Removes a registration: no call of that observer starts after this returns (a
    // call already running on another thread finishes), also for deliveries already
    // queued by postOnMain(). Unknown or repeated tokens are ignored.
    void removeObserver(ObserverToken token);

    // Calls every matching observer now, on this thread.
    void post(const std::string& name, NotificationSender sender = nullptr, UserInfo userInfo = {});
    // Queues the delivery on the main queue; observers are matched when it runs.
    void postOnMain(std::string name, NotificationSender sender = nullptr, UserInfo userInfo = {});

    // The process-wide centre, delivering postOnMain() through mainQueue(). Never destroyed.
    static NotificationCenter& defaultCenter();

private:
    struct State;
    static void deliver(const std::shared_ptr<State>& state, const Notification& notification);

    MainQueue& main_;
    std::shared_ptr<State> state_;
};

} // namespace platform
