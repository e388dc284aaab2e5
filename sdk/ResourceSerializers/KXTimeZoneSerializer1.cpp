#include "sdk/ResourceSerializers/KXTimeZoneSerializer1.h"

#include "sdk/ResourceSerializers/ResourceSerializers2Support.h"

using namespace kx::serializers2;

std::optional<pf::Array> KXTimeZoneSerializer1::parseTimeZoneList(const pf::Value& json,
                                                                  KXParseErrorSlot error) const {
    if (const pf::Array* names = json.array()) return *names;
    store(error, parseError("Error parsing timezones: JSON cannot be parsed to array"));
    return std::nullopt;
}
