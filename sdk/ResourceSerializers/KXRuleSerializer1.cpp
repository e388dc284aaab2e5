/*
 * Converts between rule objects and the bridge's rule JSON in both directions. Building a packet
 * first rewrites simple conditions and scene actions from their typed fields into address,
 * operator word and value text, then copies only the fields that are present. Parsing walks from
 * the rule list to each rule and then to its conditions and actions, mapping addresses back to
 * attributes and value text back to typed values through the tables kSensorAttributes and
 * kOperators. The sensor serializer and cache come from process-wide providers behind one mutex,
 * and a thread-local pointer lets parseRuleAction pass its body value to the simple action parse.
 */
#include "sdk/ResourceSerializers/KXRuleSerializer1.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/Format.h"
#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXDateTimePattern.h"
#include "sdk/model/KXNumber.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/KXRule.h"

using namespace kx_serializer;

namespace {

// The providers are shared by every KXRuleSerializer1 instance and every thread. The getters call
// a provider while still holding this non-recursive mutex, so a provider must not call back into
// these getters or setters.
std::mutex providersMutex;
KXRuleSerializer1::SensorSerializerProvider sensorProvider;  // guarded by providersMutex
KXRuleSerializer1::CacheProvider cacheProvider;              // guarded by providersMutex

// Decides how a condition value is written and read: dates as time patterns, numbers as numeric
// text, booleans as true/false, and None for attributes with no comparable value.
enum class ValueKind { Date, Number, Boolean, None };

ValueKind kindOf(KXRuleConditionAttribute attribute) {
    switch (attribute) {
        case KXRuleConditionAttribute::ConfigUTC:
        case KXRuleConditionAttribute::ConfigLocalTime:
        case KXRuleConditionAttribute::LastUpdated:
            return ValueKind::Date;
        case KXRuleConditionAttribute::Temperature:
        case KXRuleConditionAttribute::Humidity:
        case KXRuleConditionAttribute::ButtonEvent:
        case KXRuleConditionAttribute::Status:
        case KXRuleConditionAttribute::Battery:
        case KXRuleConditionAttribute::SunriseOffset:
        case KXRuleConditionAttribute::SunsetOffset:
        case KXRuleConditionAttribute::MotionSensitivity:
        case KXRuleConditionAttribute::Radius:
            return ValueKind::Number;
        case KXRuleConditionAttribute::Daylight:
        case KXRuleConditionAttribute::Presence:
        case KXRuleConditionAttribute::Open:
        case KXRuleConditionAttribute::Flag:
        case KXRuleConditionAttribute::Reachable:
        case KXRuleConditionAttribute::On:
            return ValueKind::Boolean;
        // Any other attribute, Unknown included, yields None, and value conversion then produces
        // nothing.
        default:
            return ValueKind::None;
    }
}

// Only eq, gt and lt compare against a value; dx, dt and unknown operators carry none, and callers
// handle ddx separately as a timer.
bool isComparison(KXRuleConditionOperator op) {
    return op == KXRuleConditionOperator::Eq || op == KXRuleConditionOperator::Gt ||
           op == KXRuleConditionOperator::Lt;
}

// A whole text as a number in the C locale: an integer when it is one, else a finite real.
std::optional<pf::Value> numberFromText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    std::int64_t integer = 0;
    // The integer parse comes first and must consume the whole text: "42" gives 42 and "-3" gives
    // -3, while "4.5" stops at the dot and falls through to the real parse.
    if (auto [end, ec] = std::from_chars(first, last, integer); ec == std::errc() && end == last) {
        return pf::Value(integer);
    }
    double real = 0;
    // The fixed format allows no exponent, so "1e3" stops at the e and gives nothing; a leading
    // space or a plus sign is rejected as well.
    if (auto [end, ec] = std::from_chars(first, last, real, std::chars_format::fixed);
        ec == std::errc() && end == last && std::isfinite(real)) {
        return pf::Value(real);
    }
    return std::nullopt;
}

