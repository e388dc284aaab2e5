/*
 * Accepts any JSON array exactly as given, without checking its elements, and stores a shape-1
 * parse error for every other value.
 */
#include "sdk/ResourceSerializers/KXTimeZoneSerializer1.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"

using namespace kx_serializer;

std::optional<pf::Array> KXTimeZoneSerializer1::parseTimeZoneList(const pf::Value& json,
                                                                  KXParseErrorSlot error) const {
    if (const pf::Array* names = json.array()) return *names;
    store(error, parseError("Error parsing timezones: JSON cannot be parsed to array"));
    return std::nullopt;
}
