/*
 * Recognises version 1's scene recalls first, then turns an address that starts with the
 * external-event prefix into a simple action named by the rest of the address, keeping body,
 * address and method.
 */
#include "sdk/ResourceSerializers/KXRuleSerializer2.h"

#include "sdk/model/KXRuleAction.h"

std::shared_ptr<KXSimpleRuleAction> KXRuleSerializer2::parseSimpleRuleActionWithAddress(
    const std::string& address, const pf::Dictionary& body, const std::string& method) const {
    if (auto scene = KXRuleSerializer1::parseSimpleRuleActionWithAddress(address, body, method)) {
        return scene;
    }
    if (!std::string_view(address).starts_with(kExternalEventPrefix)) return nullptr;
    auto action = std::make_shared<KXSimpleRuleAction>();
    action->setExternalEventName(address.substr(kExternalEventPrefix.size()));
    // bodyValue shares the reply's parsed node while a BodyScope holds this dictionary, and copies
    // it otherwise.
    action->setBody(bodyValue(body));
    action->setAddress(address);
    action->setMethod(method);
    return action;
}
