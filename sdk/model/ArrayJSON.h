#pragma once

// JSON writing of arrays, exactly as DictionaryJSON.h does for dictionaries.

#include "platform/Error.h"
#include "platform/Value.h"

pf::Data JSONDataWithError(const pf::Array& array, pf::ErrorPtr* error);
pf::Data JSONData(const pf::Array& array);
std::string JSONStringWithError(const pf::Array& array, pf::ErrorPtr* error);
std::string JSONString(const pf::Array& array);
