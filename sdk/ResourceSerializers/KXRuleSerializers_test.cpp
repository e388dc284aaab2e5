/*
 * Tests the rule serializers of versions 1 to 3 against fixture files under "rules/" and inline
 * JSON. They cover parsing lists into simple and plain conditions and actions, whole-list failure
 * and its nested error, the exact error messages, the group and external-event action patterns,
 * writing bodies back into condition and action objects, version 3's numeric values, and the
 * static address, operator and value helpers. Versions are compared on the same input to show what
 * each adds.
 */
#include <gtest/gtest.h>

#include "platform/Json.h"
#include "sdk/ResourceSerializers/KXRuleSerializer3.h"
#include "sdk/ResourceSerializers/SerializerFixtures.h"
#include "sdk/model/KXDateTimePattern.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/KXRule.h"

namespace {

using serializerfixtures::find;
using serializerfixtures::fixtureText;

// Assumes the fixture text is valid JSON; the test does not check the read's result before taking
// its value.
pf::Value rulesFixture(const std::string& name) {
    return pf::json::read(fixtureText("rules/" + name)).value();
}

// Packets are compared as JSON text; the expected strings list keys in sorted order, so these
// checks depend on the writer producing that order.
std::string json(const pf::Dictionary& body) { return pf::json::write(pf::Value(body)).value(); }

// Version 2 is used so that the external-event action of rule "2" comes out simple; the last block
// re-parses with version 1 to show the same action stays plain.
TEST(KXRuleSerializerTest, ParsesTheFixtureIntoSimpleAndPlainParts) {
    KXRuleSerializer2 serializer;
    std::shared_ptr<KXParseError> error;
    auto rules = serializer.parseRulesList(rulesFixture("rules.json"), &error);
    ASSERT_TRUE(rules);
    EXPECT_FALSE(error);
    ASSERT_EQ(rules->size(), 2u);

    auto first = find(*rules, "1");
    EXPECT_EQ(first->owner(), "a7161538be80d40b3de98dece6e91f90");
    EXPECT_FALSE(first->lastTriggered());  // "none" is no time pattern
    EXPECT_EQ(first->creationTime(),
              KXDateTimePattern::dateWithUTCDateTimeString("2015-01-02T03:04:05"));
    EXPECT_EQ(first->timesTriggered(), KXNumber(3));
    // The button condition keeps both forms of its value: the number 34 and the text "34".
    auto button = std::dynamic_pointer_cast<KXSimpleRuleCondition>((*first->conditions())[0]);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->identifier(), "7");
    EXPECT_EQ(button->attribute(), KXRuleConditionAttribute::ButtonEvent);
    EXPECT_EQ(button->value(), pf::Value(34));
    EXPECT_EQ(button->valueString(), "34");
    auto scene = std::dynamic_pointer_cast<KXSimpleRuleAction>((*first->actions())[0]);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->sceneIdentifier(), "abc");
    EXPECT_EQ(scene->groupIdentifier(), "2");

    auto second = find(*rules, "2");
    EXPECT_FALSE(second->owner());  // "none"
    const auto& conditions = *second->conditions();
    auto localTime = std::dynamic_pointer_cast<KXSimpleRuleCondition>(conditions[0]);
    ASSERT_TRUE(localTime);
    EXPECT_EQ(localTime->identifier(), "localtime");
    EXPECT_EQ(localTime->attribute(), KXRuleConditionAttribute::ConfigLocalTime);
    EXPECT_EQ(localTime->getOperator(), KXRuleConditionOperator::Dt);
    // A "dt" local-time condition carries no value.
    EXPECT_FALSE(localTime->value());
    EXPECT_EQ(std::dynamic_pointer_cast<KXSimpleRuleCondition>(conditions[1])->value(),
              pf::Value(0));
    // A condition the serializer does not recognise stays a plain KXRuleCondition but still keeps
    // its value text.
    EXPECT_EQ(conditions[3]->className(), "KXRuleCondition");
    EXPECT_EQ(conditions[3]->valueString(), "true");
    EXPECT_EQ(std::dynamic_pointer_cast<KXSimpleRuleCondition>(conditions[4])->value(),
              pf::Value(600));

    const auto& actions = *second->actions();
    EXPECT_EQ(actions[0]->className(), "KXRuleAction");  // no "scene" in the body
    auto event = std::dynamic_pointer_cast<KXSimpleRuleAction>(actions[1]);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->externalEventName(), "arrived");
    // The third action is not a scene recall or an external event, so it stays plain as well.
    EXPECT_EQ(actions[2]->className(), "KXRuleAction");

    // Version 1 knows no external events.
    auto v1 = KXRuleSerializer1().parseRulesList(rulesFixture("rules.json"), nullptr);
    ASSERT_TRUE(v1);
    EXPECT_EQ((*find(*v1, "2")->actions())[1]->className(), "KXRuleAction");
}

