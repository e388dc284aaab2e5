#pragma once

// The software-update part of a bridge configuration, with the device types that have an
// update waiting. Plain values held by shared_ptr; changed on one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Coding.h"
#include "platform/Object.h"
#include "platform/Value.h"
#include "sdk/model/KXNumber.h"

namespace pf {
class KeyedUnarchiver;
}

enum class KXSoftwareUpdateState : std::int32_t {
    NoUpdate = 0,        // initial value; any bridge value other than 1, 2, 3
    Downloading = 1,     // bridge value 1
    ReadyToInstall = 2,  // bridge value 2
    Installing = 3,      // bridge value 3; what the start-update request writes
};

class KXSoftwareUpdateStatusDeviceTypes : public pf::Object, public pf::Coding {
public:
    KXSoftwareUpdateStatusDeviceTypes() = default;
    // Decodes "bridge", "lights" and "sensors".
    explicit KXSoftwareUpdateStatusDeviceTypes(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXSoftwareUpdateStatusDeviceTypes"; }

    const std::optional<KXNumber>& bridge() const { return bridge_; }
    void setBridge(std::optional<KXNumber> bridge) { bridge_ = bridge; }
    // The reply's values as they came (light and sensor identifiers).
    const std::optional<pf::Array>& lights() const { return lights_; }
    void setLights(std::optional<pf::Array> lights) { lights_ = std::move(lights); }
    const std::optional<pf::Array>& sensors() const { return sensors_; }
    void setSensors(std::optional<pf::Array> sensors) { sensors_ = std::move(sensors); }

    bool isEqual(const KXSoftwareUpdateStatusDeviceTypes& other) const;
    bool isEqualToSoftwareUpdateStatusDeviceTypes(
        const KXSoftwareUpdateStatusDeviceTypes& other) const;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    std::shared_ptr<KXSoftwareUpdateStatusDeviceTypes> copy() const;

    static void registerClass();

private:
    std::optional<KXNumber> bridge_;
    std::optional<pf::Array> lights_;
    std::optional<pf::Array> sensors_;
};

class KXSoftwareUpdateStatus : public pf::Object, public pf::Coding {
public:
    KXSoftwareUpdateStatus() = default;
    // Decodes "updateState", "releaseNotesUrl", "updateText", "checkForUpdate",
    // "deviceTypes" and "notify".
    explicit KXSoftwareUpdateStatus(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXSoftwareUpdateStatus"; }

    KXSoftwareUpdateState updateState() const { return updateState_; }
    void setUpdateState(KXSoftwareUpdateState state) { updateState_ = state; }
    const std::optional<KXNumber>& notify() const { return notify_; }
    void setNotify(std::optional<KXNumber> notify) { notify_ = notify; }
    const std::optional<KXNumber>& checkForUpdate() const { return checkForUpdate_; }
    void setCheckForUpdate(std::optional<KXNumber> check) { checkForUpdate_ = check; }
    const std::shared_ptr<const KXSoftwareUpdateStatusDeviceTypes>& deviceTypes() const {
        return deviceTypes_;
    }
    void setDeviceTypes(std::shared_ptr<const KXSoftwareUpdateStatusDeviceTypes> types) {
        deviceTypes_ = std::move(types);
    }
    const std::optional<std::string>& releaseNotesUrl() const { return releaseNotesUrl_; }
    void setReleaseNotesUrl(std::optional<std::string> url) { releaseNotesUrl_ = std::move(url); }
    const std::optional<std::string>& updateText() const { return updateText_; }
    void setUpdateText(std::optional<std::string> text) { updateText_ = std::move(text); }

    // Class test, then state, release notes, text, notify, check flag and device types.
    bool isEqual(const KXSoftwareUpdateStatus& other) const;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    std::shared_ptr<KXSoftwareUpdateStatus> copy() const;

    static void registerClass();

private:
    KXSoftwareUpdateState updateState_ = KXSoftwareUpdateState::NoUpdate;
    std::optional<KXNumber> notify_;
    std::optional<KXNumber> checkForUpdate_;
    std::shared_ptr<const KXSoftwareUpdateStatusDeviceTypes> deviceTypes_;
    std::optional<std::string> releaseNotesUrl_;
    std::optional<std::string> updateText_;
};
