#pragma once

// The daylight sensor kind: its sensor (a new one has the type "Daylight"), state ("daylight") and
// configuration classes; the configuration has fields of its own.

#include <memory>
#include <optional>
#include <string>

#include "sdk/model/KXSensorKind.h"

class KXDaylightSensor : public KXSensorKind<KXDaylightSensor> {
public:
    static constexpr std::string_view kClassName = "KXDaylightSensor";
    KXDaylightSensor() { setType(std::string("Daylight")); }
    explicit KXDaylightSensor(pf::KeyedUnarchiver& coder) : KXSensorKind(coder) {}
};

class KXDaylightSensorState : public KXSensorKindState<KXDaylightSensorState> {
public:
    static constexpr std::string_view kClassName = "KXDaylightSensorState";
    static constexpr std::string_view kKey = "daylight";
    static constexpr std::string_view kProperty = "daylight";
    static constexpr bool kAlwaysTaken = false;
    using KXSensorKindState::KXSensorKindState;

    const std::optional<KXNumber>& daylight() const { return kindValue(); }
    void setDaylight(std::optional<KXNumber> value) { setKindValue(value); }
};

class KXDaylightSensorConfig : public KXSensorKindConfig<KXDaylightSensorConfig> {
public:
    static constexpr std::string_view kClassName = "KXDaylightSensorConfig";
    KXDaylightSensorConfig() = default;
    // Decodes the configuration's keys, then its own.
    explicit KXDaylightSensorConfig(pf::KeyedUnarchiver& coder);

    const std::optional<std::string>& longitude() const { return longitude_; }
    void setLongitude(std::optional<std::string> value) { longitude_ = std::move(value); }
    const std::optional<std::string>& latitude() const { return latitude_; }
    void setLatitude(std::optional<std::string> value) { latitude_ = std::move(value); }
    const std::optional<KXNumber>& sunriseOffset() const { return sunriseOffset_; }
    void setSunriseOffset(std::optional<KXNumber> value) { sunriseOffset_ = std::move(value); }
    const std::optional<KXNumber>& sunsetOffset() const { return sunsetOffset_; }
    void setSunsetOffset(std::optional<KXNumber> value) { sunsetOffset_ = std::move(value); }

    // The configuration's comparison and class test, then the own fields in order.
    bool isEqual(const KXBridgeResource& other) const override;
    // From a configuration of this kind only: the configuration's merge, then the own fields
    // that the other has set.
    void merge(const KXBridgeResource& other) override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    std::shared_ptr<KXSensorConfig> copy() const override;

protected:
    // "on", "reachable", "url", "battery", then the own fields.
    pf::Dictionary descriptionFields() const override;

private:
    std::optional<std::string> longitude_;
    std::optional<std::string> latitude_;
    std::optional<KXNumber> sunriseOffset_;
    std::optional<KXNumber> sunsetOffset_;
};
