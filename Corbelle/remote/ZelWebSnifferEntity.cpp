// Reading the sniffing and torrent-cache replies, with the info-hash completion.
#include "Corbelle/remote/ZelWebSnifferEntity.hpp"

#include "Corbelle/remote/EntityJson.hpp"
#include "Corbelle/remote/GraphemeClusters.hpp"

namespace corbelle {

namespace {

using namespace entity_json;
using E = ZelWebSnifferEntity;

// Turns the replies of the sniffing and torrent-cache requests into entities. Both forms of a
// resource entry go through one template, which copies the texts by this key table and then
// completes the info-hash from the magnet link. The sniffing reply filters its list only after
// that completion, while the torrent-cache reply keeps no list and takes just two addresses.
constexpr TextKey<E> kSnifferKeys[] = {
    {"resource_id", &E::resource_id}, {"name", &E::name},         {"type", &E::type},
    {"referurl", &E::referurl},       {"cachurl", &E::cachurl},   {"infohash", &E::infohash},
    {"extend", &E::extend},
};

constexpr std::size_t kInfohashClusters = 40;

}  // namespace

void ZelWebSnifferEntity::completeInfohash() {
    // A hash that came with the entry wins; only an absent or empty one is looked for in the link.
    if (infohash && !infohash->empty()) return;
    if (!referurl) return;
    const std::string_view link = *referurl;
    if (link.find("magnet") == std::string_view::npos) return;
    const auto marker = link.find("btih:");
    if (marker == std::string_view::npos) return;
    // The 5 steps over "btih:" itself: in "magnet:?xt=urn:btih:AB..." the marker is at 15, so the
    // hash is read from 20.
    const auto hash = firstGraphemeClusters(link.substr(marker + 5), kInfohashClusters);
    // With too few characters after the marker there is no value, and infohash stays absent or
    // empty as it was.
    if (hash) infohash = std::string(*hash);
}

namespace {

template <class Source>
ZelWebSnifferEntity readSniffed(const Source& entry) {
    ZelWebSnifferEntity e = readItem(entry, kSnifferKeys);
    e.completeInfohash();
    return e;
}

}  // namespace

ZelWebSnifferEntity ZelWebSnifferEntity::initWithJson(const Poco::JSON::Object& entry) { return readSniffed(entry); }

ZelWebSnifferEntity ZelWebSnifferEntity::initWithJson(const TextMap& entry) { return readSniffed(entry); }

ZelWebSnifferResultEntity ZelWebSnifferResultEntity::initWithJson(const Json& reply) {
    ZelWebSnifferResultEntity result;
    result.resources.emplace();  // set even for a reply without the list
    readReply(result, reply, [&](const Poco::JSON::Object& object) {
        // Read into a separate list, so that a reply without a readable one leaves the empty list
        // set above in place.
        std::optional<std::vector<ZelWebSnifferEntity>> kept;
        readList(
            kept, object, "resources", ListShape::textObjects,
            [](const Poco::JSON::Object& entry) { return ZelWebSnifferEntity::initWithJson(entry); },
            // A magnet resource is only of use with its info-hash.
            [](const ZelWebSnifferEntity& resource) {
                // Each entry has been through completeInfohash() by now, so a magnet resource is
                // dropped only when its link gave no hash either.
                const bool noHash = !resource.infohash || resource.infohash->empty();
                return !(resource.type && *resource.type == "magnet" && noHash);
            });
        if (kept) result.resources = std::move(kept);
    });
    return result;
}

ZelBTAddressEntity ZelBTAddressEntity::initWithJson(const Json& reply) {
    ZelBTAddressEntity result;
    readReply(result, reply, [&](const Poco::JSON::Object& object) {
        const auto entries = objectList(member(object, "resources"), ListShape::textObjects);
        if (!entries) return;
        // Every entry overwrites both addresses: the last one's remain.
        for (const Poco::JSON::Object* entry : *entries) {
            // An absent text overwrites too: if the last entry has no "cachurl", the one from an
            // earlier entry does not survive.
            result.referurl = text(*entry, "referurl");
            result.cachurl = text(*entry, "cachurl");
        }
    });
    return result;
}

}  // namespace corbelle
