#pragma once

// Accepts the bridge's list of time-zone names. Stateless; any thread.

#include "sdk/ResourceSerializers/KXSerializer.h"
#include "sdk/ResourceSerializers/KXTimeZoneSerializer.h"

class KXTimeZoneSerializer1 : public KXSerializer, public KXTimeZoneSerializer {
public:
    std::string className() const override { return "KXTimeZoneSerializer1"; }

    // Returns the reply's array unchanged (its elements are not examined); nothing and a
    // parse error for any other value.
    std::optional<pf::Array> parseTimeZoneList(const pf::Value& json,
                                               KXParseErrorSlot error) const override;
};
