// Reading the software reply and its entries.
#include "Corbelle/remote/ZelSearchAppEntity.hpp"

#include "Corbelle/remote/EntityJson.hpp"

namespace corbelle {

namespace {

using namespace entity_json;
using E = ZelSearchAppEntity;

// Both entry readers below go through this one table, so a new text needs a row here as well as
// its field. open and isDetail have no row and start out false whatever the entry holds.
constexpr TextKey<E> kAppKeys[] = {
    {"siteid", &E::siteid},         {"sitename", &E::siteName},         {"name", &E::name},
    {"id", &E::id},                 {"type", &E::type},                 {"refer_url", &E::refer_url},
    {"os_version", &E::os_version}, {"os_bit", &E::os_bit},             {"version", &E::version},
    {"release_date", &E::release_date}, {"update_time", &E::update_time}, {"size", &E::size},
    {"download_url", &E::download_url},
};

}  // namespace

ZelSearchAppEntity ZelSearchAppEntity::initWithJson(const Poco::JSON::Object& entry) { return readItem(entry, kAppKeys); }

ZelSearchAppEntity ZelSearchAppEntity::initWithJson(const TextMap& entry) { return readItem(entry, kAppKeys); }

ZelSearchAppResultEntity ZelSearchAppResultEntity::initWithJson(const Json& reply) {
    ZelSearchAppResultEntity result;
    // The lambda fills result by reference, which works because result is declared before the call
    // and returned after it.
    readReply(result, reply, [&](const Poco::JSON::Object& object) {
        // No filter is passed, unlike the hot-word and suggestion lists, so an entry without a
        // name or a download_url still takes its place in softlist.
        readList(result.softlist, object, "softlist", ListShape::textObjects,
                 [](const Poco::JSON::Object& entry) { return ZelSearchAppEntity::initWithJson(entry); });
    });
    return result;
}

}  // namespace corbelle
