#pragma once

// The switch sensor kind: its sensor (with the description of its model, which takes part in
// no equality, archive, merge, copy or description), state (the last button event, always
// taken by a merge) and configuration classes.

#include <cstdint>
#include <memory>

#include "sdk/model/KXSensorKind.h"
#include "sdk/model/KXSwitchDeviceInfo.h"

// The button event codes a switch state passes through its enumeration accessor: 16 to 23,
// 34 and 98 to 101; every other code reads 0. No named members.
enum class KXSwitchButtonEvent : std::int32_t {};

class KXSwitch : public KXSensorKind<KXSwitch> {
public:
    static constexpr std::string_view kClassName = "KXSwitch";
    using KXSensorKind::KXSensorKind;

    // Set by the switch sensor serializer only.
    const std::shared_ptr<KXSwitchDeviceInfo>& deviceInfo() const { return deviceInfo_; }
    void setDeviceInfo(std::shared_ptr<KXSwitchDeviceInfo> info) { deviceInfo_ = std::move(info); }

private:
    std::shared_ptr<KXSwitchDeviceInfo> deviceInfo_;
};

class KXSwitchState : public KXSensorKindState<KXSwitchState> {
public:
    static constexpr std::string_view kClassName = "KXSwitchState";
    static constexpr std::string_view kKey = "buttonevent";
    static constexpr std::string_view kProperty = "buttonEvent";
    // An absent event in the other state clears ours.
    static constexpr bool kAlwaysTaken = true;
    using KXSensorKindState::KXSensorKindState;

    const std::optional<KXNumber>& buttonEvent() const { return kindValue(); }
    void setButtonEvent(std::optional<KXNumber> value) { setKindValue(value); }
    // The event as one of the known codes; 0 for an absent or any other code.
    KXSwitchButtonEvent getButtonEventAsEnum() const;
    // Stores the code unchecked.
    void setButtonEventWithEnum(KXSwitchButtonEvent event) {
        setKindValue(KXNumber(static_cast<std::int32_t>(event)));
    }
};

class KXSwitchConfig : public KXSensorKindConfig<KXSwitchConfig> {
public:
    static constexpr std::string_view kClassName = "KXSwitchConfig";
    using KXSensorKindConfig::KXSensorKindConfig;
};
