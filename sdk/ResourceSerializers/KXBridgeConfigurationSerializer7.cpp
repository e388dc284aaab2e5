/*
 * Version 7 reads bridgeid into the configuration after the version 6 parse succeeds.
 */
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer7.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXBridgeConfiguration.h"

using namespace kx_serializer;

std::shared_ptr<KXBridgeConfiguration> KXBridgeConfigurationSerializer7::parseBridgeConfig(
    const pf::Value& json, KXParseErrorSlot error) const {
    auto config = KXBridgeConfigurationSerializer6::parseBridgeConfig(json, error);
    // The dictionary is present whenever the base parse returns a configuration.
    if (config) config->setBridgeId(stringMember(*json.dictionary(), "bridgeid"));
    return config;
}
