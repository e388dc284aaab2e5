#pragma once

// One rule of the bridge: named conditions on sensor or clock attributes and the actions
// the bridge then takes, with owner, status and trigger counters. Built by the rule
// serializers or by the application, kept in the resource cache; held by shared_ptr, used
// on one thread at a time.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Date.h"
#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXNumber.h"
#include "sdk/model/KXRuleAction.h"
#include "sdk/model/KXRuleCondition.h"

class KXRule : public KXBridgeResource {
public:
    using Conditions = std::vector<std::shared_ptr<KXRuleCondition>>;
    using Actions = std::vector<std::shared_ptr<KXRuleAction>>;

    KXRule() = default;
    // Decodes the base's keys, then the rule's seven keys.
    explicit KXRule(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXRule"; }

    const std::optional<pf::Date>& lastTriggered() const { return lastTriggered_; }
    void setLastTriggered(std::optional<pf::Date> date) { lastTriggered_ = date; }
    const std::optional<KXNumber>& timesTriggered() const { return timesTriggered_; }
    void setTimesTriggered(std::optional<KXNumber> count) { timesTriggered_ = count; }
    const std::optional<pf::Date>& creationTime() const { return creationTime_; }
    void setCreationTime(std::optional<pf::Date> date) { creationTime_ = date; }
    // The whitelist user that owns the rule.
    const std::optional<std::string>& owner() const { return owner_; }
    void setOwner(std::optional<std::string> owner) { owner_ = std::move(owner); }
    const std::optional<std::string>& status() const { return status_; }
    void setStatus(std::optional<std::string> status) { status_ = std::move(status); }
    const std::optional<Conditions>& conditions() const { return conditions_; }
    void setConditions(std::optional<Conditions> conditions) {
        conditions_ = std::move(conditions);
    }
    const std::optional<Actions>& actions() const { return actions_; }
    void setActions(std::optional<Actions> actions) { actions_ = std::move(actions); }

    // The base's comparison, class, then every field; the trigger counts compare as 32-bit
    // integers (an absent count as 0) and the lists element by element in order.
    bool isEqual(const KXBridgeResource& other) const override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    // A new rule sharing the condition and action lists' elements with this one.
    std::shared_ptr<KXRule> copy() const;
    std::string description() const;

    static void registerClass();

private:
    std::optional<pf::Date> lastTriggered_;
    std::optional<KXNumber> timesTriggered_;
    std::optional<pf::Date> creationTime_;
    std::optional<std::string> owner_;
    std::optional<std::string> status_;
    std::optional<Conditions> conditions_;
    std::optional<Actions> actions_;
};
