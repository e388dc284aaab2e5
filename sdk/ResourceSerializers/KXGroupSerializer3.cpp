#include "sdk/ResourceSerializers/KXGroupSerializer3.h"

#include "sdk/ResourceSerializers/ResourceSerializers2Support.h"
#include "sdk/model/KXGroup.h"

using namespace kx::serializers2;

std::shared_ptr<KXGroup> KXGroupSerializer3::parseGroup(const pf::Value& json,
                                                        const std::string& groupId,
                                                        KXParseErrorSlot error) const {
    auto group = KXGroupSerializer2::parseGroup(json, groupId, error);
    if (!group) return nullptr;
    group->setUniqueId(stringMember(*json.dictionary(), "uniqueid"));
    return group;
}
