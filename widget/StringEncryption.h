#pragma once

// The string side of the portal tokens' encryption (see DataEncryption.h). Pure functions;
// any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

// Returns the UTF-8 bytes of the text encrypted with encrypt(const pf::Data&).
std::optional<pf::Data> encrypt(std::string_view text);
// Returns the text itself: a token stored as a string is already plain.
std::string decrypt(std::string_view text);
