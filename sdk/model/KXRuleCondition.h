#pragma once

// One condition of a rule: a comparison on one attribute of a bridge resource, as the
// bridge writes it (address, operator, value text), and its typed form KXSimpleRuleCondition
// (a known sensor or clock attribute with a typed value). Built by the rule serializers or
// by the application; held by shared_ptr, used on one thread at a time.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "sdk/model/KXBridgeResource.h"

// The bridge's operator words.
enum class KXRuleConditionOperator : std::int64_t {
    Eq = 0,                                              // "eq"
    Gt = 1,                                              // "gt"
    Lt = 2,                                              // "lt"
    Dx = 3,                                              // "dx"
    Ddx = 4,                                             // "ddx"
    Dt = 5,                                              // "dt"
    Unknown = std::numeric_limits<std::int64_t>::max(),  // any other word; none is written
};

// Which attribute a simple condition tests (the bridge address each stands for is the rule
// serializer's business).
enum class KXRuleConditionAttribute : std::int32_t {
    ConfigUTC = 0,
    ConfigLocalTime = 1,
    LastUpdated = 2,
    Temperature = 3,
    Humidity = 4,
    Daylight = 5,
    Presence = 6,
    ButtonEvent = 7,
    Open = 8,
    Flag = 9,
    Status = 10,
    Battery = 11,
    Reachable = 12,
    On = 13,
    SunriseOffset = 14,
    SunsetOffset = 15,
    MotionSensitivity = 16,
    Radius = 17,
    Unknown = 18,
};

class KXRuleCondition : public KXBridgeResource {
public:
    KXRuleCondition() = default;
    KXRuleCondition(std::optional<std::string> address, std::optional<std::string> valueString,
                    KXRuleConditionOperator op);
    // Decodes "address", "operator" and "valueString"; identifier and name stay absent.
    explicit KXRuleCondition(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXRuleCondition"; }

    const std::optional<std::string>& address() const { return address_; }
    void setAddress(std::optional<std::string> address) { address_ = std::move(address); }
    // The comparison value in the bridge's text form; absent for operators without one.
    const std::optional<std::string>& valueString() const { return valueString_; }
    void setValueString(std::optional<std::string> text) { valueString_ = std::move(text); }
    KXRuleConditionOperator getOperator() const { return operator_; }
    void setOperator(KXRuleConditionOperator op) { operator_ = op; }

    // Class, operator, address and value string; identifier and name are not compared.
    bool isEqual(const KXBridgeResource& other) const override;
    // Writes "address", "operator" and "valueString" only.
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    // A new condition of the receiver's class.
    virtual std::shared_ptr<KXRuleCondition> copy() const;
    virtual std::string description() const;

    static void registerClass();

private:
    std::optional<std::string> address_;
    std::optional<std::string> valueString_;
    KXRuleConditionOperator operator_ = KXRuleConditionOperator::Eq;
};

class KXSimpleRuleCondition : public KXRuleCondition {
public:
    KXSimpleRuleCondition() = default;
    // Address and value string stay absent until the rule serializer fills them.
    KXSimpleRuleCondition(std::optional<std::string> identifier, KXRuleConditionAttribute attribute,
                          std::optional<pf::Value> value, KXRuleConditionOperator op);
    // Decodes the six keys it writes; name stays absent.
    explicit KXSimpleRuleCondition(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXSimpleRuleCondition"; }

    KXRuleConditionAttribute attribute() const { return attribute_; }
    void setAttribute(KXRuleConditionAttribute attribute) { attribute_ = attribute; }
    // A number for numeric and boolean attributes, a date for the time attributes, seconds
    // for "ddx".
    const std::optional<pf::Value>& value() const { return value_; }
    void setValue(std::optional<pf::Value> value) { value_ = std::move(value); }

    // The condition's comparison, then class, identifier, attribute and value.
    bool isEqual(const KXBridgeResource& other) const override;
    // Writes "identifier", "attribute", "value", "address", "operator", "valueString".
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    std::shared_ptr<KXRuleCondition> copy() const override;
    std::string description() const override;

    static void registerClass();

private:
    KXRuleConditionAttribute attribute_ = KXRuleConditionAttribute::ConfigUTC;
    std::optional<pf::Value> value_;
};
