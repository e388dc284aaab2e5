/*
 * Version 1 of group handling writes the name and lights into a body when they are set. It parses
 * an id-keyed list by running parseGroup on each entry through parseIdKeyedList. The list lambda
 * calls parseGroup virtually through this, so versions 2 and 3 change list parsing just by
 * overriding parseGroup. A group needs a dictionary with a name; its lights are optional.
 */
#include "sdk/ResourceSerializers/KXGroupSerializer1.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXGroup.h"

using namespace kx_serializer;

std::optional<pf::Dictionary> KXGroupSerializer1::updateGroupPacket(const KXGroup& group) const {
    pf::Dictionary body;
    if (group.name()) body.emplace("name", *group.name());
    if (group.lightIdentifiers()) body.emplace("lights", *group.lightIdentifiers());
    return body;
}

std::optional<pf::Dictionary> KXGroupSerializer1::createGroupPacket(const KXGroup& group) const {
    // The qualified call skips virtual dispatch, so a subclass that overrides updateGroupPacket
    // does not change the create body built here.
    return KXGroupSerializer1::updateGroupPacket(group);
}

std::optional<std::vector<std::shared_ptr<KXGroup>>> KXGroupSerializer1::parseGroupList(
    const pf::Value& json, KXParseErrorSlot error) const {
    return parseIdKeyedList<KXGroup>(
        json, error,
        [this](const pf::Value& item, const std::string& id, KXParseErrorSlot itemError) {
            // Dispatches to the most derived parseGroup, and each failing item stores its error in
            // the slot the list helper provides.
            return parseGroup(item, id, itemError);
        },
        "Error parsing groups: JSON cannot be parsed to dictionary",
        "Error parsing groups: not all group resources could be retrieved because one or more "
        "parsing errors occurred");
}

std::shared_ptr<KXGroup> KXGroupSerializer1::parseGroup(const pf::Value& json,
                                                        const std::string& groupId,
                                                        KXParseErrorSlot error) const {
    const pf::Dictionary* fields = json.dictionary();
    if (!fields) {
        store(error,
              parseErrorWithResourceID(groupId, "Error parsing group(id=" + groupId +
                                                    "): JSON cannot be parsed to dictionary"));
        return nullptr;
    }
    // The name is the only required key; its error keeps the raw item so the caller can see what
    // failed.
    const pf::Value* name = member(*fields, "name");
    if (!name) {
        store(error, parseErrorWithResourceIDAndValue(
                         groupId, json,
                         "Error parsing group(id=" + groupId + "): JSON is missing key 'name'"));
        return nullptr;
    }
    auto group = std::make_shared<KXGroup>();
    group->setIdentifier(groupId);
    group->setName(name->stringValue());
    // A value that is not an array leaves the lights unset instead of failing the group.
    group->setLightIdentifiers(arrayMember(*fields, "lights"));
    return group;
}

// Version 1 accepts every group.
bool KXGroupSerializer1::validateAPIWithGroup(const KXGroup&) const { return true; }
