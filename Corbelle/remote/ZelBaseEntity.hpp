// The status base of every search API result entity, and the types the entity families
// share.
//
// Mapping rules that every family follows when it reads a reply:
// - A text property takes a member only when it is a JSON string, exactly as given; a
//   number, boolean, null, array or object leaves it absent (200 never becomes "200").
// - A list property takes a member only when it is an array whose every element is an
//   object whose every value is a string (the media reply's "medialist": values of any
//   type). One element or value of another kind leaves the whole list absent; an empty
//   array gives a present, empty list.
// - Absent and empty differ: std::nullopt is absent, an empty text or list is present.
// - Flags are never read from JSON: isLoadPage starts true, every other flag false.
// - A reply that is not a JSON object gives an entity with every property absent (the
//   sniffer's `resources` is then empty, as always after reading).
// Every initWithJson is a static factory that never fails; item factories take one
// list entry as a Poco JSON object, or a plain text map built by the application.
//
// Threads: plain data without locks; built on the queue that handles replies and used
// on the main thread.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace Poco {
namespace Dynamic {
class Var;
}
namespace JSON {
class Object;
}
}  // namespace Poco

namespace corbelle {

// A parsed JSON value of any type (as in "Corbelle/remote/ResponseObject.hpp").
using Json = Poco::Dynamic::Var;
// A list entry that the application builds itself: text keys to text values.
using TextMap = std::map<std::string, std::string>;

class ZelBaseEntity {
public:
    ZelBaseEntity() = default;
    virtual ~ZelBaseEntity() = default;
    ZelBaseEntity(const ZelBaseEntity&) = default;
    ZelBaseEntity& operator=(const ZelBaseEntity&) = default;
    ZelBaseEntity(ZelBaseEntity&&) = default;
    ZelBaseEntity& operator=(ZelBaseEntity&&) = default;

    std::optional<std::string> retcode;  // the reply's status code; "200" is success
    std::optional<std::string> retmsg;   // the reply's status message

    // True exactly when retcode is the text "200" (no trimming, no number reading).
    virtual bool retcodeSuccess() const;
    // The text shown when a reply is no success: "资源不存在" without retmsg, "资源为空"
    // for retmsg "ok" (exactly), otherwise retmsg unchanged.
    virtual std::string retmsgFormat() const;
};

}  // namespace corbelle
