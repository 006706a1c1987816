// The identifier's holders, the healing between them and the process-wide cache.
#include "Corbelle/device/KXUtility_UDID.hpp"

#include "Corbelle/device/KXqudid.hpp"
#include "base/Clock.hpp"
#include "base/PrivateStore.hpp"
#include "base/UserDefaults.hpp"

#include <Poco/MD5Engine.h>
#include <Poco/UUIDGenerator.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace corbelle {

namespace {

// Keeps one device identifier in two holders, the user defaults and a private store, and repairs
// one from the other. valueWithError reads both, lets the local value win, writes it where it is
// missing or different, and caches it for the process. Each holder has a current and a second key;
// a well-formed second value replaces the current one. g_lock covers filling and clearing the
// cache, while the store pointers are separate atomics that fall back to the standard stores when
// null.
std::atomic<const std::string*> g_cache{nullptr};
std::mutex g_lock;
std::atomic<platform::UserDefaults*> g_defaults{nullptr};
std::atomic<platform::PrivateStore*> g_pasteboard{nullptr};

platform::UserDefaults& defaults() {
    auto* d = g_defaults.load(std::memory_order_acquire);
    return d ? *d : platform::UserDefaults::standard();
}

platform::PrivateStore& pasteboard() {
    auto* p = g_pasteboard.load(std::memory_order_acquire);
    return p ? *p : platform::PrivateStore::general();
}

// The well-formed identifier under `key` of a dictionary, else none.
std::optional<std::string> identifierIn(const platform::JsonValue::Object& dictionary, const std::string& key) {
    const auto it = dictionary.find(key);
    if (it == dictionary.end()) return std::nullopt;
    // Text of the wrong form counts as absent, so a damaged entry is replaced by the healing
    // instead of being returned.
    const std::string* text = it->second.stringValue();
    if (!text || !KXUtility_UDID::isWellFormed(*text)) return std::nullopt;
    return *text;
}

platform::JsonValue::Object oneEntry(const std::string& key, const std::string& identifier) {
    return platform::JsonValue::Object{{key, platform::JsonValue(identifier)}};
}

} // namespace

