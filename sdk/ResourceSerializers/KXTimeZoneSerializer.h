/*
 * Declares the single-operation interface for accepting the bridge's time-zone list: an array, or
 * nothing with an error stored in the slot.
 */
#pragma once

// The protocol of the time-zone serializer (KXTimeZoneSerializer1).

#include <optional>

#include "platform/Value.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

class KXTimeZoneSerializer {
public:
    virtual ~KXTimeZoneSerializer() = default;
    virtual std::optional<pf::Array> parseTimeZoneList(const pf::Value& json,
                                                       KXParseErrorSlot error) const = 0;
};
