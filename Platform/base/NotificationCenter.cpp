// Observer registry and delivery of the notification centre.
#include "base/NotificationCenter.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace platform {

namespace {

struct Registration {
    NotificationCenter::ObserverToken token;
    std::string name;
    NotificationSender sender;
    NotificationCenter::Observer observer;
    // Cleared by removeObserver(); checked before each call, so a delivery that
    // gathered this registration earlier skips it once it is removed.
    std::atomic<bool> live{true};
};

} // namespace

// Shared with queued deliveries, so a delivery that runs after the centre was
// destroyed finds no observers instead of a dangling centre.
struct NotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Registration>> registrations;
    ObserverToken nextToken = 1;
};

NotificationCenter::NotificationCenter(MainQueue& main) : main_(main), state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() {
    std::vector<std::shared_ptr<Registration>> dropped;
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (auto& r : state_->registrations) r->live = false;
    dropped.swap(state_->registrations);
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter(mainQueue());
    return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name, Observer observer,
                                                                  NotificationSender sender) {
    auto registration = std::make_shared<Registration>();
    registration->name = std::move(name);
    registration->sender = sender;
    registration->observer = std::move(observer);
    std::lock_guard<std::mutex> lock(state_->mutex);
    registration->token = state_->nextToken++;
    state_->registrations.push_back(registration);
    return registration->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::shared_ptr<Registration> removed; // released outside the lock
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& list = state_->registrations;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->token == token) {
            (*it)->live = false;
            removed = std::move(*it);
            list.erase(it);
            return;
        }
    }
}

void NotificationCenter::deliver(const std::shared_ptr<State>& state, const Notification& notification) {
    std::vector<std::shared_ptr<Registration>> matching;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        for (const auto& r : state->registrations) {
            if (r->name == notification.name && (!r->sender || r->sender == notification.sender)) {
                matching.push_back(r);
            }
        }
    }
    // Called without the lock, so observers may add, remove and post.
    for (const auto& r : matching) {
        if (r->live.load()) r->observer(notification);
    }
}

void NotificationCenter::post(const std::string& name, NotificationSender sender, UserInfo userInfo) {
    deliver(state_, Notification{name, sender, std::move(userInfo)});
}

void NotificationCenter::postOnMain(std::string name, NotificationSender sender, UserInfo userInfo) {
    main_.async([state = state_, notification = Notification{std::move(name), sender, std::move(userInfo)}] {
        deliver(state, notification);
    });
}

} // namespace platform