bool KXUtility_UDID::isWellFormed(std::string_view identifier) {
    if (identifier.size() != 64) return false;
    for (char c : identifier)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::string KXUtility_UDID::udid() { return valueWithError(nullptr); }

// The first look at the cache takes no lock; the second, under the lock, catches a thread that
// filled it in the meantime, so two threads cannot generate different identifiers. The error
// argument is not used.
std::string KXUtility_UDID::valueWithError(std::error_code*) {
    if (const std::string* cached = g_cache.load(std::memory_order_acquire)) return *cached;
    std::lock_guard<std::mutex> lock(g_lock);
    if (const std::string* cached = g_cache.load(std::memory_order_acquire)) return *cached;

    const auto local = getLocalDeviceId();
    const auto system = getSysDeviceId();
    std::string value;
    // With neither holder filled, a new identifier goes to both. With only the system one, it is
    // copied to the local holder. With local A and system B, A is returned and overwrites B.
    if (!local && !system) {
        value = generateFreshDeviceId();
        setLocalDeviceId(value);
        setSysDeviceId(value, pasteboard());
    } else if (!local) {
        value = *system;
        setLocalDeviceId(value);
    } else {
        value = *local;
        if (!system || *system != *local) setSysDeviceId(value, pasteboard());
    }
    // The release store pairs with the acquire loads above, so a reader that sees the pointer also
    // sees the finished string.
    g_cache.store(new std::string(value), std::memory_order_release);
    return value;
}

// A random UUID is hashed with MD5 to 16 bytes and written as 32 lower-case hex digits, which are
// encoded with the time into a record. The record's hex text must pass isWellFormed, or the
// holders' copies would be ignored at the next read.
std::string KXUtility_UDID::generateFreshDeviceId() {
    const std::string uuid = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    Poco::MD5Engine md5;
    md5.update(uuid);
    const Poco::DigestEngine::Digest& digest = md5.digest();
    std::string digestText;
    for (unsigned char b : digest) {
        // Two digits and the terminating zero; byte 0x0a gives "0a", so the width stays fixed.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        digestText += pair;
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(platform::clock().wallNow().time_since_epoch()).count();
    std::uint8_t record[KXqudid::kRecordSize];
    // The cast keeps only the low 32 bits of the seconds since the epoch.
    KXqudid::encode(1, 0, static_cast<std::uint32_t>(seconds), digestText.c_str(), record);
    return byte2hexstr(record, sizeof record);
}

std::optional<std::string> KXUtility_UDID::getLocalDeviceId() {
    const auto current = getLocalDeviceIdOnDefault(true);
    const auto second = getLocalDeviceIdOnDefault(false);
    // Comparing optionals makes this true also when current is empty. With current A and second B,
    // B is written under the current key and returned; the second entry itself stays, so it keeps
    // winning until it is removed.
    if (second && second != current) {
        setLocalDeviceId(*second);
        return second;
    }
    return current;
}

std::optional<std::string> KXUtility_UDID::getLocalDeviceIdOnDefault(bool current) {
    const std::string key = current ? kCurrentKey : kSecondKey;
    const auto stored = defaults().object(key);
    // The key occurs twice: the defaults entry under it is a dictionary that holds the identifier
    // under the same key.
    if (!stored || !stored->objectValue()) return std::nullopt;
    return identifierIn(*stored->objectValue(), key);
}

void KXUtility_UDID::setLocalDeviceId(const std::string& identifier) {
    auto& d = defaults();
    d.set(kCurrentKey, platform::JsonValue(oneEntry(kCurrentKey, identifier)));
    d.synchronize();
}

void KXUtility_UDID::removeLocalDeviceIdForKey(const std::string& key) {
    auto& d = defaults();
    d.remove(key);
    d.synchronize();
}

// Follows the same rule as getLocalDeviceId, so reading can write to the private store.
std::optional<std::string> KXUtility_UDID::getSysDeviceId() {
    const auto current = getSysDeviceIdOnDefault(true);
    const auto second = getSysDeviceIdOnDefault(false);
    if (second && second != current) {
        setSysDeviceId(*second, pasteboard());
        return second;
    }
    return current;
}

std::optional<std::string> KXUtility_UDID::getSysDeviceIdOnDefault(bool current) {
    const std::string type = current ? kCurrentType : kSecondType;
    const std::string key = current ? kCurrentKey : kSecondKey;
    return identifierIn(getDictFromPasteboard(pasteboard(), type), key);
}

void KXUtility_UDID::setSysDeviceId(const std::string& identifier, platform::PrivateStore& store) {
    _setDict(oneEntry(kCurrentKey, identifier), store);
}

// Copies the local identifier over the system one and does nothing when there is no local one. The
// process-wide cache is left as it is.
void KXUtility_UDID::resetSysUdid() {
    if (const auto local = getLocalDeviceId()) setSysDeviceId(*local, pasteboard());
}

// A missing entry, text that does not parse and JSON that is not an object all give an empty
// dictionary, which callers treat as no identifier.
platform::JsonValue::Object KXUtility_UDID::getDictFromPasteboard(platform::PrivateStore& store,
                                                                  std::string_view type) {
    const auto bytes = store.data(type);
    if (!bytes) return {};
    const auto parsed = platform::JsonValue::parse(*bytes);
    if (!parsed || !parsed->objectValue()) return {};
    return *parsed->objectValue();
}

platform::JsonValue::Object KXUtility_UDID::_getDictFromPasteboard(platform::PrivateStore& store) {
    return getDictFromPasteboard(store, kCurrentType);
}

void KXUtility_UDID::_setDict(const platform::JsonValue::Object& dictionary, platform::PrivateStore& store) {
    // Replaces the whole entry under kCurrentType; keys stored there before are not merged.
    store.setData(kCurrentType, platform::JsonValue(dictionary).write());
}

// The pointers are not owned, so the stores must outlive their use here; nullptr returns to the
// standard ones. An identifier already cached is still returned until resetSessionCache() is
// called.
void KXUtility_UDID::useStores(platform::UserDefaults* d, platform::PrivateStore* p) {
    g_defaults.store(d, std::memory_order_release);
    g_pasteboard.store(p, std::memory_order_release);
}

void KXUtility_UDID::resetSessionCache() {
    std::lock_guard<std::mutex> lock(g_lock);
    // The cache owns its string, which is freed here; the next valueWithError reads the holders
    // again.
    delete g_cache.exchange(nullptr, std::memory_order_acq_rel);
}

} // namespace corbelle
