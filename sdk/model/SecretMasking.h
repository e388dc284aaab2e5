#pragma once

// Keeps bridge access keys (whitelist user names) out of log lines and of errors handed to
// callers: the spellings a key takes in text this SDK writes, one-pass masking of many keys in
// long texts, redaction of the members that hold keys, and masking of the key segment of REST
// paths. Pure functions; any thread.
//
// Example:
//   std::vector<std::string> keys;
//   pf::Value shown = redactedSecrets(reply, &keys);  // "username", "whitelist", "owner"
//   log(maskSecrets(maskUserNameInApiPaths(shown.description()), keys));

#include <string>
#include <string_view>
#include <vector>

#include "platform/Text.h"
#include "platform/Value.h"

using pf::text::kMaskedSecret;
using pf::text::maskSecrets;

// Returns the spellings of a key in text this SDK writes: as it is, JSON-escaped, escaped as a
// value's description shows it, and percent-encoded as a path segment (duplicates removed).
std::vector<std::string> secretSpellings(std::string_view secret);

// True for the member names whose values are keys: "username", "whitelist", "owner" (groups,
// scenes, schedules and rules name the key that made them).
bool isSecretMemberName(std::string_view name);

// Returns the value with the value of every secret member replaced by kMaskedSecret. When found
// is given, appends the spellings of every key seen: the keys of each "whitelist" dictionary and
// the texts of the other secret members.
pf::Value redactedSecrets(const pf::Value& value, std::vector<std::string>* found = nullptr);

// Returns the text with the path segment after each "/api/" and each "/whitelist/" (the key in
// "/api/<key>/lights/1/state" and "/config/whitelist/<key>") replaced by kMaskedSecret.
std::string maskUserNameInApiPaths(std::string_view text);

// Returns the value with maskUserNameInApiPaths applied to every text in it (bridge error
// elements carry the failing path under "address" and in their "description").
pf::Value withMaskedApiPaths(const pf::Value& value);
