// Test dumper of the search result entities: each entity as a JSON object, absent texts
// left out, lists written as null when absent and as arrays otherwise, flags as
// booleans; result entities also carry "retcodeSuccess" and "retmsgFormat". The golden
// files under golden/<family>/ hold what it writes.
#pragma once

#include "Corbelle/remote/ZelSearchAppEntity.hpp"
#include "Corbelle/remote/ZelSearchHotEntity.hpp"
#include "Corbelle/remote/ZelSearchMediaEntity.hpp"
#include "Corbelle/remote/ZelSearchMindEntity.hpp"
#include "Corbelle/remote/ZelWebSnifferEntity.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace corbelle::test {

using Poco::JSON::Array;
using Poco::JSON::Object;

// The list items' dumps, which putList writes.
inline Object::Ptr dump(const ZelSearchHotEntity& e);
inline Object::Ptr dump(const ZelSearchAppEntity& e);
inline Object::Ptr dump(const ZelWebSnifferEntity& e);
inline Object::Ptr dump(const ZelSearchMindEntity& e);
inline Object::Ptr dump(const ZelSearchMediaEntity& e);
inline Object::Ptr dump(const ZelSearchMediaSiteEntity& e);

// A text member of entity E, written under `key` (its own name) when present.
template <class E>
struct Text {
    const char* key;
    std::optional<std::string> E::*member;
};

inline void put(Object& o, const char* key, const std::optional<std::string>& value) {
    if (value) o.set(key, *value);
}

// A new object with the present texts of `e`, in the order given.
template <class E>
Object::Ptr object(const E& e, std::initializer_list<Text<E>> texts) {
    Object::Ptr o = new Object;
    for (const Text<E>& t : texts) put(*o, t.key, e.*(t.member));
    return o;
}

// `list` under `key`: null when absent, else the array of its items' dumps.
template <class T>
void putList(Object& o, const char* key, const std::optional<std::vector<T>>& list) {
    if (!list) {
        o.set(key, Poco::Dynamic::Var());
        return;
    }
    Array::Ptr array = new Array;
    for (const T& item : *list) array->add(dump(item));
    o.set(key, array);
}

inline void putStatus(Object& o, const ZelBaseEntity& e) {
    put(o, "retcode", e.retcode);
    put(o, "retmsg", e.retmsg);
    o.set("retcodeSuccess", e.retcodeSuccess());
    o.set("retmsgFormat", e.retmsgFormat());
}

// A result entity: its status, its texts, then its list.
template <class E, class T>
Object::Ptr result(const E& e, std::initializer_list<Text<E>> texts, const char* listKey,
                   const std::optional<std::vector<T>>& list) {
    Object::Ptr o = new Object;
    putStatus(*o, e);
    for (const Text<E>& t : texts) put(*o, t.key, e.*(t.member));
    putList(*o, listKey, list);
    return o;
}

inline Object::Ptr dump(const ZelSearchHotEntity& e) {
    using E = ZelSearchHotEntity;
    return object<E>(e, {{"id", &E::id}, {"code", &E::code}, {"hotword", &E::hotword}, {"rtype", &E::rtype},
                         {"poster", &E::poster}});
}

inline Object::Ptr dump(const ZelSearchHotResultEntity& e) {
    using E = ZelSearchHotResultEntity;
    return result<E>(e, {{"count", &E::count}}, "words", e.words);
}

inline Object::Ptr dump(const ZelSearchAppEntity& e) {
    using E = ZelSearchAppEntity;
    Object::Ptr o = object<E>(
        e, {{"siteid", &E::siteid}, {"siteName", &E::siteName}, {"name", &E::name}, {"id", &E::id},
            {"type", &E::type}, {"refer_url", &E::refer_url}, {"os_version", &E::os_version},
            {"os_bit", &E::os_bit}, {"version", &E::version}, {"release_date", &E::release_date},
            {"update_time", &E::update_time}, {"size", &E::size}, {"download_url", &E::download_url}});
    o->set("open", e.open);
    o->set("isDetail", e.isDetail);
    return o;
}

inline Object::Ptr dump(const ZelSearchAppResultEntity& e) {
    using E = ZelSearchAppResultEntity;
    return result<E>(e, {{"keyword", &E::keyword}}, "softlist", e.softlist);
}

inline Object::Ptr dump(const ZelWebSnifferEntity& e) {
    using E = ZelWebSnifferEntity;
    return object<E>(e, {{"resource_id", &E::resource_id}, {"name", &E::name}, {"type", &E::type},
                         {"referurl", &E::referurl}, {"cachurl", &E::cachurl}, {"infohash", &E::infohash},
                         {"extend", &E::extend}});
}

inline Object::Ptr dump(const ZelWebSnifferResultEntity& e) {
    return result<ZelWebSnifferResultEntity>(e, {}, "resources", e.resources);
}

inline Object::Ptr dump(const ZelBTAddressEntity& e) {
    Object::Ptr o = new Object;
    putStatus(*o, e);
    // resources is never filled from a reply: written only when present.
    if (e.resources) o->set("resources", static_cast<int>(e.resources->size()));
    put(*o, "referurl", e.referurl);
    put(*o, "cachurl", e.cachurl);
    return o;
}

inline Object::Ptr dump(const ZelSearchMindEntity& e) {
    using E = ZelSearchMindEntity;
    Object::Ptr o = object<E>(e, {{"id", &E::id}, {"code", &E::code}, {"rtype", &E::rtype}, {"name", &E::name},
                                  {"release_date", &E::release_date}, {"area", &E::area}});
    o->set("isLoadPage", e.isLoadPage);
    return o;
}

inline Object::Ptr dump(const ZelSearchMindResultEntity& e) {
    using E = ZelSearchMindResultEntity;
    return result<E>(e, {{"keyword", &E::keyword}}, "resourcelist", e.resourcelist);
}

inline Object::Ptr dump(const ZelSearchMediaEntity& e) {
    using E = ZelSearchMediaEntity;
    return object<E>(e, {{"id", &E::id}, {"code", &E::code}, {"type", &E::type}, {"infohash", &E::infohash},
                         {"name", &E::name}, {"size", &E::size}, {"cacheurl", &E::cacheurl},
                         {"referurl", &E::referurl}, {"siteName", &E::siteName}, {"backup_url", &E::backup_url}});
}

inline Object::Ptr dump(const ZelSearchMediaSiteEntity& e) {
    using E = ZelSearchMediaSiteEntity;
    Object::Ptr o = object<E>(e, {{"siteid", &E::siteid}, {"sitename", &E::sitename}, {"id", &E::id},
                                  {"name", &E::name}, {"referurl", &E::referurl}, {"dlcount", &E::dlcount}});
    putList(*o, "dllist", e.dllist);
    o->set("isOpen", e.isOpen);
    o->set("isNeedOpen", e.isNeedOpen);
    return o;
}

inline Object::Ptr dump(const ZelSearchMediaResultEntity& e) {
    using E = ZelSearchMediaResultEntity;
    return result<E>(e, {{"keyword", &E::keyword}}, "medialist", e.medialist);
}

}  // namespace corbelle::test
