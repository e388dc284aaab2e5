#pragma once

// One action of a rule: the REST call the bridge makes (address, method, body), and its
// typed form KXSimpleRuleAction (a scene recall on a group, or an external event). Built by
// the rule serializers or by the application; held by shared_ptr, used on one thread at a
// time.

#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "sdk/model/KXBridgeResource.h"

class KXRuleAction : public KXBridgeResource {
public:
    KXRuleAction() = default;
    KXRuleAction(std::optional<std::string> address, std::optional<std::string> method,
                 std::optional<pf::Value> body);
    // Decodes "address", "method" and "body".
    explicit KXRuleAction(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXRuleAction"; }

    const std::optional<std::string>& address() const { return address_; }
    void setAddress(std::optional<std::string> address) { address_ = std::move(address); }
    const std::optional<std::string>& method() const { return method_; }
    void setMethod(std::optional<std::string> method) { method_ = std::move(method); }
    // The call's body; a dictionary in the bridge format.
    const std::optional<pf::Value>& body() const { return body_; }
    void setBody(std::optional<pf::Value> body) { body_ = std::move(body); }

    // Class, address, method, then the bodies: both absent, or the receiver's a dictionary or
    // a text equal to the other's; any other receiver body never matches.
    bool isEqual(const KXBridgeResource& other) const override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    virtual std::shared_ptr<KXRuleAction> copy() const;
    virtual std::string description() const;

    static void registerClass();

private:
    std::optional<std::string> address_;
    std::optional<std::string> method_;
    std::optional<pf::Value> body_;
};

class KXSimpleRuleAction : public KXRuleAction {
public:
    KXSimpleRuleAction() = default;
    // Decodes the six keys it writes.
    explicit KXSimpleRuleAction(pf::KeyedUnarchiver& coder);
    // A scene recall; address, method and body stay absent until the rule serializer fills
    // them.
    static std::shared_ptr<KXSimpleRuleAction> forActivatingScene(std::string sceneIdentifier,
                                                                  std::string groupIdentifier);
    static std::shared_ptr<KXSimpleRuleAction> forExternalEvent(std::string eventName,
                                                                std::optional<pf::Value> body);

    std::string className() const override { return "KXSimpleRuleAction"; }

    const std::optional<std::string>& sceneIdentifier() const { return sceneIdentifier_; }
    void setSceneIdentifier(std::optional<std::string> v) { sceneIdentifier_ = std::move(v); }
    const std::optional<std::string>& groupIdentifier() const { return groupIdentifier_; }
    void setGroupIdentifier(std::optional<std::string> v) { groupIdentifier_ = std::move(v); }
    // The part of the address after the external-event prefix.
    const std::optional<std::string>& externalEventName() const { return externalEventName_; }
    void setExternalEventName(std::optional<std::string> v) { externalEventName_ = std::move(v); }

    // The action's comparison, then class, scene, group and event name.
    bool isEqual(const KXBridgeResource& other) const override;
    // Writes "sceneIdentifier", "groupIdentifier", "externalEventName", "address", "method",
    // "body".
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    std::shared_ptr<KXRuleAction> copy() const override;
    std::string description() const override;

    static void registerClass();

private:
    std::optional<std::string> sceneIdentifier_;
    std::optional<std::string> groupIdentifier_;
    std::optional<std::string> externalEventName_;
};
