#pragma once

// The three templates each sensor kind's classes are made of (KXTemperatureSensor.h and the
// other kind headers): a sensor class whose equality adds the test for its own class, a state
// class with the kind's one number, and a configuration class whose equality adds the test
// for its class. Self is the kind's class itself, which names its class and keys.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/KXNumber.h"
#include "sdk/model/KXSensor.h"
#include "sdk/model/KXSensorConfig.h"
#include "sdk/model/KXSensorState.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

// A kind's sensor class. Self provides kClassName.
template <typename Self>
class KXSensorKind : public KXSensor {
public:
    KXSensorKind() = default;
    explicit KXSensorKind(pf::KeyedUnarchiver& coder) : KXSensor(coder) {}

    std::string className() const override { return std::string(Self::kClassName); }

    // The sensor's comparison, then the other must be of this kind.
    bool isEqual(const KXBridgeResource& other) const override {
        return KXSensor::isEqual(other) && dynamic_cast<const Self*>(&other) != nullptr;
    }

    static void registerClass() {
        kx_model::registerArchivableClass<Self>(std::string(Self::kClassName), "KXSensor");
    }
};

// A kind's state class: lastUpdated and one number. Self provides kClassName, kKey (archive
// key), kProperty (description name) and kAlwaysTaken (a merge takes the number even when the
// other has none).
template <typename Self>
class KXSensorKindState : public KXSensorState {
public:
    KXSensorKindState() = default;
    explicit KXSensorKindState(pf::KeyedUnarchiver& coder)
        : KXSensorState(coder), value_(kx_model::decodeNumber(coder, Self::kKey)) {}

    std::string className() const override { return std::string(Self::kClassName); }

    bool isEqual(const KXBridgeResource& other) const override {
        if (!KXSensorState::isEqual(other)) return false;
        const auto* state = dynamic_cast<const Self*>(&other);
        return state && value_ == state->kindValue();
    }
    // Only from a state of this kind; another class changes nothing, not even lastUpdated.
    void merge(const KXBridgeResource& other) override {
        const auto* state = dynamic_cast<const Self*>(&other);
        if (!state) return;
        KXSensorState::merge(other);
        if (Self::kAlwaysTaken || state->kindValue()) value_ = state->kindValue();
    }
    void encodeWithCoder(pf::KeyedArchiver& coder) const override {
        KXSensorState::encodeWithCoder(coder);
        if (value_) coder.encodeValue(value_->value(), Self::kKey);
    }
    std::shared_ptr<KXSensorState> copy() const override {
        auto copy = KXSensorState::copy();
        static_cast<KXSensorKindState&>(*copy).value_ = value_;
        return copy;
    }
    std::shared_ptr<KXSensorState> newInstance() const override { return std::make_shared<Self>(); }

    const std::optional<KXNumber>& kindValue() const { return value_; }
    void setKindValue(std::optional<KXNumber> value) { value_ = value; }

    static void registerClass() {
        kx_model::registerArchivableClass<Self>(std::string(Self::kClassName), "KXSensorState");
    }

protected:
    pf::Dictionary descriptionFields() const override {
        pf::Dictionary fields = KXSensorState::descriptionFields();
        fields.emplace(std::string(Self::kProperty), kx_model::numberValue(value_));
        return fields;
    }

private:
    std::optional<KXNumber> value_;
};

// A kind's configuration class. Self provides kClassName; Base is KXSensorConfig or a
// configuration with fields of its own.
template <typename Self, typename Base = KXSensorConfig>
class KXSensorKindConfig : public Base {
public:
    KXSensorKindConfig() = default;
    explicit KXSensorKindConfig(pf::KeyedUnarchiver& coder) : Base(coder) {}

    std::string className() const override { return std::string(Self::kClassName); }

    bool isEqual(const KXBridgeResource& other) const override {
        return Base::isEqual(other) && dynamic_cast<const Self*>(&other) != nullptr;
    }
    std::shared_ptr<KXSensorConfig> newInstance() const override {
        return std::make_shared<Self>();
    }

    static void registerClass() {
        kx_model::registerArchivableClass<Self>(std::string(Self::kClassName), "KXSensorConfig");
    }
};

// The generic flag and status configurations: their copy keeps only reachable and url, and
// their description shows only those two.
template <typename Self>
class KXGenericSensorConfig : public KXSensorKindConfig<Self> {
public:
    using KXSensorKindConfig<Self>::KXSensorKindConfig;

    std::shared_ptr<KXSensorConfig> copy() const override {
        auto copy = std::make_shared<Self>();
        copy->setReachable(this->reachable());
        copy->setUrl(this->url());
        return copy;
    }

protected:
    pf::Dictionary descriptionFields() const override {
        return {{"reachable", kx_model::numberValue(this->reachable())},
                {"url", kx_model::stringValue(this->url())}};
    }
};