// A single failing rule makes the whole list empty-handed: no rules come back and the error holds
// exactly one nested error naming rule "2".
TEST(KXRuleSerializerTest, OneBadRuleYieldsNoRules) {
    std::shared_ptr<KXParseError> error;
    EXPECT_FALSE(KXRuleSerializer1().parseRulesList(rulesFixture("rules_one_bad.json"), &error));
    ASSERT_TRUE(error);
    ASSERT_EQ(error->errors().size(), 1u);
    auto sub = std::dynamic_pointer_cast<const KXParseError>(error->errors()[0]);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->resourceID(), "2");

    // Reset so the check below sees only what the empty-object parse stores.
    error.reset();
    // An empty object is a valid list: it yields an empty vector and no error.
    auto empty = KXRuleSerializer1().parseRulesList(pf::Value(pf::Dictionary{}), &error);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(error);
}

// Each case pairs malformed input with the message reported. Top-level failures carry their
// message directly; failures inside a rule are nested one level down as an error whose resourceID
// is "9".
TEST(KXRuleSerializerTest, ParseErrors) {
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        {R"([1])", "Error parsing rules: JSON cannot be parsed to dictionary"},
        {R"({"9": 5})", "Error parsing rule (id=9): JSON cannot be parsed to dictionary"},
        {R"({"9": {"name": 5, "conditions": [], "actions": []}})",
         "Error parsing rule (id=9): Error parsing rule action: JSON is missing required "
         "attribute(s)"},
        {R"({"9": {"name": "n", "conditions": {}, "actions": []}})",
         "Error parsing rule conditions: JSON cannot be parsed to array"},
        {R"({"9": {"name": "n", "conditions": [], "actions": "x"}})",
         "Error parsing rule actions: JSON cannot be parsed to array"},
        {R"({"9": {"name": "n", "conditions": [7], "actions": []}})",
         "Error parsing rule condition: JSON cannot be parsed to dictionary"},
        {R"({"9": {"name": "n", "conditions": [{"address": "/a/b/c"}], "actions": []}})",
         "Error parsing rule action: JSON is missing required attribute(s)"},
        {R"({"9": {"name": "n", "conditions": [], "actions": [[]]}})",
         "Error parsing rule action: JSON cannot be parsed to dictionary"},
        {R"({"9": {"name": "n", "conditions": [], "actions": [{"address": "/a", "method": "PUT", "body": []}]}})",
         "Error parsing rule action: JSON is missing required attribute(s)"},
    };
    // SCOPED_TRACE prints the input JSON with any failure, so the failing case can be told apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::shared_ptr<KXParseError> error;
        EXPECT_FALSE(KXRuleSerializer3().parseRulesList(pf::json::read(c.json).value(), &error));
        ASSERT_TRUE(error);
        const pf::Error* reported = error.get();
        // Use the nested error's message when there is one, after checking it names rule "9";
        // otherwise the top-level message is compared.
        if (!error->errors().empty()) {
            reported = error->errors()[0].get();
            EXPECT_EQ(
                std::dynamic_pointer_cast<const KXParseError>(error->errors()[0])->resourceID(),
                "9");
        }
        EXPECT_EQ(reported->localizedDescription(), c.message);
    }
}

