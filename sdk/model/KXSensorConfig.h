#pragma once

// How a sensor is set up: the fields every sensor shares (on, reachable, battery, URL, alert,
// user test); each sensor kind subclasses it (KXSensorKinds.h). Identifier and name are not
// used. Held by shared_ptr inside a KXSensor; changed on one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXLightState.h"
#include "sdk/model/KXNumber.h"

class KXSensorConfig : public KXBridgeResource {
public:
    KXSensorConfig() = default;
    // Decodes "on", "reachable", "url", "battery", "usertest" and "alert" (0 when absent).
    explicit KXSensorConfig(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXSensorConfig"; }

    const std::optional<std::string>& url() const { return url_; }
    void setUrl(std::optional<std::string> url) { url_ = std::move(url); }
    const std::optional<KXNumber>& battery() const { return battery_; }
    void setBattery(std::optional<KXNumber> battery) { battery_ = battery; }
    const std::optional<KXNumber>& reachable() const { return reachable_; }
    void setReachable(std::optional<KXNumber> reachable) { reachable_ = reachable; }
    void setReachableBool(bool reachable) { reachable_ = KXNumber(reachable); }
    const std::optional<KXNumber>& on() const { return on_; }
    void setOn(std::optional<KXNumber> on) { on_ = on; }
    void setOnBool(bool on) { on_ = KXNumber(on); }
    // Unknown (0) when not set.
    KXLightAlertMode alert() const { return alert_; }
    void setAlert(KXLightAlertMode alert) { alert_ = alert; }
    const std::optional<KXNumber>& usertest() const { return usertest_; }
    void setUsertest(std::optional<KXNumber> usertest) { usertest_ = usertest; }
    void setUsertestBool(bool usertest) { usertest_ = KXNumber(usertest); }

    // Class, on, reachable, url, battery, usertest and alert.
    bool isEqual(const KXBridgeResource& other) const override;
    // Takes the set fields of another configuration, and its alert always (0 included).
    void merge(const KXBridgeResource& other) override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    virtual std::string description() const;
    // A new configuration of the receiver's class with the six fields.
    virtual std::shared_ptr<KXSensorConfig> copy() const;
    virtual std::shared_ptr<KXSensorConfig> newInstance() const {
        return std::make_shared<KXSensorConfig>();
    }

    static void registerClass();

protected:
    virtual pf::Dictionary descriptionFields() const;

private:
    std::optional<std::string> url_;
    std::optional<KXNumber> battery_;
    std::optional<KXNumber> reachable_;
    std::optional<KXNumber> on_;
    KXLightAlertMode alert_ = KXLightAlertMode::Unknown;
    std::optional<KXNumber> usertest_;
};
