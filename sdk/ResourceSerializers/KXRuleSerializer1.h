#pragma once

// The first rule serializer: rule bodies (simple conditions and scene actions written back
// into their objects first), and parsing of the bridge's rules into KXRule objects whose
// known sensor and clock conditions become KXSimpleRuleCondition and whose scene recalls
// become KXSimpleRuleAction. The rules list fails whole when one rule fails. Stateless; any
// thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/ResourceSerializers/KXRuleSerializer.h"
#include "sdk/ResourceSerializers/KXSerializer.h"
#include "sdk/model/KXRuleCondition.h"

class KXRuleSerializer1 : public KXSerializer, public KXRuleSerializer {
public:
    using Conditions = std::vector<std::shared_ptr<KXRuleCondition>>;
    using Actions = std::vector<std::shared_ptr<KXRuleAction>>;

    std::string className() const override { return "KXRuleSerializer1"; }

    // The selected light and sensor serializers and the current cache, through the providers
    // the layers above install; null while none is installed.
    std::shared_ptr<KXLightSerializer> getLightSerializer() const override;
    std::shared_ptr<KXSensorSerializer> getSensorSerializer() const override;
    std::shared_ptr<const KXBridgeResourcesCache> getBridgeResourcesCache() const override;
    using SensorSerializerProvider = std::function<std::shared_ptr<KXSensorSerializer>()>;
    using CacheProvider = std::function<std::shared_ptr<const KXBridgeResourcesCache>()>;
    static void setSensorSerializerProvider(SensorSerializerProvider provider);
    static void setBridgeResourcesCacheProvider(CacheProvider provider);

    // "name", "status", and the condition and action bodies when there are any. Simple
    // conditions get their address and value text, scene actions their address, method and
    // body, written into the objects first. The slot is never written.
    std::optional<pf::Dictionary> updateRulePacket(const KXRule& rule,
                                                   KXParseErrorSlot error) const override;
    std::optional<pf::Dictionary> createRulePacket(const KXRule& rule,
                                                   KXParseErrorSlot error) const override;
    std::optional<pf::Dictionary> createRuleActionPacket(const KXRuleAction& action) const override;
    pf::Dictionary updateRuleActionPacket(const KXRuleAction& action) const;
    pf::Dictionary createRuleConditionPacket(const KXRuleCondition& condition) const;
    pf::Dictionary updateRuleConditionPacket(const KXRuleCondition& condition) const;
    pf::Array createRuleConditionsPacket(const Conditions& conditions) const;
    pf::Array createRuleActionsPackets(const Actions& actions) const;

    std::optional<std::vector<std::shared_ptr<KXRule>>> parseRulesList(
        const pf::Value& json, KXParseErrorSlot error) const override;
    std::shared_ptr<KXRule> parseRule(const pf::Value& json, const std::string& ruleId,
                                      KXParseErrorSlot error) const override;
    std::optional<Conditions> parseRuleConditionList(const pf::Value& json,
                                                     KXParseErrorSlot error) const override;
    std::shared_ptr<KXRuleCondition> parseRuleCondition(const pf::Value& json,
                                                        KXParseErrorSlot error) const override;
    std::optional<Actions> parseRuleActionList(const pf::Value& json,
                                               KXParseErrorSlot error) const override;
    std::shared_ptr<KXRuleAction> parseRuleAction(const pf::Value& json,
                                                  KXParseErrorSlot error) const override;
    // A scene recall on a group ("/groups/<id>/action" with a "scene" in the body), or null.
    std::shared_ptr<KXSimpleRuleAction> parseSimpleRuleActionWithAddress(
        const std::string& address, const pf::Dictionary& body,
        const std::string& method) const override;

    bool validateAPIWithRule(const KXRule&) const override { return true; }
    bool canFetchAll() const override { return true; }
    bool canCreate() const override { return true; }
    bool canRead() const override { return true; }
    bool canUpdate() const override { return true; }
    bool canDelete() const override { return true; }

    // The operator word of the condition, for "eq" to "dt" only.
    static std::optional<std::string> getOperatorForPacket(const KXRuleCondition& condition);
    static KXRuleConditionOperator resolveOperator(std::string_view word);
    static std::optional<std::string> resolveAddressByAttribute(
        KXRuleConditionAttribute attribute, const std::optional<std::string>& identifier);
    static std::optional<std::string> resolveResourceIdentifierByAddress(std::string_view address);
    static KXRuleConditionAttribute resolveAttributeByAddress(std::string_view address);
    // The value's bridge text, read and written in the C locale.
    static std::optional<std::string> resolveValueAsString(const std::optional<pf::Value>& value,
                                                           KXRuleConditionAttribute attribute,
                                                           KXRuleConditionOperator op);
    static std::optional<pf::Value> resolveValueAsId(const std::optional<std::string>& text,
                                                     KXRuleConditionAttribute attribute,
                                                     KXRuleConditionOperator op);

protected:
    // Attributes whose value is a boolean (daylight, presence, open, flag, reachable, on).
    static bool isBooleanAttribute(KXRuleConditionAttribute attribute);
    // The condition's "value" member as text; version 3 also takes numbers and booleans.
    virtual std::optional<std::string> conditionValueText(const pf::Value* value,
                                                          KXRuleConditionAttribute attribute) const;

    // While a scope lives (on its thread), bodyValue answers the reply's own value for that
    // value's dictionary, so an action shares the parsed node instead of copying it.
    class BodyScope {
    public:
        explicit BodyScope(const pf::Value& body);
        ~BodyScope();
        BodyScope(const BodyScope&) = delete;
        BodyScope& operator=(const BodyScope&) = delete;

    private:
        const pf::Value* previous_;
    };
    // The body as a value: the scope's value when it holds this very dictionary, else a copy.
    static pf::Value bodyValue(const pf::Dictionary& body);
};
