#pragma once

// The MD5 digest of text as hexadecimal. Pure function; any thread.

#include <optional>
#include <string>
#include <string_view>

// Returns the MD5 digest of the UTF-8 bytes up to the first zero byte as 32 lower-case hex
// digits; nothing for an empty text.
std::optional<std::string> stringFromMD5(std::string_view text);
