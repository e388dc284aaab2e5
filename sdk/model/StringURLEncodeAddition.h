#pragma once

// Percent-encoding of text for URLs. Pure functions; any thread.

#include <string>
#include <string_view>

// Encodes the UTF-8 bytes up to the first zero byte: letters, digits and "-._~" stay, a
// space becomes "+", every other byte "%XX" with upper-case hex digits.
std::string urlEncode(std::string_view text);
// Replaces every "%XX" escape by its byte; "+" stays "+". A "%" not followed by two hex
// digits is kept as it is; escaped bytes that are not UTF-8 are returned as they decode.
std::string urlDecode(std::string_view text);
