// Sniffer and torrent-address entities: the reply of the sniffing request with one
// entity per resource found on a page, and the reply of the torrent-cache request.
//
// A sniffed resource without an info-hash (absent or empty) whose "referurl" contains
// "magnet" and "btih:" (both case-sensitive) takes as info-hash the first 40
// user-perceived characters (extended grapheme clusters, taken whole, see
// "Corbelle/remote/GraphemeClusters.hpp") after the first "btih:", when there are that
// many; nothing checks that they are hexadecimal. The sniffing reply then drops every
// resource of type "magnet" (exactly) that still has no info-hash; its `resources` is
// always present after reading, empty when the reply had no readable list.
//
// Threads: plain data without locks (see "Corbelle/remote/ZelBaseEntity.hpp").
#pragma once

#include "Corbelle/remote/ZelBaseEntity.hpp"

#include <any>
#include <optional>
#include <string>
#include <vector>

namespace corbelle {

// One sniffed resource; each text is read from the key of its own name. The addresses
// (referurl, cachurl) are kept exactly as received; nothing here opens them.
class ZelWebSnifferEntity {
public:
    std::optional<std::string> resource_id;
    std::optional<std::string> name;
    std::optional<std::string> type;      // "magnet" for a magnet link; others passed on
    std::optional<std::string> referurl;  // the resource's own address (the magnet link)
    std::optional<std::string> cachurl;
    std::optional<std::string> infohash;  // given, or completed from the magnet link
    std::optional<std::string> extend;

    // One "resources" entry, with the info-hash completion.
    static ZelWebSnifferEntity initWithJson(const Poco::JSON::Object& entry);
    static ZelWebSnifferEntity initWithJson(const TextMap& entry);

    // The info-hash completion on its own (a no-op when infohash is present and not empty).
    void completeInfohash();
};

// The sniffing reply.
class ZelWebSnifferResultEntity : public ZelBaseEntity {
public:
    std::optional<std::vector<ZelWebSnifferEntity>> resources;

    static ZelWebSnifferResultEntity initWithJson(const Json& reply);
};

// The torrent-cache reply: the "referurl" and "cachurl" of the last entry of the
// reply's "resources" (each absent when that entry lacks it). `resources` is never
// filled from the reply; the application may set it.
class ZelBTAddressEntity : public ZelBaseEntity {
public:
    std::optional<std::vector<std::any>> resources;
    std::optional<std::string> referurl;
    std::optional<std::string> cachurl;

    static ZelBTAddressEntity initWithJson(const Json& reply);
};

}  // namespace corbelle
