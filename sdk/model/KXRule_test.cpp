/*
 * Tests the rule model: trigger count equality, elements shared by a copy, the keyed archive round
 * trip, action and condition equality, and validation. makeRule builds a fixed rule with every
 * field set, a simple and a plain condition, and a simple and a plain action. Most tests start
 * from that rule; the others use standalone conditions and actions.
 */
#include "sdk/model/KXRule.h"

#include <gtest/gtest.h>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelClasses.h"

namespace {

std::shared_ptr<KXRule> makeRule() {
    auto rule = std::make_shared<KXRule>();
    rule->setIdentifier("1");
    rule->setName("Wall switch");
    rule->setOwner("owner-key");
    rule->setStatus("enabled");
    rule->setCreationTime(pf::Date::fromUnixTime(1420167845));
    rule->setLastTriggered(pf::Date::fromUnixTime(1420170000));
    rule->setTimesTriggered(KXNumber(3));
    // The address and value text are set by hand because this constructor leaves them absent.
    auto simple = std::make_shared<KXSimpleRuleCondition>(
        "7", KXRuleConditionAttribute::ButtonEvent, pf::Value(34), KXRuleConditionOperator::Eq);
    simple->setAddress("/sensors/7/state/buttonevent");
    simple->setValueString("34");
    auto plain = std::make_shared<KXRuleCondition>("/groups/1/state/any_on", "true",
                                                   KXRuleConditionOperator::Eq);
    rule->setConditions(KXRule::Conditions{simple, plain});
    auto scene = KXSimpleRuleAction::forActivatingScene("abc", "2");
    scene->setAddress("/groups/2/action");
    scene->setMethod("PUT");
    scene->setBody(pf::Value::makeDictionary({{"scene", "abc"}}));
    rule->setActions(KXRule::Actions{
        scene, std::make_shared<KXRuleAction>("/lights/1/state", "PUT",
                                              pf::Value::makeDictionary({{"on", false}}))});
    return rule;
}

TEST(KXRuleTest, TriggerCountsCompareAsIntegers) {
    struct Case {
        std::optional<KXNumber> a, b;
        bool equal;
    };
    // Each case sets the two counts on otherwise equal rules. For example, 3 against 3.0 is equal
    // because both give 3 as a 32-bit integer.
    const Case cases[] = {
        {KXNumber(3), KXNumber(3.0), true}, {std::nullopt, KXNumber(0), true},
        {KXNumber(0), std::nullopt, true},  {KXNumber(3), KXNumber(4), false},
        {std::nullopt, KXNumber(1), false},
    };
    for (const Case& c : cases) {
        auto a = makeRule();
        // b starts as a copy, so only the trigger counts can differ between the two rules.
        auto b = a->copy();
        a->setTimesTriggered(c.a);
        b->setTimesTriggered(c.b);
        EXPECT_EQ(a->isEqual(*b), c.equal);
    }
}

TEST(KXRuleTest, CopySharesConditionsAndActions) {
    auto rule = makeRule();
    auto copy = rule->copy();
    EXPECT_TRUE(rule->isEqual(*copy));
    (*copy->conditions())[0]->setValueString("35");
    // The copy's lists hold the same condition objects, so this edit is visible through the
    // original rule.
    EXPECT_EQ((*rule->conditions())[0]->valueString(), "35");

    // A condition's copy keeps its class; a plain one drops identifier and name.
    auto simpleCopy = (*rule->conditions())[0]->copy();
    EXPECT_EQ(simpleCopy->className(), "KXSimpleRuleCondition");
    EXPECT_EQ(simpleCopy->identifier(), "7");
    auto plain = (*rule->conditions())[1];
    plain->setIdentifier("x");
    // The plain condition's copy goes through its three-field constructor, so the identifier just
    // set is gone.
    EXPECT_FALSE(plain->copy()->identifier());
}

TEST(KXRuleTest, ArchiveRoundTrips) {
    // Registration comes before the round trip, which restores the nested conditions and actions
    // by the class names written.
    registerModelClasses();
    auto rule = makeRule();
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(rule);
    ASSERT_TRUE(data);
    auto decoded = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXRule>("KXRule", *data);
    ASSERT_TRUE(decoded);
    // Equality after decoding shows that all seven rule fields and both lists survive the archive.
    EXPECT_TRUE(decoded->isEqual(*rule));
    EXPECT_EQ(decoded->owner(), "owner-key");
    const auto& simple = (*decoded->conditions())[0];
    EXPECT_EQ(simple->className(), "KXSimpleRuleCondition");
    EXPECT_EQ(simple->identifier(), "7");
    EXPECT_EQ((*decoded->actions())[0]->className(), "KXSimpleRuleAction");

    // A plain condition's archive has no identifier or name.
    auto plain =
        std::make_shared<KXRuleCondition>("/a/b", std::nullopt, KXRuleConditionOperator::Unknown);
    plain->setIdentifier("x");
    plain->setName("y");
    auto plainData = pf::KeyedArchiver::archivedDataWithRootObject(plain);
    ASSERT_TRUE(plainData);
    auto plainBack = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXRuleCondition>(
        "KXRuleCondition", *plainData);
    ASSERT_TRUE(plainBack);
    EXPECT_FALSE(plainBack->identifier());
    EXPECT_FALSE(plainBack->name());
    // Unknown is stored as its int64 value, so it comes back unchanged rather than as the Eq
    // default.
    EXPECT_EQ(plainBack->getOperator(), KXRuleConditionOperator::Unknown);
    // The two are still equal because the plain comparison ignores the identifier and name that
    // the decoded condition lost.
    EXPECT_TRUE(plainBack->isEqual(*plain));
}

TEST(KXRuleTest, ActionEquality) {
    const auto body = pf::Value::makeDictionary({{"on", true}});
    KXRuleAction plain("/lights/1/state", "PUT", body);
    auto simple = std::make_shared<KXSimpleRuleAction>();
    simple->setAddress("/lights/1/state");
    simple->setMethod("PUT");
    simple->setBody(body);
    // The class test is on the other object: one way only.
    EXPECT_TRUE(plain.isEqual(*simple));
    EXPECT_FALSE(simple->isEqual(plain));

    const auto array = pf::Value::makeArray({1, 2});
    KXRuleAction arrayBody("/a", "PUT", array);
    KXRuleAction sameArray("/a", "PUT", array);
    // The same array value is on both sides, yet the two actions are unequal.
    EXPECT_FALSE(arrayBody.isEqual(sameArray));
    KXRuleAction textBody("/a", "PUT", pf::Value("x"));
    EXPECT_TRUE(textBody.isEqual(KXRuleAction("/a", "PUT", pf::Value("x"))));
    // An absent body fails against a text body. Two absent bodies match, and the braces give an
    // empty optional.
    EXPECT_FALSE(KXRuleAction("/a", "PUT", std::nullopt).isEqual(textBody));
    EXPECT_TRUE(KXRuleAction("/a", "PUT", std::nullopt).isEqual(KXRuleAction("/a", "PUT", {})));
}

TEST(KXRuleTest, SimpleConditionFromTheInitializerLacksAddressAndText) {
    KXSimpleRuleCondition built("7", KXRuleConditionAttribute::ButtonEvent, pf::Value(34),
                                KXRuleConditionOperator::Eq);
    EXPECT_FALSE(built.address());
    EXPECT_FALSE(built.valueString());
    KXSimpleRuleCondition parsed = built;
    parsed.setAddress("/sensors/7/state/buttonevent");
    parsed.setValueString("34");
    // The copy has an address and value text while the original lacks them, so the plain
    // comparison fails until both are set.
    EXPECT_FALSE(built.isEqual(parsed));
    built.setAddress("/sensors/7/state/buttonevent");
    built.setValueString("34");
    EXPECT_TRUE(built.isEqual(parsed));
}

TEST(KXRuleTest, ValidationNeedsIdentifierAndName) {
    auto rule = makeRule();
    EXPECT_TRUE(rule->validate().empty());
    rule->setName(std::nullopt);
    // Dropping the name yields exactly one validation issue.
    EXPECT_EQ(rule->validate().size(), 1u);
}

}  // namespace
