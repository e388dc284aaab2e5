#pragma once

// What portal log lines may show of outside text: reply and request bodies with their secret
// members masked. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

// Returns the value with every "access_token" and "refresh_token" member and every member
// holding a bridge key ("username", "whitelist", "owner"), at any depth, replaced by "********".
pf::Value portalMaskedValue(const pf::Value& value);
// Returns the text as logged bodies show it: parsed as JSON and masked, or "" without text.
// Text that is no JSON is shown as "(unparsed body)", since it could hold anything.
std::string portalLogBody(const std::optional<std::string>& text);

// Returns the URL as log lines show it: the value of a "code" query parameter masked.
std::string portalLogUrl(std::string_view url);
