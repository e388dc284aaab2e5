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
    // This version reads the channel (so every configuration it reads has one) but does not
    // send it: refusing it would refuse every configuration update.
    return !checkForUpdateSet(c);
}
