#pragma once

// The template each sensor kind's type serializer derives from: it creates the kind's sensor,
// state and configuration classes and moves the state's one number under its key (the state
// class's key). The update body carries it only for "CLIP" types unless the kind says
// otherwise (kUpdatesStateOfAnyType). Stateless; any thread.

#include <memory>
#include <string>

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/ResourceSerializers/Sensors/KXSensorTypeSerializer1.h"

template <typename Sensor, typename State, typename Config, bool kUpdatesStateOfAnyType = false>
class KXSensorKindSerializer : public KXSensorTypeSerializer1 {
public:
    std::shared_ptr<KXSensor> initializeSensor() const override {
        return std::make_shared<Sensor>();
    }
    std::shared_ptr<KXSensorState> initializeSensorState() const override {
        return std::make_shared<State>();
    }
    std::shared_ptr<KXSensorConfig> initializeSensorConfig() const override {
        return std::make_shared<Config>();
    }

    std::shared_ptr<KXSensorState> parseSensorState(const pf::Value& json,
                                                    KXParseErrorSlot error) const override {
        auto state = KXSensorTypeSerializer1::parseSensorState(json, error);
        if (auto* kind = dynamic_cast<State*>(state.get())) {
            kind->setKindValue(kx_serializer::numberMember(*json.dictionary(), State::kKey));
        }
        return state;
    }

    std::optional<pf::Dictionary> createSensorStatePacket(
        const KXSensorState& state, const std::string& sensorType) const override {
        auto body = KXSensorTypeSerializer1::createSensorStatePacket(state, sensorType);
        addStateValue(*body, state);
        return body;
    }
    std::optional<pf::Dictionary> updateSensorStatePacket(
        const KXSensorState& state, const std::string& sensorType) const override {
        auto body = KXSensorTypeSerializer1::updateSensorStatePacket(state, sensorType);
        if (kUpdatesStateOfAnyType || isCLIP(sensorType)) addStateValue(*body, state);
        return body;
    }

private:
    static void addStateValue(pf::Dictionary& body, const KXSensorState& state) {
        const auto* kind = dynamic_cast<const State*>(&state);
        if (kind && kind->kindValue()) {
            body.insert_or_assign(std::string(State::kKey), kind->kindValue()->value());
        }
    }
};
