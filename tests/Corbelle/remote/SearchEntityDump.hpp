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

#include <optional>
#include <string>
#include <vector>

namespace corbelle::test {

using Poco::JSON::Array;
using Poco::JSON::Object;

inline void put(Object& o, const char* key, const std::optional<std::string>& value) {
    if (value) o.set(key, *value);
}

template <class T, class F>
void putList(Object& o, const char* key, const std::optional<std::vector<T>>& list, F&& dump) {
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

inline Object::Ptr dump(const ZelSearchHotEntity& e) {
    Object::Ptr o = new Object;
    put(*o, "id", e.id);
    put(*o, "code", e.code);
    put(*o, "hotword", e.hotword);
    put(*o, "rtype", e.rtype);
    put(*o, "poster", e.poster);
    return o;
}

inline Object::Ptr dump(const ZelSearchHotResultEntity& e) {
    Object::Ptr o = new Object;
    putStatus(*o, e);
    put(*o, "count", e.count);
    putList(*o, "words", e.words, [](const auto& i) { return dump(i); });
    return o;
}

inline Object::Ptr dump(const ZelSearchAppEntity& e) {
    Object::Ptr o = new Object;
    put(*o, "siteid", e.siteid);
    put(*o, "siteName", e.siteName);
    put(*o, "name", e.name);
    put(*o, "id", e.id);
    put(*o, "type", e.type);
    put(*o, "refer_url", e.refer_url);
    put(*o, "os_version", e.os_version);
    put(*o, "os_bit", e.os_bit);
    put(*o, "version", e.version);
    put(*o, "release_date", e.release_date);
    put(*o, "update_time", e.update_time);
    put(*o, "size", e.size);
    put(*o, "download_url", e.download_url);
    o->set("open", e.open);
    o->set("isDetail", e.isDetail);
    return o;
}

inline Object::Ptr dump(const ZelSearchAppResultEntity& e) {
    Object::Ptr o = new Object;
    putStatus(*o, e);
    put(*o, "keyword", e.keyword);
    putList(*o, "softlist", e.softlist, [](const auto& i) { return dump(i); });
    return o;
}

inline Object::Ptr dump(const ZelWebSnifferEntity& e) {
    Object::Ptr o = new Object;
    put(*o, "resource_id", e.resource_id);
    put(*o, "name", e.name);
    put(*o, "type", e.type);
    put(*o, "referurl", e.referurl);
    put(*o, "cachurl", e.cachurl);
    put(*o, "infohash", e.infohash);
    put(*o, "extend", e.extend);
    return o;
}

inline Object::Ptr dump(const ZelWebSnifferResultEntity& e) {
    Object::Ptr o = new Object;
    putStatus(*o, e);
    putList(*o, "resources", e.resources, [](const auto& i) { return dump(i); });
    return o;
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
    Object::Ptr o = new Object;
    put(*o, "id", e.id);
    put(*o, "code", e.code);
    put(*o, "rtype", e.rtype);
    put(*o, "name", e.name);
    put(*o, "release_date", e.release_date);
    put(*o, "area", e.area);
    o->set("isLoadPage", e.isLoadPage);
    return o;
}

inline Object::Ptr dump(const ZelSearchMindResultEntity& e) {
    Object::Ptr o = new Object;
    putStatus(*o, e);
    put(*o, "keyword", e.keyword);
    putList(*o, "resourcelist", e.resourcelist, [](const auto& i) { return dump(i); });
    return o;
}

inline Object::Ptr dump(const ZelSearchMediaEntity& e) {
    Object::Ptr o = new Object;
    put(*o, "id", e.id);
    put(*o, "code", e.code);
    put(*o, "type", e.type);
    put(*o, "infohash", e.infohash);
    put(*o, "name", e.name);
    put(*o, "size", e.size);
    put(*o, "cacheurl", e.cacheurl);
    put(*o, "referurl", e.referurl);
    put(*o, "siteName", e.siteName);
    put(*o, "backup_url", e.backup_url);
    return o;
}

inline Object::Ptr dump(const ZelSearchMediaSiteEntity& e) {
    Object::Ptr o = new Object;
    put(*o, "siteid", e.siteid);
    put(*o, "sitename", e.sitename);
    put(*o, "id", e.id);
    put(*o, "name", e.name);
    put(*o, "referurl", e.referurl);
    put(*o, "dlcount", e.dlcount);
    putList(*o, "dllist", e.dllist, [](const auto& i) { return dump(i); });
    o->set("isOpen", e.isOpen);
    o->set("isNeedOpen", e.isNeedOpen);
    return o;
}

inline Object::Ptr dump(const ZelSearchMediaResultEntity& e) {
    Object::Ptr o = new Object;
    putStatus(*o, e);
    put(*o, "keyword", e.keyword);
    putList(*o, "medialist", e.medialist, [](const auto& i) { return dump(i); });
    return o;
}

}  // namespace corbelle::test
