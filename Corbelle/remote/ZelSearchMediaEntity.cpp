// Reading the media reply, its sites and their resources.
#include "Corbelle/remote/ZelSearchMediaEntity.hpp"

#include "Corbelle/remote/EntityJson.hpp"

namespace corbelle {

namespace {

using namespace entity_json;
using M = ZelSearchMediaEntity;
using S = ZelSearchMediaSiteEntity;

constexpr TextKey<M> kMediaKeys[] = {
    {"id", &M::id},     {"code", &M::code}, {"type", &M::type},        {"infohash", &M::infohash},
    {"name", &M::name}, {"size", &M::size}, {"cachurl", &M::cacheurl}, {"referurl", &M::referurl},
};

constexpr TextKey<S> kSiteKeys[] = {
    {"siteid", &S::siteid}, {"sitename", &S::sitename}, {"id", &S::id},
    {"name", &S::name},     {"referurl", &S::referurl}, {"dlcount", &S::dlcount},
};

}  // namespace

ZelSearchMediaEntity ZelSearchMediaEntity::initWithJson(const Poco::JSON::Object& entry) {
    ZelSearchMediaEntity e;
    readTexts(e, entry, kMediaKeys);
    return e;
}

ZelSearchMediaEntity ZelSearchMediaEntity::initWithJson(const TextMap& entry) {
    ZelSearchMediaEntity e;
    readTexts(e, entry, kMediaKeys);
    return e;
}

ZelSearchMediaSiteEntity ZelSearchMediaSiteEntity::initWithJson(const Poco::JSON::Object& entry) {
    ZelSearchMediaSiteEntity site;
    readTexts(site, entry, kSiteKeys);
    const auto resources = objectList(member(entry, "dllist"), ListShape::textObjects);
    if (!resources) return site;
    auto& list = site.dllist.emplace();
    list.reserve(resources->size());
    for (const Poco::JSON::Object* resource : *resources) {
        list.push_back(ZelSearchMediaEntity::initWithJson(*resource));
        list.back().siteName = site.sitename;
    }
    return site;
}

ZelSearchMediaSiteEntity ZelSearchMediaSiteEntity::initWithJson(const TextMap& entry) {
    ZelSearchMediaSiteEntity site;
    readTexts(site, entry, kSiteKeys);
    return site;
}

ZelSearchMediaResultEntity ZelSearchMediaResultEntity::initWithJson(const Json& reply) {
    ZelSearchMediaResultEntity result;
    const Poco::JSON::Object* object = asObject(reply);
    if (!object) return result;
    readStatus(result, *object);
    result.keyword = text(*object, "keyword");
    const auto sites = objectList(member(*object, "medialist"), ListShape::anyObjects);
    if (!sites) return result;
    auto& list = result.medialist.emplace();
    list.reserve(sites->size());
    for (const Poco::JSON::Object* site : *sites) list.push_back(ZelSearchMediaSiteEntity::initWithJson(*site));
    return result;
}

}  // namespace corbelle
