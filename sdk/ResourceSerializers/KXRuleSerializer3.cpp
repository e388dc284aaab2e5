#include "sdk/ResourceSerializers/KXRuleSerializer3.h"

std::optional<std::string> KXRuleSerializer3::conditionValueText(
    const pf::Value* value, KXRuleConditionAttribute attribute) const {
    if (!value) return std::nullopt;
    if (value->isBoolean()) return *value->boolValue() ? "true" : "false";
    if (value->isNumber()) {
        // Only boolean attributes read 0 and 1 as words; elsewhere the number keeps its text,
        // so a rule sent back keeps its comparison.
        const bool booleanAttribute = isBooleanAttribute(attribute);
        if (booleanAttribute && *value == pf::Value(0)) return "false";
        if (booleanAttribute && *value == pf::Value(1)) return "true";
        return value->description();
    }
    return KXRuleSerializer2::conditionValueText(value, attribute);
}