// The piece at `index` of a "/"-separated text; nothing when it has fewer pieces.
std::optional<std::string_view> pieceAt(std::string_view text, std::size_t index) {
    std::size_t start = 0;
    // Skips index separators. A text that starts with "/" has an empty piece 0, so in
    // "/sensors/5/state/temperature" piece 1 is "sensors" and piece 2 is "5".
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t at = text.find('/', start);
        if (at == std::string_view::npos) return std::nullopt;
        start = at + 1;
    }
    const std::size_t end = text.find('/', start);
    // When no separator follows, substr with npos takes the rest, so piece 2 of "/config/UTC" is
    // "UTC".
    return text.substr(start, end == std::string_view::npos ? end : end - start);
}

// The last address piece of each sensor attribute, used both to build addresses and, by exact
// match, to map an address back to its attribute.
constexpr std::pair<std::string_view, KXRuleConditionAttribute> kSensorAttributes[] = {
    {"lastupdated", KXRuleConditionAttribute::LastUpdated},
    {"temperature", KXRuleConditionAttribute::Temperature},
    {"humidity", KXRuleConditionAttribute::Humidity},
    {"daylight", KXRuleConditionAttribute::Daylight},
    {"presence", KXRuleConditionAttribute::Presence},
    {"buttonevent", KXRuleConditionAttribute::ButtonEvent},
    {"open", KXRuleConditionAttribute::Open},
    {"flag", KXRuleConditionAttribute::Flag},
    {"status", KXRuleConditionAttribute::Status},
    {"battery", KXRuleConditionAttribute::Battery},
    {"reachable", KXRuleConditionAttribute::Reachable},
    {"on", KXRuleConditionAttribute::On},
    {"sunriseoffset", KXRuleConditionAttribute::SunriseOffset},
    {"sunsetoffset", KXRuleConditionAttribute::SunsetOffset},
    {"motionsensitivity", KXRuleConditionAttribute::MotionSensitivity},
    {"radius", KXRuleConditionAttribute::Radius},
};

// Where each sensor attribute lives under "/sensors/<id>/".
std::string_view sensorSection(KXRuleConditionAttribute attribute) {
    // Relies on the enum's order: attributes declared at or after Battery go under config, and
    // earlier ones go under state.
    return attribute >= KXRuleConditionAttribute::Battery ? "config" : "state";
}

// The one table for operator words in both directions; getOperatorForPacket and resolveOperator
// both scan it in order.
constexpr std::pair<std::string_view, KXRuleConditionOperator> kOperators[] = {
    {"eq", KXRuleConditionOperator::Eq}, {"gt", KXRuleConditionOperator::Gt},
    {"lt", KXRuleConditionOperator::Lt}, {"dx", KXRuleConditionOperator::Dx},
    {"dt", KXRuleConditionOperator::Dt}, {"ddx", KXRuleConditionOperator::Ddx},
};

