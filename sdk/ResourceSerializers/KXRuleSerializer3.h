#pragma once

// Rule serializer version 3: condition values may be JSON numbers and booleans. A number
// keeps its text and value ("0", "12"); booleans, and 0 and 1 on boolean attributes, become
// "false" and "true".

#include "sdk/ResourceSerializers/KXRuleSerializer2.h"

class KXRuleSerializer3 : public KXRuleSerializer2 {
public:
    std::string className() const override { return "KXRuleSerializer3"; }

protected:
    std::optional<std::string> conditionValueText(
        const pf::Value* value, KXRuleConditionAttribute attribute) const override;
};
