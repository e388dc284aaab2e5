#pragma once

// Group serializer of API 1.4 on: the create body carries the group type; the parse reads
// "type" and "modelid"; the whole list can be fetched at once.

#include "sdk/ResourceSerializers/KXGroupSerializer1.h"

class KXGroupSerializer2 : public KXGroupSerializer1 {
public:
    std::string className() const override { return "KXGroupSerializer2"; }

    std::optional<pf::Dictionary> createGroupPacket(const KXGroup& group) const override;
    std::shared_ptr<KXGroup> parseGroup(const pf::Value& json, const std::string& groupId,
                                        KXParseErrorSlot error) const override;
    bool canFetchAll() const override { return true; }
};
