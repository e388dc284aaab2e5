/*
 * Version 6 adds the check-for-updates request body and reads the check flag and per-device-type
 * update details into the software-update status; its validation accepts every configuration.
 */
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer6.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXSoftwareUpdateStatus.h"

using namespace kx_serializer;

std::optional<pf::Dictionary> KXBridgeConfigurationSerializer6::checkForSoftwareUpdatesPacket()
    const {
    return pf::Dictionary{{"swupdate", pf::Dictionary{{"checkforupdate", true}}}};
}

std::shared_ptr<KXSoftwareUpdateStatus> KXBridgeConfigurationSerializer6::parseSoftwareUpdateStatus(
    const pf::Value& json, KXParseErrorSlot error) const {
    // parseBridgeConfigFields calls this override virtually, so configurations from version 6 on
    // carry these extra fields.
    auto status = KXBridgeConfigurationSerializer5::parseSoftwareUpdateStatus(json, error);
    if (!status) return nullptr;
    // The base parse returns a status only for a dictionary, so the dictionary is present here.
    const pf::Dictionary& fields = *json.dictionary();
    status->setCheckForUpdate(numberMember(fields, "checkforupdate"));
    if (const pf::Value* types = member(fields, "devicetypes")) {
        const pf::Dictionary* typeFields = types->dictionary();
        // A devicetypes value that is not a dictionary discards the whole status;
        // parseBridgeConfigFields then returns a configuration without one.
        if (!typeFields) {
            store(error, parseError("Error parsing software update state for device types: JSON "
                                    "cannot be parsed to dictionary"));
            return nullptr;
        }
        auto deviceTypes = std::make_shared<KXSoftwareUpdateStatusDeviceTypes>();
        deviceTypes->setBridge(numberMember(*typeFields, "bridge"));
        deviceTypes->setLights(arrayMember(*typeFields, "lights"));
        deviceTypes->setSensors(arrayMember(*typeFields, "sensors"));
        status->setDeviceTypes(std::move(deviceTypes));
    }
    return status;
}

bool KXBridgeConfigurationSerializer6::validateAPIWithBridgeConfiguraton(
    const KXBridgeConfiguration&) const {
    return true;
}
