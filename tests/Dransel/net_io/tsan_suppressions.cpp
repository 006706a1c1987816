// ThreadSanitizer suppressions of the network I/O tests (used only in a TSan build).
// Poco is not built with the thread checker: a reactor's socket notifier is created by
// the thread that registers a socket and freed by the reactor thread when the last
// reference of Poco's own (invisible) reference count goes, so its destructor (and that of its notification centre) is
// reported although the count orders it. Nothing of ours is suppressed.
extern "C" const char* __tsan_default_suppressions() {
    return "race:Poco::Net::SocketNotifier::~SocketNotifier\n"
           "race:Poco::NotificationCenter::~NotificationCenter\n";
}
