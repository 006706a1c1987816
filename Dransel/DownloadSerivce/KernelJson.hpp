// Lenient readers of the members of the engine's JSON replies, as the task records and
// the command objects read them: a missing or null member reads as absent or 0, a
// number may also come as numeric text, and nothing throws.
//
// Threads: plain functions over the caller's objects.
#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kernel_json {

// The readers of one value (the member readers below apply them to object.get(key)).
std::optional<std::string> textOf(Poco::Dynamic::Var const& value);
std::int64_t integerOf(Poco::Dynamic::Var const& value);
double doubleOf(Poco::Dynamic::Var const& value);

// The member when it is a JSON string; absent otherwise.
std::optional<std::string> textOf(Poco::JSON::Object const& object, std::string const& key);
// The member as a 64-bit integer: a number (a fraction cut toward zero; an unsigned value
// above the signed range keeps its bits), a boolean (1 or 0), or the leading integer of a
// text (blanks, a sign, digits; saturating); 0 for anything else.
std::int64_t integerOf(Poco::JSON::Object const& object, std::string const& key);
// integerOf cut to 32 bits (the engine's unsigned 4294967295 reads as -1).
std::int32_t int32Of(Poco::JSON::Object const& object, std::string const& key);
// The member as a floating-point number: a number, or the leading number of a text; 0
// for anything else. Integers up to 2^53 come back exact.
double doubleOf(Poco::JSON::Object const& object, std::string const& key);
// The member when it is an object / an array; null otherwise.
Poco::JSON::Object::Ptr objectOf(Poco::JSON::Object const& object, std::string const& key);
Poco::JSON::Array::Ptr arrayOf(Poco::JSON::Object const& object, std::string const& key);
// The element when it is an object; null otherwise.
Poco::JSON::Object::Ptr objectAt(Poco::JSON::Array const& array, std::size_t index);

}  // namespace kernel_json
