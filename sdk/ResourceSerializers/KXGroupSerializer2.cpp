/*
 * Version 2 builds on version 1. Its create body adds the type text for the three named types. Its
 * parse first runs version 1's checks, then reads "type" and "modelid".
 */
#include "sdk/ResourceSerializers/KXGroupSerializer2.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXGroup.h"

using namespace kx_serializer;

std::optional<pf::Dictionary> KXGroupSerializer2::createGroupPacket(const KXGroup& group) const {
    auto body = KXGroupSerializer1::createGroupPacket(group);
    // An empty body from the base is passed through with no type added.
    if (!body) return body;
    switch (group.type()) {
        case KXGroupType::Luminaire:
            body->insert_or_assign("type", "Luminaire");
            break;
        case KXGroupType::LightGroup:
            body->insert_or_assign("type", "LightGroup");
            break;
        case KXGroupType::LightSource:
            body->insert_or_assign("type", "LightSource");
            break;
        // NotSet and any other value write no "type" key.
        default:
            break;
    }
    return body;
}

std::shared_ptr<KXGroup> KXGroupSerializer2::parseGroup(const pf::Value& json,
                                                        const std::string& groupId,
                                                        KXParseErrorSlot error) const {
    auto group = KXGroupSerializer1::parseGroup(json, groupId, error);
    if (!group) return nullptr;
    // The base returns a group only when json holds a dictionary, so the pointer is non-null here.
    const pf::Dictionary& fields = *json.dictionary();
    const std::optional<std::string> type = stringMember(fields, "type");
    if (type == "Luminaire") {
        group->setType(KXGroupType::Luminaire);
    } else if (type == "LightSource") {
        group->setType(KXGroupType::LightSource);
    } else {
        group->setType(KXGroupType::LightGroup);
    }
    group->setModelID(stringMember(fields, "modelid"));
    return group;
}
