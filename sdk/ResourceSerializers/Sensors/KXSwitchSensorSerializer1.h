#pragma once

// The type serializer of switches ("CLIPSwitch", "ZLLSwitch", "ZGPSwitch"): "buttonevent" in
// the state, and after a parse a new record of the switch model table, owned by that switch,
// as its device information, found by model id or, for "ZGPSwitch", by the source id in its
// unique id.
// Stateless; any thread.

#include <cstdint>
#include <memory>
#include <string_view>

#include "sdk/ResourceSerializers/Sensors/KXSensorKindSerializer.h"
#include "sdk/model/KXSwitch.h"

class KXSwitchSensorSerializer1
    : public KXSensorKindSerializer<KXSwitch, KXSwitchState, KXSwitchConfig> {
public:
    std::string className() const override { return "KXSwitchSensorSerializer1"; }

    // The switch model table: four models, a new table of new records on every call.
    static KXSwitchKnowledgeBase getSwitchKnowledgeBase();

    std::shared_ptr<KXSensor> parseSensor(const pf::Value& json, const std::string& sensorId,
                                          KXParseErrorSlot error) const override;
    // A new record whose source-id ranges hold the unique id's source id, or null.
    std::shared_ptr<KXSwitchDeviceInfo> getDeviceInfoWithUniqueId(std::string_view uniqueId) const;
    // The source id of a unique id: the part before the first "-", without ":", its last 8
    // characters, read as hexadecimal up to the first other character (white space and "0x"
    // skipped first); 0 when no digit leads.
    static std::uint32_t sourceIdFromUniqueId(std::string_view uniqueId);
};