// A group action is simple only with a "scene" in its body; group ids of 255 characters match and
// 256 do not; an external event needs the exact prefix at the start of the address.
TEST(KXRuleSerializerTest, SimpleActionsAndTheGroupPattern) {
    const KXRuleSerializer2 serializer;
    const pf::Dictionary scene{{"scene", "abc"}};
    auto action = serializer.parseSimpleRuleActionWithAddress("/groups/2/action", scene, "PUT");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->groupIdentifier(), "2");
    // Same group address, but the body turns the group on instead of recalling a scene, so there
    // is no simple action.
    EXPECT_FALSE(
        serializer.parseSimpleRuleActionWithAddress("/groups/2/action", {{"on", true}}, "PUT"));
    EXPECT_TRUE(serializer.parseSimpleRuleActionWithAddress(
        "/groups/" + std::string(255, 'a') + "/action", scene, "PUT"));
    EXPECT_FALSE(serializer.parseSimpleRuleActionWithAddress(
        "/groups/" + std::string(256, 'a') + "/action", scene, "PUT"));
    auto event = serializer.parseSimpleRuleActionWithAddress("events.kxlighting.com/events/door",
                                                             {}, "POST");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->externalEventName(), "door");
    EXPECT_FALSE(
        serializer.parseSimpleRuleActionWithAddress("other.example/events/door", {}, "POST"));
}

// Builds one rule covering each condition case and checks both the packet text and what writing it
// stores back into the objects. A presence "ddx" of 600 seconds is written as "PT00:10:00" (ten
// minutes), while 86401 seconds is written with no value. An unknown operator drops "operator", an
// unknown attribute drops "address", and the external-event action contributes only its body.
TEST(KXRuleSerializerTest, BodiesWriteBackIntoConditionsAndActions) {
    KXRule rule;
    rule.setName("r");
    rule.setStatus("enabled");
    auto humidity = std::make_shared<KXSimpleRuleCondition>(
        "9", KXRuleConditionAttribute::Humidity, pf::Value(50), KXRuleConditionOperator::Gt);
    auto ddx = std::make_shared<KXSimpleRuleCondition>(
        "5", KXRuleConditionAttribute::Presence, pf::Value(600), KXRuleConditionOperator::Ddx);
    auto tooLong = std::make_shared<KXSimpleRuleCondition>(
        "5", KXRuleConditionAttribute::Presence, pf::Value(86401), KXRuleConditionOperator::Ddx);
    auto date = std::make_shared<KXSimpleRuleCondition>(
        "5", KXRuleConditionAttribute::LastUpdated,
        pf::Value(*KXDateTimePattern::dateWithUTCDateTimeString("2015-01-02T03:04:05")),
        KXRuleConditionOperator::Gt);
    auto dx = std::make_shared<KXSimpleRuleCondition>("5", KXRuleConditionAttribute::LastUpdated,
                                                      std::nullopt, KXRuleConditionOperator::Dx);
    auto unknownOperator = std::make_shared<KXRuleCondition>("/sensors/5/state/flag", "true",
                                                             KXRuleConditionOperator::Unknown);
    auto unknownAttribute = std::make_shared<KXSimpleRuleCondition>(
        "5", KXRuleConditionAttribute::Unknown, pf::Value(1), KXRuleConditionOperator::Eq);
    unknownAttribute->setAddress("/old/address");
    rule.setConditions(
        KXRule::Conditions{humidity, ddx, tooLong, date, dx, unknownOperator, unknownAttribute});
    auto scene = KXSimpleRuleAction::forActivatingScene("abc", "2");
    auto event = KXSimpleRuleAction::forExternalEvent("door", pf::Value::makeDictionary({}));
    rule.setActions(KXRule::Actions{scene, event});

    auto body = KXRuleSerializer1().createRulePacket(rule, nullptr);
    ASSERT_TRUE(body);
    EXPECT_EQ(
        json(*body),
        R"({"actions":[{"address":"/groups/2/action","body":{"scene":"abc"},"method":"PUT"},)"
        R"({"body":{}}],"conditions":[)"
        R"({"address":"/sensors/9/state/humidity","operator":"gt","value":"50"},)"
        R"({"address":"/sensors/5/state/presence","operator":"ddx","value":"PT00:10:00"},)"
        R"({"address":"/sensors/5/state/presence","operator":"ddx"},)"
        R"({"address":"/sensors/5/state/lastupdated","operator":"gt","value":"2015-01-02T03:04:05"},)"
        R"({"address":"/sensors/5/state/lastupdated","operator":"dx"},)"
        R"({"address":"/sensors/5/state/flag","value":"true"},)"
        R"({"operator":"eq"}],"name":"r","status":"enabled"})");
    // Building the packet stored the address and value text into the condition object itself.
    EXPECT_EQ(humidity->address(), "/sensors/9/state/humidity");
    EXPECT_EQ(humidity->valueString(), "50");
    // The address set earlier was cleared, because an unknown attribute resolves to no address.
    EXPECT_FALSE(unknownAttribute->address());
    EXPECT_EQ(scene->method(), "PUT");

    KXRule bare;
    // A rule with no fields set gives an empty object on the update path.
    EXPECT_EQ(json(*KXRuleSerializer1().updateRulePacket(bare, nullptr)), "{}");
}

