#pragma once

// Rule serializer version 2: also recognises external-event actions, whose address begins
// with kExternalEventPrefix.

#include <string_view>

#include "sdk/ResourceSerializers/KXRuleSerializer1.h"

class KXRuleSerializer2 : public KXRuleSerializer1 {
public:
    static constexpr std::string_view kExternalEventPrefix = "events.kxlighting.com/events/";

    std::string className() const override { return "KXRuleSerializer2"; }
    std::shared_ptr<KXSimpleRuleAction> parseSimpleRuleActionWithAddress(
        const std::string& address, const pf::Dictionary& body,
        const std::string& method) const override;
};
