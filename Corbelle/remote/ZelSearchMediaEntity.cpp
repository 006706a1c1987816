// Reading the media reply, its sites and their resources.
#include "Corbelle/remote/ZelSearchMediaEntity.hpp"

#include "Corbelle/remote/EntityJson.hpp"

namespace corbelle {

namespace {

using namespace entity_json;
using M = ZelSearchMediaEntity;
using S = ZelSearchMediaSiteEntity;

// siteName and backup_url have no row: the site reader below fills the first, and the second stays
// absent here.
constexpr TextKey<M> kMediaKeys[] = {
    {"id", &M::id},     {"code", &M::code}, {"type", &M::type},        {"infohash", &M::infohash},
    {"name", &M::name}, {"size", &M::size}, {"cachurl", &M::cacheurl}, {"referurl", &M::referurl},
};

constexpr TextKey<S> kSiteKeys[] = {
    {"siteid", &S::siteid}, {"sitename", &S::sitename}, {"id", &S::id},
    {"name", &S::name},     {"referurl", &S::referurl}, {"dlcount", &S::dlcount},
};

}  // namespace

// Reads one resource on its own, without its site; siteName is still absent when this returns.
ZelSearchMediaEntity ZelSearchMediaEntity::initWithJson(const Poco::JSON::Object& entry) {
    return readItem(entry, kMediaKeys);
}

ZelSearchMediaEntity ZelSearchMediaEntity::initWithJson(const TextMap& entry) { return readItem(entry, kMediaKeys); }

ZelSearchMediaSiteEntity ZelSearchMediaSiteEntity::initWithJson(const Poco::JSON::Object& entry) {
    // The site's texts must be read before its list, because the lambda below copies site.sitename
    // into each resource.
    ZelSearchMediaSiteEntity site = readItem(entry, kSiteKeys);
    readList(site.dllist, entry, "dllist", ListShape::textObjects, [&](const Poco::JSON::Object& resource) {
        ZelSearchMediaEntity media = ZelSearchMediaEntity::initWithJson(resource);
        // Each resource gets its own copy, so it still names its site once taken out of dllist.
        // With sitename "A" and three resources, all three carry "A"; with no sitename they all
        // stay absent.
        media.siteName = site.sitename;
        return media;
    });
    return site;
}

ZelSearchMediaSiteEntity ZelSearchMediaSiteEntity::initWithJson(const TextMap& entry) {
    // Texts only: dllist stays absent, which is not the same as a present but empty list.
    return readItem(entry, kSiteKeys);
}

ZelSearchMediaResultEntity ZelSearchMediaResultEntity::initWithJson(const Json& reply) {
    ZelSearchMediaResultEntity result;
    readReply(result, reply, [&](const Poco::JSON::Object& object) {
        result.keyword = text(object, "keyword");
        // Sites are read as anyObjects, not textObjects, because a site holds the "dllist" array
        // beside its strings. The resources inside dllist are read as textObjects.
        readList(result.medialist, object, "medialist", ListShape::anyObjects,
                 [](const Poco::JSON::Object& site) { return ZelSearchMediaSiteEntity::initWithJson(site); });
    });
    return result;
}

}  // namespace corbelle
