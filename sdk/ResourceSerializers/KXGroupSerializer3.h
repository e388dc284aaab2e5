#pragma once

// Group serializer of API 1.9 on: the parse also reads "uniqueid".

#include "sdk/ResourceSerializers/KXGroupSerializer2.h"

class KXGroupSerializer3 : public KXGroupSerializer2 {
public:
    std::string className() const override { return "KXGroupSerializer3"; }

    std::shared_ptr<KXGroup> parseGroup(const pf::Value& json, const std::string& groupId,
                                        KXParseErrorSlot error) const override;
};
