/*
 * Implements rule actions: the plain action's address, method and body, and the simple action's
 * scene, group and external event names layered on it. Both classes archive only their own keys
 * and never the bridge resource's identifier or name. The shared helper writes the three plain
 * keys. Equality tests the other object with dynamic_cast, so a plain action can equal a simple
 * one but not the reverse. Copies build a new object of the receiver's class.
 */
#include "sdk/model/KXRuleAction.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

using kx_model::stringValue;

namespace {

// Shared by both encoders; it reads through the getters because KXSimpleRuleAction cannot reach
// the private fields.
void encodeActionFields(pf::KeyedArchiver& coder, const KXRuleAction& action) {
    if (action.address()) coder.encodeString(*action.address(), "address");
    if (action.method()) coder.encodeString(*action.method(), "method");
    if (action.body()) coder.encodeValue(*action.body(), "body");
}

}  // namespace

KXRuleAction::KXRuleAction(std::optional<std::string> address, std::optional<std::string> method,
                           std::optional<pf::Value> body)
    : address_(std::move(address)), method_(std::move(method)), body_(std::move(body)) {}

// The base's decoding is not called, so identifier and name are never restored from an archive.
KXRuleAction::KXRuleAction(pf::KeyedUnarchiver& coder)
    : address_(coder.decodeStringForKey("address")),
      method_(coder.decodeStringForKey("method")),
      body_(coder.decodeValueForKey("body")) {}

bool KXRuleAction::isEqual(const KXBridgeResource& other) const {
    const auto* action = dynamic_cast<const KXRuleAction*>(&other);
    if (!action || address_ != action->address_ || method_ != action->method_) return false;
    if (!body_ && !action->body_) return true;
    // Only dictionary and text bodies compare; an array never equals anything.
    if (!body_ || !action->body_) return false;
    if (body_->isDictionary()) return action->body_->isDictionary() && *body_ == *action->body_;
    if (body_->isString()) return action->body_->isString() && *body_ == *action->body_;
    return false;
}

void KXRuleAction::encodeWithCoder(pf::KeyedArchiver& coder) const {
    encodeActionFields(coder, *this);
}

std::shared_ptr<KXRuleAction> KXRuleAction::copy() const {
    // Passes only the three optional values, so an identifier or name set on the original is not
    // carried over.
    return std::make_shared<KXRuleAction>(address_, method_, body_);
}

std::string KXRuleAction::description() const {
    return pf::Value(pf::Dictionary{
                         {"address", stringValue(address_)},
                         {"method", stringValue(method_)},
                         {"body", body_.value_or(pf::Value())},
                     })
        .description();
}

void KXRuleAction::registerClass() {
    kx_model::registerArchivableClass<KXRuleAction>("KXRuleAction", "KXBridgeResource");
}

// Decodes the plain keys through the base first, then the three names; any missing key stays
// absent.
KXSimpleRuleAction::KXSimpleRuleAction(pf::KeyedUnarchiver& coder)
    : KXRuleAction(coder),
      sceneIdentifier_(coder.decodeStringForKey("sceneIdentifier")),
      groupIdentifier_(coder.decodeStringForKey("groupIdentifier")),
      externalEventName_(coder.decodeStringForKey("externalEventName")) {}

std::shared_ptr<KXSimpleRuleAction> KXSimpleRuleAction::forActivatingScene(
    std::string sceneIdentifier, std::string groupIdentifier) {
    auto action = std::make_shared<KXSimpleRuleAction>();
    action->sceneIdentifier_ = std::move(sceneIdentifier);
    action->groupIdentifier_ = std::move(groupIdentifier);
    return action;
}

std::shared_ptr<KXSimpleRuleAction> KXSimpleRuleAction::forExternalEvent(
    std::string eventName, std::optional<pf::Value> body) {
    auto action = std::make_shared<KXSimpleRuleAction>();
    action->externalEventName_ = std::move(eventName);
    // Uses setBody because the body is a private field of the base; address and method stay unset.
    action->setBody(std::move(body));
    return action;
}

bool KXSimpleRuleAction::isEqual(const KXBridgeResource& other) const {
    // The base test casts to KXRuleAction, which any subclass passes; this second cast is what
    // rejects a plain other.
    if (!KXRuleAction::isEqual(other)) return false;
    const auto* action = dynamic_cast<const KXSimpleRuleAction*>(&other);
    return action && sceneIdentifier_ == action->sceneIdentifier_ &&
           groupIdentifier_ == action->groupIdentifier_ &&
           externalEventName_ == action->externalEventName_;
}

// Does not call the base's encoder. It writes its three names, then the plain fields through the
// shared helper, which matches the six keys the coder constructor reads.
void KXSimpleRuleAction::encodeWithCoder(pf::KeyedArchiver& coder) const {
    if (sceneIdentifier_) coder.encodeString(*sceneIdentifier_, "sceneIdentifier");
    if (groupIdentifier_) coder.encodeString(*groupIdentifier_, "groupIdentifier");
    if (externalEventName_) coder.encodeString(*externalEventName_, "externalEventName");
    encodeActionFields(coder, *this);
}

std::shared_ptr<KXRuleAction> KXSimpleRuleAction::copy() const {
    // Built field by field rather than through the base copy, which would return a plain
    // KXRuleAction.
    auto copy = std::make_shared<KXSimpleRuleAction>();
    copy->sceneIdentifier_ = sceneIdentifier_;
    copy->groupIdentifier_ = groupIdentifier_;
    copy->externalEventName_ = externalEventName_;
    copy->setAddress(address());
    copy->setMethod(method());
    copy->setBody(body());
    return copy;
}

// Uses the same entries as the base description plus the three names; absent strings and bodies
// become empty values.
std::string KXSimpleRuleAction::description() const {
    return pf::Value(pf::Dictionary{
                         {"sceneIdentifier", stringValue(sceneIdentifier_)},
                         {"groupIdentifier", stringValue(groupIdentifier_)},
                         {"externalEventName", stringValue(externalEventName_)},
                         {"address", stringValue(address())},
                         {"method", stringValue(method())},
                         {"body", body().value_or(pf::Value())},
                     })
        .description();
}

void KXSimpleRuleAction::registerClass() {
    kx_model::registerArchivableClass<KXSimpleRuleAction>("KXSimpleRuleAction", "KXRuleAction");
}
