#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer4.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXBridgeConfiguration.h"

using namespace kx_serializer;

std::shared_ptr<KXBridgeConfiguration> KXBridgeConfigurationSerializer4::parseBridgeConfig(
    const pf::Value& json, KXParseErrorSlot error) const {
    auto config = KXBridgeConfigurationSerializer3::parseBridgeConfig(json, error);
    if (config) config->setChannel(numberMember(*json.dictionary(), "zigbeechannel"));
    return config;
}

bool KXBridgeConfigurationSerializer4::validateAPIWithBridgeConfiguraton(
    const KXBridgeConfiguration& c) const {
    // This version reads the channel but its update body cannot carry it.
    return !c.channel() && !checkForUpdateSet(c);
}
