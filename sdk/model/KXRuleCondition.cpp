/*
 * Implements rule conditions: the plain condition's address, operator and value text, and the
 * simple condition's identifier, attribute and typed value on top of them. Archiving reads and
 * writes only these keys, never the bridge resource's base keys; the simple condition adds
 * identifier itself. Equality tests the other object with dynamic_cast and ignores identifier and
 * name for plain conditions. Copies go through constructors, so a simple condition's copy keeps
 * its class and identifier while a plain one drops both identifier and name.
 */
#include "sdk/model/KXRuleCondition.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

using kx_model::stringValue;

namespace {

KXRuleConditionOperator decodeOperator(pf::KeyedUnarchiver& coder) {
    // A missing "operator" key decodes as 0, which is Eq; a stored number is cast back as it
    // stands, so Unknown's maximum value round-trips.
    return static_cast<KXRuleConditionOperator>(coder.decodeInt64ForKey("operator").value_or(0));
}

void encodeConditionFields(pf::KeyedArchiver& coder, const KXRuleCondition& condition) {
    if (condition.address()) coder.encodeString(*condition.address(), "address");
    // The operator is always written, even the default Eq, unlike the two optional strings.
    coder.encodeInt64(static_cast<std::int64_t>(condition.getOperator()), "operator");
    if (condition.valueString()) coder.encodeString(*condition.valueString(), "valueString");
}

}  // namespace

KXRuleCondition::KXRuleCondition(std::optional<std::string> address,
                                 std::optional<std::string> valueString, KXRuleConditionOperator op)
    : address_(std::move(address)), valueString_(std::move(valueString)), operator_(op) {}

// Identifier and name are not part of a condition's archive: the base's coding is skipped.
KXRuleCondition::KXRuleCondition(pf::KeyedUnarchiver& coder)
    : address_(coder.decodeStringForKey("address")),
      valueString_(coder.decodeStringForKey("valueString")),
      operator_(decodeOperator(coder)) {}

bool KXRuleCondition::isEqual(const KXBridgeResource& other) const {
    const auto* condition = dynamic_cast<const KXRuleCondition*>(&other);
    return condition && operator_ == condition->operator_ && address_ == condition->address_ &&
           valueString_ == condition->valueString_;
}

void KXRuleCondition::encodeWithCoder(pf::KeyedArchiver& coder) const {
    encodeConditionFields(coder, *this);
}

std::shared_ptr<KXRuleCondition> KXRuleCondition::copy() const {
    // Passes only the three fields, so an identifier or name set on the original is lost.
    return std::make_shared<KXRuleCondition>(address_, valueString_, operator_);
}

std::string KXRuleCondition::description() const {
    return pf::Value(pf::Dictionary{
                         {"address", stringValue(address_)},
                         {"operator", pf::Value(static_cast<std::int64_t>(operator_))},
                         {"valueString", stringValue(valueString_)},
                     })
        .description();
}

void KXRuleCondition::registerClass() {
    kx_model::registerArchivableClass<KXRuleCondition>("KXRuleCondition", "KXBridgeResource");
}

KXSimpleRuleCondition::KXSimpleRuleCondition(std::optional<std::string> identifier,
                                             KXRuleConditionAttribute attribute,
                                             std::optional<pf::Value> value,
                                             KXRuleConditionOperator op)
    : attribute_(attribute), value_(std::move(value)) {
    // Identifier and operator live in the base classes, so they are set after construction;
    // address and value text are left absent.
    setIdentifier(std::move(identifier));
    setOperator(op);
}

KXSimpleRuleCondition::KXSimpleRuleCondition(pf::KeyedUnarchiver& coder)
    : KXRuleCondition(coder),
      attribute_(kx_model::decodeEnum<KXRuleConditionAttribute>(coder, "attribute")),
      value_(coder.decodeValueForKey("value")) {
    // The base coder constructor skips identifier, so it is decoded here; name is still not read.
    setIdentifier(coder.decodeStringForKey("identifier"));
}

bool KXSimpleRuleCondition::isEqual(const KXBridgeResource& other) const {
    if (!KXRuleCondition::isEqual(other)) return false;
    const auto* condition = dynamic_cast<const KXSimpleRuleCondition*>(&other);
    // Identifier is compared here because the base comparison ignores it.
    return condition && identifier() == condition->identifier() &&
           attribute_ == condition->attribute_ && value_ == condition->value_;
}

void KXSimpleRuleCondition::encodeWithCoder(pf::KeyedArchiver& coder) const {
    if (identifier()) coder.encodeString(*identifier(), "identifier");
    // The attribute is written as a 32-bit integer, while the shared helper writes the operator as
    // 64-bit.
    coder.encodeInt32(static_cast<std::int32_t>(attribute_), "attribute");
    if (value_) coder.encodeValue(*value_, "value");
    encodeConditionFields(coder, *this);
}

std::shared_ptr<KXRuleCondition> KXSimpleRuleCondition::copy() const {
    auto copy =
        std::make_shared<KXSimpleRuleCondition>(identifier(), attribute_, value_, getOperator());
    copy->setAddress(address());
    copy->setValueString(valueString());
    return copy;
}

std::string KXSimpleRuleCondition::description() const {
    return pf::Value(pf::Dictionary{
                         {"identifier", stringValue(identifier())},
                         {"attribute", pf::Value(static_cast<std::int32_t>(attribute_))},
                         {"value", value_.value_or(pf::Value())},
                         {"address", stringValue(address())},
                         {"operator", pf::Value(static_cast<std::int64_t>(getOperator()))},
                         {"valueString", stringValue(valueString())},
                     })
        .description();
}

void KXSimpleRuleCondition::registerClass() {
    kx_model::registerArchivableClass<KXSimpleRuleCondition>("KXSimpleRuleCondition",
                                                             "KXRuleCondition");
}
