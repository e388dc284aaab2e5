#pragma once

// JSON reading of text with the SDK's repairs: a plus sign before a member's number
// is removed, and members of objects whose value is null are dropped (a null inside
// an array stays as the null placeholder). Pure functions; any thread.
//
// Example:
//   auto reply = objectFromJSONString(R"({"bri": +10, "name": null})");  // {"bri": 10}

#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

// Repairs, parses (top-level scalars allowed, nesting capped) and filters the text. Returns
// nothing, and the reader's error when error is given, when the text is no JSON.
std::optional<pf::Value> objectFromJSONStringWithError(std::string_view text, pf::ErrorPtr* error);
std::optional<pf::Value> objectFromJSONString(std::string_view text);

// Returns the text with the plus sign removed from every object member written as a plus
// sign and digits (`"bri": +10`), adjacent members included. One pass, linear in the text.
std::string filterInvalidJson(std::string_view text);

// Dictionaries and arrays go through the two functions below; other values are returned as
// they are.
pf::Value filterNullKeysFromResults(const pf::Value& value);
// Returns the dictionary without its null members, each value filtered in turn.
pf::Dictionary filterNullKeysFromDictionary(const pf::Dictionary& dictionary);
// Returns the array with each element filtered; null elements stay.
pf::Array filterNullKeysFromArray(const pf::Array& array);
