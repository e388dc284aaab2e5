/*
 * Version 3 runs version 2's parse and then adds the optional "uniqueid" string; if the base parse
 * fails, it returns null before the dictionary is dereferenced.
 */
#include "sdk/ResourceSerializers/KXGroupSerializer3.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXGroup.h"

using namespace kx_serializer;

std::shared_ptr<KXGroup> KXGroupSerializer3::parseGroup(const pf::Value& json,
                                                        const std::string& groupId,
                                                        KXParseErrorSlot error) const {
    auto group = KXGroupSerializer2::parseGroup(json, groupId, error);
    if (!group) return nullptr;
    group->setUniqueId(stringMember(*json.dictionary(), "uniqueid"));
    return group;
}
