// Reading the hot-word reply and its entries.
#include "Corbelle/remote/ZelSearchHotEntity.hpp"

#include "Corbelle/remote/EntityJson.hpp"

namespace corbelle {

namespace {

using namespace entity_json;

// Shared by both entry readers below. rtype and poster must keep their rows: the filter in the
// reply reader tests the filled fields, not the JSON, so losing either row would drop every word.
constexpr TextKey<ZelSearchHotEntity> kWordKeys[] = {
    {"id", &ZelSearchHotEntity::id},           {"code", &ZelSearchHotEntity::code},
    {"hotword", &ZelSearchHotEntity::hotword}, {"rtype", &ZelSearchHotEntity::rtype},
    {"poster", &ZelSearchHotEntity::poster},
};

}  // namespace

ZelSearchHotEntity ZelSearchHotEntity::initWithJson(const Poco::JSON::Object& entry) { return readItem(entry, kWordKeys); }

ZelSearchHotEntity ZelSearchHotEntity::initWithJson(const TextMap& entry) { return readItem(entry, kWordKeys); }

ZelSearchHotResultEntity ZelSearchHotResultEntity::initWithJson(const Json& reply) {
    ZelSearchHotResultEntity result;
    readReply(result, reply, [&](const Poco::JSON::Object& object) {
        // The count is the reply's own text and is not recomputed after filtering, so it can
        // differ from words.size().
        result.count = text(object, "count");
        readList(
            result.words, object, "words", ListShape::textObjects,
            [](const Poco::JSON::Object& entry) { return ZelSearchHotEntity::initWithJson(entry); },
            // A poster of a media title: presence is all that counts (an empty text too).
            [](const ZelSearchHotEntity& word) {
                // rtype is checked for presence before it is dereferenced. An entry with rtype
                // "media", poster "" and hotword "x" is kept; with rtype "Media", or without a
                // poster, it is dropped.
                return word.rtype && *word.rtype == "media" && word.poster && word.hotword;
            });
    });
    return result;
}

}  // namespace corbelle
