#pragma once

// Group bodies and parsing for the first bridge API versions: name and lights. Stateless;
// created by the version manager, usable from any thread.

#include "sdk/ResourceSerializers/KXGroupSerializer.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

class KXGroupSerializer1 : public KXSerializer, public KXGroupSerializer {
public:
    std::string className() const override { return "KXGroupSerializer1"; }

    // {"name", "lights"}, each when set; never a type.
    std::optional<pf::Dictionary> updateGroupPacket(const KXGroup& group) const override;
    std::optional<pf::Dictionary> createGroupPacket(const KXGroup& group) const override;
    // Every group that parsed with this version's item parse, and one aggregate error.
    std::optional<std::vector<std::shared_ptr<KXGroup>>> parseGroupList(
        const pf::Value& json, KXParseErrorSlot error) const override;
    std::shared_ptr<KXGroup> parseGroup(const pf::Value& json, const std::string& groupId,
                                        KXParseErrorSlot error) const override;
    bool validateAPIWithGroup(const KXGroup& group) const override;
    bool canFetchAll() const override { return false; }
    bool canCreate() const override { return true; }
    bool canRead() const override { return true; }
    bool canUpdate() const override { return true; }
    bool canDelete() const override { return true; }
};
