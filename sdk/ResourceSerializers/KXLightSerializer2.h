#pragma once

// Light serializer version 2: searching by serial and creating lights and group states.

#include "sdk/ResourceSerializers/KXLightSerializer1.h"

class KXLightSerializer2 : public KXLightSerializer1 {
public:
    std::string className() const override { return "KXLightSerializer2"; }
    // {"deviceid": serials}.
    std::optional<pf::Dictionary> createFindLightWithSerialsPacket(
        const pf::Array& serials) const override {
        return pf::Dictionary{{"deviceid", pf::Value(serials)}};
    }
    bool canCreate() const override { return true; }
    bool canLightStateCreate() const override { return true; }
};
