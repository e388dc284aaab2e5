/*
 * Declares the abstract interface every rule serializer implements. It covers accessors for the
 * light serializer, the sensor serializer and the bridge resources cache; builders that turn a
 * rule or action into a request dictionary; parsers that turn reply JSON into rules, conditions
 * and actions; and flags for which operations the bridge allows. Parsers report failure by
 * returning an empty optional or null and writing into the error slot.
 */
#pragma once

// The protocol of the rule serializers (KXRuleSerializer1 to 3).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

class KXRule;
class KXRuleCondition;
class KXRuleAction;
class KXSimpleRuleAction;
class KXBridgeResourcesCache;
class KXLightSerializer;
class KXSensorSerializer;

class KXRuleSerializer {
public:
    virtual ~KXRuleSerializer() = default;
    // Each accessor may return null; KXRuleSerializer1 returns null for the sensor serializer and
    // the cache until a provider is set.
    virtual std::shared_ptr<KXLightSerializer> getLightSerializer() const = 0;
    virtual std::shared_ptr<KXSensorSerializer> getSensorSerializer() const = 0;
    virtual std::shared_ptr<const KXBridgeResourcesCache> getBridgeResourcesCache() const = 0;
    // The rule bodies have an error slot that is never written.
    virtual std::optional<pf::Dictionary> updateRulePacket(const KXRule& rule,
                                                           KXParseErrorSlot error) const = 0;
    virtual std::optional<pf::Dictionary> createRulePacket(const KXRule& rule,
                                                           KXParseErrorSlot error) const = 0;
    virtual std::optional<pf::Dictionary> createRuleActionPacket(
        const KXRuleAction& action) const = 0;
    virtual std::optional<std::vector<std::shared_ptr<KXRule>>> parseRulesList(
        const pf::Value& json, KXParseErrorSlot error) const = 0;
    // ruleId is the key the rule had in the reply; it becomes the rule's identifier and is quoted
    // in error messages.
    virtual std::shared_ptr<KXRule> parseRule(const pf::Value& json, const std::string& ruleId,
                                              KXParseErrorSlot error) const = 0;
    virtual std::optional<std::vector<std::shared_ptr<KXRuleCondition>>> parseRuleConditionList(
        const pf::Value& json, KXParseErrorSlot error) const = 0;
    virtual std::shared_ptr<KXRuleCondition> parseRuleCondition(const pf::Value& json,
                                                                KXParseErrorSlot error) const = 0;
    virtual std::optional<std::vector<std::shared_ptr<KXRuleAction>>> parseRuleActionList(
        const pf::Value& json, KXParseErrorSlot error) const = 0;
    virtual std::shared_ptr<KXRuleAction> parseRuleAction(const pf::Value& json,
                                                          KXParseErrorSlot error) const = 0;
    // Returns null when the address and body do not describe a scene activation, and the caller
    // then keeps a generic action.
    virtual std::shared_ptr<KXSimpleRuleAction> parseSimpleRuleActionWithAddress(
        const std::string& address, const pf::Dictionary& body,
        const std::string& method) const = 0;
    virtual bool validateAPIWithRule(const KXRule& rule) const = 0;
    virtual bool canFetchAll() const = 0;
    virtual bool canCreate() const = 0;
    virtual bool canRead() const = 0;
    virtual bool canUpdate() const = 0;
    virtual bool canDelete() const = 0;
};
