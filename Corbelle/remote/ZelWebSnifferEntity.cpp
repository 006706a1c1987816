// Reading the sniffing and torrent-cache replies, with the info-hash completion.
#include "Corbelle/remote/ZelWebSnifferEntity.hpp"

#include "Corbelle/remote/EntityJson.hpp"
#include "Corbelle/remote/GraphemeClusters.hpp"

namespace corbelle {

namespace {

using namespace entity_json;
using E = ZelWebSnifferEntity;

constexpr TextKey<E> kSnifferKeys[] = {
    {"resource_id", &E::resource_id}, {"name", &E::name},         {"type", &E::type},
    {"referurl", &E::referurl},       {"cachurl", &E::cachurl},   {"infohash", &E::infohash},
    {"extend", &E::extend},
};

constexpr std::size_t kInfohashClusters = 40;

}  // namespace

void ZelWebSnifferEntity::completeInfohash() {
    if (infohash && !infohash->empty()) return;
    if (!referurl) return;
    const std::string_view link = *referurl;
    if (link.find("magnet") == std::string_view::npos) return;
    const auto marker = link.find("btih:");
    if (marker == std::string_view::npos) return;
    const auto hash = firstGraphemeClusters(link.substr(marker + 5), kInfohashClusters);
    if (hash) infohash = std::string(*hash);
}

ZelWebSnifferEntity ZelWebSnifferEntity::initWithJson(const Poco::JSON::Object& entry) {
    ZelWebSnifferEntity e;
    readTexts(e, entry, kSnifferKeys);
    e.completeInfohash();
    return e;
}

ZelWebSnifferEntity ZelWebSnifferEntity::initWithJson(const TextMap& entry) {
    ZelWebSnifferEntity e;
    readTexts(e, entry, kSnifferKeys);
    e.completeInfohash();
    return e;
}

ZelWebSnifferResultEntity ZelWebSnifferResultEntity::initWithJson(const Json& reply) {
    ZelWebSnifferResultEntity result;
    auto& kept = result.resources.emplace();
    const Poco::JSON::Object* object = asObject(reply);
    if (!object) return result;
    readStatus(result, *object);
    const auto entries = objectList(member(*object, "resources"), ListShape::textObjects);
    if (!entries) return result;
    for (const Poco::JSON::Object* entry : *entries) {
        ZelWebSnifferEntity resource = ZelWebSnifferEntity::initWithJson(*entry);
        // A magnet resource is only of use with its info-hash.
        const bool noHash = !resource.infohash || resource.infohash->empty();
        if (resource.type && *resource.type == "magnet" && noHash) continue;
        kept.push_back(std::move(resource));
    }
    return result;
}

ZelBTAddressEntity ZelBTAddressEntity::initWithJson(const Json& reply) {
    ZelBTAddressEntity result;
    const Poco::JSON::Object* object = asObject(reply);
    if (!object) return result;
    readStatus(result, *object);
    const auto entries = objectList(member(*object, "resources"), ListShape::textObjects);
    if (!entries) return result;
    // Every entry overwrites both addresses: the last one's remain.
    for (const Poco::JSON::Object* entry : *entries) {
        result.referurl = text(*entry, "referurl");
        result.cachurl = text(*entry, "cachurl");
    }
    return result;
}

}  // namespace corbelle
