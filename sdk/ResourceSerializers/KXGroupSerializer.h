/*
 * Declares the interface that each group serializer version implements: building the create and
 * update bodies, parsing a group list and a single group, checking a group against the API, and
 * the capability flags.
 */
#pragma once

// The protocol of the group serializers (KXGroupSerializer1 to 3).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

class KXGroup;

class KXGroupSerializer {
public:
    virtual ~KXGroupSerializer() = default;
    virtual std::optional<pf::Dictionary> updateGroupPacket(const KXGroup& group) const = 0;
    virtual std::optional<pf::Dictionary> createGroupPacket(const KXGroup& group) const = 0;
    // A list is keyed by id, so the single-group parse takes the id as a separate argument.
    virtual std::optional<std::vector<std::shared_ptr<KXGroup>>> parseGroupList(
        const pf::Value& json, KXParseErrorSlot error) const = 0;
    virtual std::shared_ptr<KXGroup> parseGroup(const pf::Value& json, const std::string& groupId,
                                                KXParseErrorSlot error) const = 0;
    virtual bool validateAPIWithGroup(const KXGroup& group) const = 0;
    virtual bool canFetchAll() const = 0;
    virtual bool canCreate() const = 0;
    virtual bool canRead() const = 0;
    virtual bool canUpdate() const = 0;
    virtual bool canDelete() const = 0;
};
