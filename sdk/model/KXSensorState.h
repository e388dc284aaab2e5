#pragma once

// What a sensor reports; the base carries only the time of the last update, each sensor kind
// adds its one value (KXSensorKinds.h). Identifier and name are not used. Held by shared_ptr
// inside a KXSensor; changed on one thread at a time.

#include <memory>
#include <optional>
#include <string>

#include "platform/Date.h"
#include "sdk/model/KXBridgeResource.h"

class KXSensorState : public KXBridgeResource {
public:
    KXSensorState() = default;
    // Decodes "lastupdated" only.
    explicit KXSensorState(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXSensorState"; }

    const std::optional<pf::Date>& lastUpdated() const { return lastUpdated_; }
    void setLastUpdated(std::optional<pf::Date> date) { lastUpdated_ = date; }

    // Class (a KXSensorState or subclass) and lastUpdated; identifier and name not compared.
    bool isEqual(const KXBridgeResource& other) const override;
    // Takes lastUpdated when the other state has it; not the base's fields.
    void merge(const KXBridgeResource& other) override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    virtual std::string description() const;
    // A new state of the receiver's class with the receiver's fields.
    virtual std::shared_ptr<KXSensorState> copy() const;
    // A new, empty state of the receiver's class.
    virtual std::shared_ptr<KXSensorState> newInstance() const {
        return std::make_shared<KXSensorState>();
    }

    static void registerClass();

protected:
    // The description's pairs; kinds add theirs.
    virtual pf::Dictionary descriptionFields() const;

private:
    std::optional<pf::Date> lastUpdated_;
};
