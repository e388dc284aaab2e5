#pragma once

// What portal log lines may show of outside text: reply and request bodies with their secret
// members masked, and identifiers encoded for URL paths. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

// Returns the value with every "access_token", "refresh_token", "username" and "whitelist"
// member (at any depth) replaced by "********".
pf::Value portalMaskedValue(const pf::Value& value);
// Returns the text as logged bodies show it: parsed as JSON and masked, or "" without text.
// Text that is no JSON is shown as "(unparsed body)", since it could hold anything.
std::string portalLogBody(const std::optional<std::string>& text);

// Percent-encodes one URL path segment or query value: only letters, digits, "-", "_" and
// "~" stay, so it can neither add segments or parameters nor be a dot segment.
std::string portalEncodeComponent(std::string_view text);

// Returns the URL as log lines show it: the value of a "code" query parameter masked.
std::string portalLogUrl(std::string_view url);
// Returns the bytes as text when they are UTF-8; nothing without bytes or when they are not.
std::optional<std::string> portalReplyText(const std::optional<pf::Data>& data);
