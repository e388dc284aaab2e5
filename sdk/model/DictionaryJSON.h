#pragma once

// JSON writing of dictionaries: pretty-printed UTF-8 JSON of a pf::Dictionary. The
// writer never escapes "/", so no escape removal is needed. Pure functions; any thread.

#include "platform/Error.h"
#include "platform/Value.h"

// Returns the dictionary as pretty-printed UTF-8 JSON bytes; empty bytes (and the writer's
// error, when error is given) when the dictionary holds what JSON cannot carry.
pf::Data JSONDataWithError(const pf::Dictionary& dictionary, pf::ErrorPtr* error);
pf::Data JSONData(const pf::Dictionary& dictionary);
// The same as text; an empty string on failure.
std::string JSONStringWithError(const pf::Dictionary& dictionary, pf::ErrorPtr* error);
std::string JSONString(const pf::Dictionary& dictionary);