bool isAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The group of the first "/groups/<id>/action" in an address, the id 1 to 255 ASCII letters
// and digits: the first match of "/groups/([a-zA-Z0-9]{1,255})/action", scanned in place. A
// match can start only where "/groups/" does, and its id is the whole run of letters and
// digits there (the "/" after it cannot be one).
std::optional<std::string> groupOfGroupAction(std::string_view address) {
    static constexpr std::string_view kPrefix = "/groups/";
    static constexpr std::string_view kSuffix = "/action";
    for (std::size_t at = address.find(kPrefix); at != std::string_view::npos;
         at = address.find(kPrefix, at + 1)) {
        const std::size_t begin = at + kPrefix.size();
        std::size_t end = begin;
        while (end < address.size() && isAsciiAlphanumeric(address[end])) ++end;
        // An empty or over-long id rejects only this occurrence. "/groups//action" fails here, and
        // "/groups/a-b/action" stops the id at "a" and then fails the suffix check.
        if (end == begin || end - begin > 255) continue;
        // substr clamps at the end of the text, so an address that ends right after the id
        // compares a shorter piece and fails.
        if (address.substr(end, kSuffix.size()) == kSuffix) {
            return std::string(address.substr(begin, end - begin));
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The reply value whose dictionary parseRuleAction hands to the simple action parse.
thread_local const pf::Value* actionBody = nullptr;

}  // namespace

// Installs body as this thread's current reply value and keeps the value it replaced, so nested
// scopes restore in order.
KXRuleSerializer1::BodyScope::BodyScope(const pf::Value& body)
    : previous_(std::exchange(actionBody, &body)) {}

// Restoring here means the pointer never outlives the parse that set it; once the outermost scope
// ends it is null again.
KXRuleSerializer1::BodyScope::~BodyScope() { actionBody = previous_; }

pf::Value KXRuleSerializer1::bodyValue(const pf::Dictionary& body) {
    // The same dictionary as the reply's value: share its node. Any other: copy it.
    if (actionBody && actionBody->dictionary() == &body) return *actionBody;
    return pf::Value(body);
}

std::shared_ptr<KXLightSerializer> KXRuleSerializer1::getLightSerializer() const {
    // The light serializer is not stored here; it is fetched from currentLightSerializer() on each
    // call.
    return currentLightSerializer();
}

std::shared_ptr<KXSensorSerializer> KXRuleSerializer1::getSensorSerializer() const {
    std::lock_guard lock(providersMutex);
    // Without a provider the result is null, and callers must allow for that.
    return sensorProvider ? sensorProvider() : nullptr;
}

std::shared_ptr<const KXBridgeResourcesCache> KXRuleSerializer1::getBridgeResourcesCache() const {
    std::lock_guard lock(providersMutex);
    return cacheProvider ? cacheProvider() : nullptr;
}

// A static setter: a new provider affects every instance from the next getter call on, and an
// empty function makes the getter return null again.
void KXRuleSerializer1::setSensorSerializerProvider(SensorSerializerProvider provider) {
    std::lock_guard lock(providersMutex);
    sensorProvider = std::move(provider);
}

void KXRuleSerializer1::setBridgeResourcesCacheProvider(CacheProvider provider) {
    std::lock_guard lock(providersMutex);
    cacheProvider = std::move(provider);
}

bool KXRuleSerializer1::isBooleanAttribute(KXRuleConditionAttribute attribute) {
    return kindOf(attribute) == ValueKind::Boolean;
}

// ---- bodies

std::optional<pf::Dictionary> KXRuleSerializer1::createRulePacket(const KXRule& rule,
                                                                  KXParseErrorSlot) const {
    // Each key appears only when the rule has that field, so a partial rule yields a partial body.
    // The error slot is ignored because nothing here can fail.
    pf::Dictionary body;
    if (rule.name()) body.emplace("name", *rule.name());
    if (rule.status()) body.emplace("status", *rule.status());
    if (rule.conditions()) {
        pf::Array conditions = createRuleConditionsPacket(*rule.conditions());
        // An empty list, from no items or only null ones, is left out rather than sent as [].
        if (!conditions.empty()) body.emplace("conditions", std::move(conditions));
    }
    if (rule.actions()) {
        pf::Array actions = createRuleActionsPackets(*rule.actions());
        if (!actions.empty()) body.emplace("actions", std::move(actions));
    }
    return body;
}

std::optional<pf::Dictionary> KXRuleSerializer1::updateRulePacket(const KXRule& rule,
                                                                  KXParseErrorSlot error) const {
    // Update sends exactly the create body: every field that is present, not only the changed
    // ones.
    return createRulePacket(rule, error);
}

pf::Array KXRuleSerializer1::createRuleConditionsPacket(const Conditions& conditions) const {
    pf::Array bodies;
    for (const auto& condition : conditions) {
        // Null entries are skipped and produce no packet.
        if (!condition) continue;
        // Simple conditions are rewritten in place from their typed attribute, identifier and
        // value before packing, so the stored address and value text on the shared objects are
        // overwritten. Other conditions keep whatever address and text they hold.
        if (auto* simple = dynamic_cast<KXSimpleRuleCondition*>(condition.get())) {
            simple->setAddress(
                resolveAddressByAttribute(simple->attribute(), simple->identifier()));
            simple->setValueString(
                resolveValueAsString(simple->value(), simple->attribute(), simple->getOperator()));
        }
        bodies.emplace_back(createRuleConditionPacket(*condition));
    }
    return bodies;
}

pf::Array KXRuleSerializer1::createRuleActionsPackets(const Actions& actions) const {
    pf::Array bodies;
    for (const auto& action : actions) {
        if (!action) continue;
        // Only a simple action that names both a scene and a group is rewritten, to a PUT of
        // {"scene": s} on "/groups/g/action"; scene "abc" with group "1" gives "/groups/1/action".
        // Other actions go out with their stored address, method and body.
        if (auto* simple = dynamic_cast<KXSimpleRuleAction*>(action.get());
            simple && simple->sceneIdentifier() && simple->groupIdentifier()) {
            simple->setAddress(pf::format("/groups/%@/action", *simple->groupIdentifier()));
            simple->setMethod("PUT");
            simple->setBody(pf::Value::makeDictionary({{"scene", *simple->sceneIdentifier()}}));
        }
        // In this class createRuleActionPacket always returns a dictionary, so its optional is
        // unwrapped directly.
        bodies.emplace_back(*createRuleActionPacket(*action));
    }
    return bodies;
}

pf::Dictionary KXRuleSerializer1::createRuleConditionPacket(
    const KXRuleCondition& condition) const {
    pf::Dictionary body;
    if (condition.address()) body.emplace("address", *condition.address());
    // An operator missing from kOperators, such as Unknown, leaves the operator key out.
    if (auto word = getOperatorForPacket(condition)) body.emplace("operator", *word);
    if (condition.valueString()) body.emplace("value", *condition.valueString());
    return body;
}

pf::Dictionary KXRuleSerializer1::updateRuleConditionPacket(
    const KXRuleCondition& condition) const {
    return createRuleConditionPacket(condition);
}

std::optional<pf::Dictionary> KXRuleSerializer1::createRuleActionPacket(
    const KXRuleAction& action) const {
    pf::Dictionary body;
    if (action.address()) body.emplace("address", *action.address());
    if (action.method()) body.emplace("method", *action.method());
    if (action.body()) body.emplace("body", *action.body());
    return body;
}

// The same body as create; the optional always holds a value here.
pf::Dictionary KXRuleSerializer1::updateRuleActionPacket(const KXRuleAction& action) const {
    return *createRuleActionPacket(action);
}

// ---- words, addresses and values

std::optional<std::string> KXRuleSerializer1::getOperatorForPacket(
    const KXRuleCondition& condition) {
    // The first match in kOperators wins. Each operator appears once, so this is the word that
    // resolveOperator maps back.
    for (const auto& [word, op] : kOperators) {
        if (op == condition.getOperator()) return std::string(word);
    }
    return std::nullopt;
}

KXRuleConditionOperator KXRuleSerializer1::resolveOperator(std::string_view word) {
    for (const auto& [known, op] : kOperators) {
        if (known == word) return op;
    }
    // Any word outside the table, including other spellings such as "EQ", becomes Unknown rather
    // than an error.
    return KXRuleConditionOperator::Unknown;
}

std::optional<std::string> KXRuleSerializer1::resolveAddressByAttribute(
    KXRuleConditionAttribute attribute, const std::optional<std::string>& identifier) {
    // The two config attributes have fixed addresses and ignore the identifier.
    if (attribute == KXRuleConditionAttribute::ConfigUTC) return "/config/UTC";
    if (attribute == KXRuleConditionAttribute::ConfigLocalTime) return "/config/localtime";
    for (const auto& [last, known] : kSensorAttributes) {
        if (known != attribute) continue;
        // The identifier is printed as "%@" prints a missing object.
        return "/sensors/" + identifier.value_or("(null)") + "/" +
               std::string(sensorSection(attribute)) + "/" + std::string(last);
    }
    // An attribute that is neither a config attribute nor listed in kSensorAttributes has no
    // address.
    return std::nullopt;
}

std::optional<std::string> KXRuleSerializer1::resolveResourceIdentifierByAddress(
    std::string_view address) {
    // Piece 2 is taken as the id: "/sensors/5/state/temperature" gives "5", "/config/UTC" gives
    // "UTC", and "/sensors" has no piece 2 and gives nothing.
    auto identifier = pieceAt(address, 2);
    if (!identifier) return std::nullopt;
    return std::string(*identifier);
}

KXRuleConditionAttribute KXRuleSerializer1::resolveAttributeByAddress(std::string_view address) {
    // Requiring piece 2 guarantees that piece 1 exists, so the next dereference always has a
    // value.
    if (!pieceAt(address, 2)) return KXRuleConditionAttribute::Unknown;
    const std::string_view family = *pieceAt(address, 1);
    // Only the family and the final piece decide, and the pieces between them are not checked, so
    // "/sensors/5/config/temperature" still maps to Temperature.
    const std::string_view last = address.substr(address.rfind('/') + 1);
    if (family == "config") {
        if (last == "UTC") return KXRuleConditionAttribute::ConfigUTC;
        if (last == "localtime") return KXRuleConditionAttribute::ConfigLocalTime;
        return KXRuleConditionAttribute::Unknown;
    }
    if (family == "sensors") {
        for (const auto& [known, attribute] : kSensorAttributes) {
            if (known == last) return attribute;
        }
    }
    return KXRuleConditionAttribute::Unknown;
}

std::optional<std::string> KXRuleSerializer1::resolveValueAsString(
    const std::optional<pf::Value>& value, KXRuleConditionAttribute attribute,
    KXRuleConditionOperator op) {
    // ddx is a timer whatever the attribute: the value's integer becomes a time pattern, and a
    // missing or non-integer value counts as 0.
    if (op == KXRuleConditionOperator::Ddx) {
        KXDateTimePattern pattern;
        pattern.setTimer(value ? value->integerValue().value_or(0) : 0);
        return pattern.patternAsString();
    }
    if (!isComparison(op)) return std::nullopt;
    switch (kindOf(attribute)) {
        case ValueKind::Number:
            if (!value || value->isNull()) return std::nullopt;
            // Numbers use the value's description text; a missing or null value gives no text.
            return value->description();
        case ValueKind::Boolean:
            // Booleans always give text, and a missing or non-boolean value reads as "false".
            return value && value->boolValue().value_or(false) ? "true" : "false";
        case ValueKind::Date: {
            // Dates need an actual date value; any other value gives no text.
            if (!value || !value->isDate()) return std::nullopt;
            KXDateTimePattern pattern;
            pattern.setDate(value->dateValue());
            return pattern.patternAsString();
        }
        case ValueKind::None:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<pf::Value> KXRuleSerializer1::resolveValueAsId(const std::optional<std::string>& text,
                                                             KXRuleConditionAttribute attribute,
                                                             KXRuleConditionOperator op) {
    // The inverse of resolveValueAsString: ddx text is read as a time pattern and its timer is
    // returned, and unreadable text gives nothing.
    if (op == KXRuleConditionOperator::Ddx) {
        if (!text) return std::nullopt;
        auto pattern = KXDateTimePattern::patternWithTimeString(*text);
        if (!pattern) return std::nullopt;
        return pf::Value(pattern->timer());
    }
    if (!isComparison(op)) return std::nullopt;
    switch (kindOf(attribute)) {
        case ValueKind::Number:
            // Text that is not wholly a number yields nothing rather than 0.
            return text ? numberFromText(*text) : std::nullopt;
        case ValueKind::Boolean:
            // Only exactly "true" gives 1; "false", "TRUE", any other text and missing text all
            // give 0.
            return pf::Value(text == "true" ? 1 : 0);
        case ValueKind::Date: {
            if (!text) return std::nullopt;
            auto pattern = KXDateTimePattern::patternWithTimeString(*text);
            // A pattern that parses but carries no date gives nothing.
            if (!pattern || !pattern->date()) return std::nullopt;
            return pf::Value(*pattern->date());
        }
        case ValueKind::None:
            return std::nullopt;
    }
    return std::nullopt;
}

// ---- parsing

std::optional<std::vector<std::shared_ptr<KXRule>>> KXRuleSerializer1::parseRulesList(
    const pf::Value& json, KXParseErrorSlot error) const {
    // The reply maps rule ids to rule objects; anything other than an object fails the whole
    // parse.
    const pf::Dictionary* items = json.dictionary();
    if (!items) {
        store(error, parseError("Error parsing rules: JSON cannot be parsed to dictionary"));
        return std::nullopt;
    }
    std::vector<std::shared_ptr<KXRule>> rules;
    std::vector<pf::ErrorPtr> errors;
    for (const auto& [key, value] : *items) {
        // Each rule gets its own error slot, so its error can be tagged with the rule's id before
        // it is collected.
        std::shared_ptr<KXParseError> itemError;
        // A rule that parses is kept here but is discarded below if any rule failed.
        if (auto rule = parseRule(value, key, &itemError)) rules.push_back(std::move(rule));
        if (itemError) {
            itemError->setResourceID(key);
            errors.push_back(std::move(itemError));
        }
    }
    // All or nothing: one bad rule yields no rules.
    if (!errors.empty()) {
        store(error, aggregateParseError(std::move(errors),
                                         "Error parsing rules: not rule resources could be "
                                         "retrieved because one or more parsing errors occurred"));
        return std::nullopt;
    }
    return rules;
}

std::shared_ptr<KXRule> KXRuleSerializer1::parseRule(const pf::Value& json,
                                                     const std::string& ruleId,
                                                     KXParseErrorSlot error) const {
    const pf::Dictionary* object = json.dictionary();
    if (!object) {
        store(error, parseErrorWithResourceID(
                         ruleId, pf::format("Error parsing rule (id=%@): JSON cannot be parsed "
                                            "to dictionary",
                                            ruleId)));
        return nullptr;
    }
    // The members a rule reads, in one pass over the object.
    static constexpr std::array<std::string_view, 8> kKeys = {
        "actions", "conditions", "created", "lasttriggered",
        "name",    "owner",      "status",  "timestriggered"};
    static_assert(std::is_sorted(kKeys.begin(), kKeys.end()));
    enum { Actions, Conditions, Created, LastTriggered, Name, Owner, Status, TimesTriggered };
    const pf::Value* found[kKeys.size()];
    members(*object, kKeys, found);
    auto name = stringOf(found[Name]);
    const pf::Value* conditions = found[Conditions];
    const pf::Value* actions = found[Actions];
    // The check below reads a null entry as missing. Name must be a string, while conditions and
    // actions only need to be present here, since the list parsers check their type.
    if (!name || !conditions || !actions) {
        store(error, parseErrorWithResourceIDAndValue(
                         ruleId, json,
                         pf::format("Error parsing rule (id=%@): Error parsing rule action: JSON "
                                    "is missing required attribute(s)",
                                    ruleId)));
        return nullptr;
    }
    auto rule = std::make_shared<KXRule>();
    rule->setIdentifier(ruleId);
    rule->setName(std::move(name));
    // Dates are optional: a pattern without a date leaves the field empty, and a missing date does
    // not fail the rule.
    auto patternDate = [](const pf::Value* text) -> std::optional<pf::Date> {
        auto pattern = KXDateTimePattern::patternWithTimeString(text);
        return pattern ? pattern->date() : std::nullopt;
    };
    rule->setLastTriggered(patternDate(found[LastTriggered]));
    rule->setTimesTriggered(numberOf(found[TimesTriggered]));
    rule->setCreationTime(patternDate(found[Created]));
    // Owner "none" means no owner, so the field stays unset.
    if (auto owner = stringOf(found[Owner]); owner && *owner != "none") {
        rule->setOwner(std::move(owner));
    }
    rule->setStatus(stringOf(found[Status]));
    // Conditions are parsed before actions, and a failure in either drops the whole rule; the
    // sub-parser has already written the error.
    auto parsedConditions = parseRuleConditionList(*conditions, error);
    if (!parsedConditions) return nullptr;
    rule->setConditions(std::move(parsedConditions));
    auto parsedActions = parseRuleActionList(*actions, error);
    if (!parsedActions) return nullptr;
    rule->setActions(std::move(parsedActions));
    return rule;
}

std::optional<KXRuleSerializer1::Conditions> KXRuleSerializer1::parseRuleConditionList(
    const pf::Value& json, KXParseErrorSlot error) const {
    const pf::Array* items = json.array();
    if (!items) {
        store(error, parseError("Error parsing rule conditions: JSON cannot be parsed to array"));
        return std::nullopt;
    }
    Conditions conditions;
    // Stops at the first bad condition and returns nothing, so one bad item loses the whole list;
    // an empty array gives an empty list.
    for (const pf::Value& item : *items) {
        auto condition = parseRuleCondition(item, error);
        if (!condition) return std::nullopt;
        conditions.push_back(std::move(condition));
    }
    return conditions;
}

std::optional<KXRuleSerializer1::Actions> KXRuleSerializer1::parseRuleActionList(
    const pf::Value& json, KXParseErrorSlot error) const {
    const pf::Array* items = json.array();
    if (!items) {
        store(error, parseError("Error parsing rule actions: JSON cannot be parsed to array"));
        return std::nullopt;
    }
    Actions actions;
    for (const pf::Value& item : *items) {
        // As with conditions, the first bad action ends the parse with that action's error.
        auto action = parseRuleAction(item, error);
        if (!action) return std::nullopt;
        actions.push_back(std::move(action));
    }
    return actions;
}

std::optional<std::string> KXRuleSerializer1::conditionValueText(const pf::Value* value,
                                                                 KXRuleConditionAttribute) const {
    // The attribute is not used here; only a value that stringValue() accepts becomes text, and a
    // missing value gives none.
    return value ? value->stringValue() : std::nullopt;
}

std::shared_ptr<KXRuleCondition> KXRuleSerializer1::parseRuleCondition(
    const pf::Value& json, KXParseErrorSlot error) const {
    const pf::Dictionary* object = json.dictionary();
    if (!object) {
        store(error,
              parseError("Error parsing rule condition: JSON cannot be parsed to dictionary"));
        return nullptr;
    }
    auto address = stringMember(*object, "address");
    auto word = stringMember(*object, "operator");
    // Address and operator must be strings, while value is optional because operators such as dx
    // carry none.
    if (!address || !word) {
        store(error, parseErrorWithValue(
                         json, "Error parsing rule action: JSON is missing required attribute(s)"));
        return nullptr;
    }
    const KXRuleConditionAttribute attribute = resolveAttributeByAddress(*address);
    // An unknown operator word does not fail the parse; the condition keeps Unknown.
    const KXRuleConditionOperator op = resolveOperator(*word);
    std::optional<std::string> text = conditionValueText(member(*object, "value"), attribute);
    // An address that maps to no attribute keeps its raw address and text in a plain condition,
    // which createRuleConditionPacket sends back unchanged.
    if (attribute == KXRuleConditionAttribute::Unknown) {
        return std::make_shared<KXRuleCondition>(std::move(address), std::move(text), op);
    }
    // A known attribute gets a simple condition, with the id taken from piece 2 of the address and
    // the typed value from the text. The reply's exact address and text are stored on it as well.
    auto condition = std::make_shared<KXSimpleRuleCondition>(
        resolveResourceIdentifierByAddress(*address), attribute,
        resolveValueAsId(text, attribute, op), op);
    condition->setAddress(std::move(address));
    condition->setValueString(std::move(text));
    return condition;
}

std::shared_ptr<KXRuleAction> KXRuleSerializer1::parseRuleAction(const pf::Value& json,
                                                                 KXParseErrorSlot error) const {
    const pf::Dictionary* object = json.dictionary();
    if (!object) {
        store(error, parseError("Error parsing rule action: JSON cannot be parsed to dictionary"));
        return nullptr;
    }
    auto address = stringMember(*object, "address");
    auto method = stringMember(*object, "method");
    const pf::Value* body = member(*object, "body");
    // The body must be a dictionary; without one the action fails instead of falling back to a
    // generic action.
    if (!address || !method || !body || !body->isDictionary()) {
        store(error, parseErrorWithValue(
                         json, "Error parsing rule action: JSON is missing required attribute(s)"));
        return nullptr;
    }
    std::shared_ptr<KXSimpleRuleAction> simple;
    {
        // The simple action takes the body's shared node instead of a copy of its members.
        const BodyScope scope(*body);
        // The scope ends right after this call, so actionBody never outlives *body.
        simple = parseSimpleRuleActionWithAddress(*address, *body->dictionary(), *method);
    }
    if (simple) return simple;
    // Not a scene activation, so a generic action holds the address, method and whole body value.
    return std::make_shared<KXRuleAction>(std::move(address), std::move(method), *body);
}

std::shared_ptr<KXSimpleRuleAction> KXRuleSerializer1::parseSimpleRuleActionWithAddress(
    const std::string& address, const pf::Dictionary& body, const std::string& method) const {
    // Only addresses that contain /groups/<id>/action qualify. For example, "/groups/1/action"
    // with body {"scene": "abc"} becomes a scene activation of "abc" on group "1".
    auto group = groupOfGroupAction(address);
    if (!group) return nullptr;
    // The scene must be a string; a body without one is not a simple action.
    auto scene = stringMember(body, "scene");
    if (!group || !scene) return nullptr;
    auto action = KXSimpleRuleAction::forActivatingScene(*scene, *group);
    // Address and method are copied as the reply gives them, and bodyValue shares the reply's body
    // node when called inside parseRuleAction.
    action->setAddress(address);
    action->setMethod(method);
    action->setBody(bodyValue(body));
    return action;
}