// Version 3 reads number and boolean condition values: a number keeps its own text, "true" and
// "false" map to 1 and 0, and 21.5 stays fractional.
TEST(KXRuleSerializerTest, VersionThreeNumbersKeepTheirComparison) {
    std::shared_ptr<KXParseError> error;
    auto rules = KXRuleSerializer3().parseRulesList(rulesFixture("rules_v3.json"), &error);
    ASSERT_TRUE(rules) << (error ? error->localizedDescription() : "");
    // All expected cases are in the first rule of the fixture, in this order.
    const auto& conditions = *(*rules)[0]->conditions();
    struct Expected {
        const char* text;
        std::optional<pf::Value> value;
    };
    const Expected expected[] = {
        {"0", pf::Value(0)},     {"12", pf::Value(12)},     {"true", pf::Value(1)},
        {"false", pf::Value(0)}, {"21.5", pf::Value(21.5)},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        auto simple = std::dynamic_pointer_cast<KXSimpleRuleCondition>(conditions[i]);
        ASSERT_TRUE(simple);
        EXPECT_EQ(simple->valueString(), expected[i].text);
        EXPECT_EQ(simple->value(), expected[i].value);
    }
    // Sent back, "status eq 0" keeps its value.
    auto body = KXRuleSerializer3().createRulePacket(*(*rules)[0], nullptr);
    const pf::Value& first = (*body->at("conditions").array())[0];
    EXPECT_EQ(pf::json::write(first).value(),
              R"({"address":"/sensors/4/state/status","operator":"eq","value":"0"})");

    // Version 1 takes only texts: a number value is no value.
    auto v1 = KXRuleSerializer1().parseRulesList(rulesFixture("rules_v3.json"), nullptr);
    ASSERT_TRUE(v1);
    EXPECT_FALSE((*(*v1)[0]->conditions())[0]->valueString());
}

// The static helpers work without an instance. The attribute is taken from the last address
// segment regardless of the segment before it, only known "/config" keys resolve, operator words
// match case-sensitively, and value text is parsed with a dot as the decimal separator.
TEST(KXRuleSerializerTest, AddressesAndOperators) {
    using S = KXRuleSerializer1;
    EXPECT_EQ(S::resolveAttributeByAddress("/sensors/7/config/on"), KXRuleConditionAttribute::On);
    EXPECT_EQ(S::resolveAttributeByAddress("/sensors/7/whatever/radius"),
              KXRuleConditionAttribute::Radius);
    EXPECT_EQ(S::resolveAttributeByAddress("/config/UTC"), KXRuleConditionAttribute::ConfigUTC);
    EXPECT_EQ(S::resolveAttributeByAddress("/config/other"), KXRuleConditionAttribute::Unknown);
    EXPECT_EQ(S::resolveAttributeByAddress("/lights"), KXRuleConditionAttribute::Unknown);
    EXPECT_EQ(S::resolveResourceIdentifierByAddress("/config/UTC"), "UTC");
    EXPECT_FALSE(S::resolveResourceIdentifierByAddress("/config"));
    EXPECT_EQ(S::resolveAddressByAttribute(KXRuleConditionAttribute::Battery, "3"),
              "/sensors/3/config/battery");
    EXPECT_EQ(S::resolveOperator("ddx"), KXRuleConditionOperator::Ddx);
    EXPECT_EQ(S::resolveOperator("EQ"), KXRuleConditionOperator::Unknown);
    // A value text that is no number gives no value; the C locale reads the dot.
    EXPECT_FALSE(S::resolveValueAsId("abc", KXRuleConditionAttribute::Temperature,
                                     KXRuleConditionOperator::Eq));
    EXPECT_EQ(S::resolveValueAsId("2.5", KXRuleConditionAttribute::Temperature,
                                  KXRuleConditionOperator::Eq),
              pf::Value(2.5));
    // For a presence "ddx" the duration text is read as seconds: ten minutes gives 600.
    EXPECT_EQ(S::resolveValueAsId("PT00:10:00", KXRuleConditionAttribute::Presence,
                                  KXRuleConditionOperator::Ddx),
              pf::Value(600));
}

}  // namespace
