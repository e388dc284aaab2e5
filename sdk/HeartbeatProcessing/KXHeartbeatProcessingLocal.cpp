/*
 * Runs local heartbeat polls of a bridge: the full state, one resource list, or the configuration.
 * Each poll starts from a copy of the cached bridge configuration that carries the stored user
 * name, and fetches the bridge's version first when the cache lacks it. Each HTTP hop goes through
 * KXCLIPWrapper. Parsing runs on a low-priority global queue, and the results are applied on the
 * main queue, where they are compared with the cache, written to a new cache and announced. A
 * shared poll context carries the state from one hop to the next, and every completion keeps this
 * object alive through shared_from_this. On success, the connection notification comes before any
 * cache notification, and LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION comes last.
 */
#include "sdk/HeartbeatProcessing/KXHeartbeatProcessingLocal.h"

#include <arpa/inet.h>

#include <charconv>
#include <type_traits>
#include <utility>

#include "logging/KXLogging.h"
#include "platform/DispatchQueue.h"
#include "platform/Json.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/LocalAuthentication/KXLocalAuthenticationStorage.h"
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer.h"
#include "sdk/ResourceSerializers/KXGroupSerializer.h"
#include "sdk/ResourceSerializers/KXLightSerializer.h"
#include "sdk/ResourceSerializers/KXRuleSerializer.h"
#include "sdk/ResourceSerializers/KXSceneSerializer.h"
#include "sdk/ResourceSerializers/KXScheduleSerializer.h"
#include "sdk/ResourceSerializers/KXSensorSerializer.h"
#include "sdk/model/KXError.h"
#include "sdk/model/KXFactoryLuminaire.h"
#include "sdk/model/KXLightSource.h"
#include "sdk/model/SecretMasking.h"

namespace {

// Parse hops run here, off the main queue, because full-state replies can be large.
std::shared_ptr<pf::DispatchQueue> parsingQueue() {
    return pf::DispatchQueue::global(pf::QueuePriority::Low);
}

// Apply hops go through this, so the cache reads and writes and the notifications they trigger
// happen on the main queue.
void onMain(std::function<void()> block) { pf::DispatchQueue::main()->async(std::move(block)); }

// The manager is shared, so a setBridgeVersion on one hop changes the serializers that later hops
// obtain from it.
std::shared_ptr<KXBridgeVersionManager> versions() {
    return KXBridgeVersionManager::sharedInstance();
}

// The first serializer of one selection that implements the kind.
template <typename Protocol>
std::shared_ptr<Protocol> serializerOf(const KXBridgeVersionManager::Selection& selection) {
    // Selection order decides the result: the first serializer that casts to Protocol wins.
    for (const auto& serializer : selection.serializers) {
        if (auto conforming = std::dynamic_pointer_cast<Protocol>(serializer)) return conforming;
    }
    return nullptr;
}

std::shared_ptr<KXParseError> parseError(const std::string& description,
                                         std::optional<std::string> parseValue) {
    pf::Dictionary userInfo{{std::string(pf::kLocalizedDescriptionKey), description}};
    // Code 1 in KXErrorDomain; `parseValue` carries reply text, when the caller has any.
    return KXParseError::errorWithDomainCodeParseValueUserInfo(
        std::string(KXErrorDomain), 1, std::move(parseValue), std::move(userInfo));
}

template <typename Resource>
std::shared_ptr<KXResourceDictionary<Resource>> toDictionary(
    const std::optional<std::vector<std::shared_ptr<Resource>>>& list) {
    // A missing or empty list gives null. sameDictionary treats null as equal only to null, so an
    // empty reply against a cache without the field counts as unchanged.
    if (!list || list->empty()) return nullptr;
    auto dictionary = std::make_shared<KXResourceDictionary<Resource>>();
    // Lists come in key order, so each resource goes in at the end (the hint makes that one
    // comparison); a later duplicate replaces the earlier one, as assignment would.
    for (const auto& resource : *list) {
        // Resources without an identifier are left out.
        if (resource && resource->identifier()) {
            dictionary->insert_or_assign(dictionary->end(), *resource->identifier(), resource);
        }
    }
    return dictionary;
}

// Absent equals only absent.
template <typename Resource>
bool sameDictionary(const std::shared_ptr<const KXResourceDictionary<Resource>>& a,
                    const std::shared_ptr<const KXResourceDictionary<Resource>>& b) {
    if (!a || !b) return !a && !b;
    // Equal sizes let both ordered maps be walked in step. For example, {"1": a, "2": b} and {"1":
    // a, "3": b} differ at the second key.
    if (a->size() != b->size()) return false;
    for (auto x = a->begin(), y = b->begin(); x != a->end(); ++x, ++y) {
        if (x->first != y->first) return false;
        if (!x->second || !y->second) {
            if (x->second || y->second) return false;
            continue;
        }
        if (!x->second->isEqual(*y->second)) return false;
    }
    return true;
}

// The serializers' luminaire search takes its own (mutable) maps.
template <typename Resource>
std::map<std::string, std::shared_ptr<Resource>> toMap(
    const std::optional<std::vector<std::shared_ptr<Resource>>>& list) {
    // Unlike toDictionary, a missing list gives an empty map, not null.
    std::map<std::string, std::shared_ptr<Resource>> map;
    if (!list) return map;
    for (const auto& resource : *list) {
        if (resource && resource->identifier()) {
            map.insert_or_assign(map.end(), *resource->identifier(), resource);
        }
    }
    return map;
}

template <typename Resource>
std::shared_ptr<const KXResourceDictionary<Resource>> constDictionary(
    std::shared_ptr<KXResourceDictionary<Resource>> dictionary) {
    // Template deduction does not apply conversions, so sameDictionary cannot take a non-const
    // dictionary pointer directly. This function turns it into the const pointer type that the
    // cache getters return.
    return dictionary;
}

std::optional<pf::Value> parseJson(const std::optional<std::string>& text) {
    // A missing reply gives nothing to parse; unparsable text gives whatever json::read reports
    // for it.
    if (!text) return std::nullopt;
    return pf::json::read(*text);
}

// Removes "whitelist" keys at every depth. The value exposes its contents only as const, so each
// level is copied, edited and assigned back.
void stripWhitelist(pf::Value& value) {
    if (const pf::Dictionary* dictionary = value.dictionary()) {
        pf::Dictionary copy = *dictionary;
        copy.erase("whitelist");
        for (auto& [key, member] : copy) stripWhitelist(member);
        value = pf::Value(std::move(copy));
    } else if (const pf::Array* array = value.array()) {
        pf::Array copy = *array;
        for (auto& element : copy) stripWhitelist(element);
        value = pf::Value(std::move(copy));
    }
}

// A copy of the cached configuration with the stored user name: the version request's URL
// needs it too, and a cache written before pairing has none.
std::shared_ptr<KXBridgeConfiguration> withStoredUsername(const KXBridgeConfiguration& cached) {
    // The copy keeps the shared cache unchanged. Without a bridge id, or without a stored name,
    // the copy keeps whatever user name the cache had.
    std::shared_ptr<KXBridgeConfiguration> config = cached.copy();
    if (config->bridgeId()) {
        if (auto username =
                KXLocalAuthenticationStorage::readUsernameForBridgeId(config->bridgeId())) {
            config->setUsername(std::move(username));
        }
    }
    return config;
}

}  // namespace

// Only code that can name Passkey can construct this object, which sends construction through
// create().
KXHeartbeatProcessingLocal::KXHeartbeatProcessingLocal(Passkey)
    : notificationManager_(KXNotificationManager::defaultManager()) {}

std::shared_ptr<KXHeartbeatProcessingLocal> KXHeartbeatProcessingLocal::create() {
    // The object must be owned by a shared_ptr, because fetch and parseThenApply call
    // shared_from_this.
    return std::make_shared<KXHeartbeatProcessingLocal>(Passkey{});
}

// A type outside the eight listed gives nullptr, which the caller must check before calling
// through the result.
KXHeartbeatProcessingLocal::Poll KXHeartbeatProcessingLocal::pollOperation(
    KXHeartbeatResourceType type) {
    switch (type) {
        case KXHeartbeatResourceTypeAll:
            return &KXHeartbeatProcessingLocal::doHeartbeatProcessingForAllResources;
        case KXHeartbeatResourceTypeLights:
            return &KXHeartbeatProcessingLocal::doHeartbeatProcessingForLightResources;
        case KXHeartbeatResourceTypeGroups:
            return &KXHeartbeatProcessingLocal::doHeartbeatProcessingForGroupResources;
        case KXHeartbeatResourceTypeScenes:
            return &KXHeartbeatProcessingLocal::doHeartbeatProcessingForSceneResources;
        case KXHeartbeatResourceTypeSensors:
            return &KXHeartbeatProcessingLocal::doHeartbeatProcessingForSensorResources;
        case KXHeartbeatResourceTypeRules:
            return &KXHeartbeatProcessingLocal::doHeartbeatProcessingForRuleResources;
        case KXHeartbeatResourceTypeConfig:
            return &KXHeartbeatProcessingLocal::doHeartbeatProcessingForConfigResources;
        case KXHeartbeatResourceTypeSchedules:
            return &KXHeartbeatProcessingLocal::doHeartbeatProcessingForScheduleResources;
        default:
            return nullptr;
    }
}

bool KXHeartbeatProcessingLocal::isUnauthorizedUserErrorResponse(const std::string& reply) {
    std::optional<pf::Value> json = pf::json::read(reply);
    // A reply that does not parse is not treated as an authorization error.
    return json && isUnauthorizedUserError(*json);
}

// Matches only an array whose first element holds an "error" dictionary with "type" 1, such as
// [{"error": {"type": 1}}]. An "error" dictionary at the top level does not match.
bool KXHeartbeatProcessingLocal::isUnauthorizedUserError(const pf::Value& json) {
    const pf::Value* first = json.isArray() ? json.at(0) : nullptr;
    if (!first || !first->isDictionary()) return false;
    const pf::Value* error = first->find("error");
    if (!error || !error->isDictionary()) return false;
    const pf::Value* type = error->find("type");
    return type && type->integerValue() == 1;
}

// Unparsable replies are returned as they are, and a failed write gives an empty string. The
// result serves as the parse value attached to errors.
std::string KXHeartbeatProcessingLocal::replyWithoutWhitelist(const std::string& reply) {
    std::optional<pf::Value> json = pf::json::read(reply);
    if (!json) return reply;
    stripWhitelist(*json);
    return pf::json::write(*json).value_or(std::string());
}

// Accepts an IPv4 literal or a bracketed IPv6 literal, each with an optional port, or a bare IPv6
// literal without a port. A host name fails.
bool KXHeartbeatProcessingLocal::isAddressLiteral(const std::string& address) {
    std::string host = address;
    std::optional<std::string> port;
    if (!address.empty() && address.front() == '[') {
        const std::size_t close = address.find(']');
        if (close == std::string::npos) return false;
        host = address.substr(1, close - 1);
        // After ']' only ":port" may follow; any other character fails.
        if (close + 1 < address.size()) {
            if (address[close + 1] != ':') return false;
            port = address.substr(close + 2);
        }
        in6_addr v6{};
        if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    } else {
        // With one colon the address is split into host and port. With two or more it must be a
        // bare IPv6 literal.
        const std::size_t colon = address.find(':');
        if (colon != std::string::npos) {
            if (address.find(':', colon + 1) != std::string::npos) {
                in6_addr v6{};  // a bare IPv6 literal, without port
                return inet_pton(AF_INET6, address.c_str(), &v6) == 1;
            }
            host = address.substr(0, colon);
            port = address.substr(colon + 1);
        }
        in_addr v4{};
        if (inet_pton(AF_INET, host.c_str(), &v4) != 1) return false;
    }
    if (port) {
        // The port needs one to five digits and nothing else. "8o" fails the end check, "-1" fails
        // because unsigned parsing accepts no sign, "" fails here, and 70000 fails the range
        // check.
        if (port->empty() || port->size() > 5) return false;
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (ec != std::errc() || end != port->data() + port->size() || value > 65535) return false;
    }
    return true;
}

void KXHeartbeatProcessingLocal::post(std::string_view name,
                                      std::optional<pf::Dictionary> userInfo) {
    // senderOf gives the address of the whole object, which is the sender that listeners compare
    // against.
    notificationManager_->sendNotification(name, senderOf(this), std::move(userInfo));
}

void KXHeartbeatProcessingLocal::sendLocalConnectionOkNotification() {
    post(LOCAL_CONNECTION_NOTIFICATION);
    KX_LOG(kLGLogFlagInfo, "Sent LOCAL_CONNECTION_NOTIFICATION notification");
}

void KXHeartbeatProcessingLocal::sendNoLocalConnectionNotification() {
    post(NO_LOCAL_CONNECTION_NOTIFICATION);
    KX_LOG(kLGLogFlagError, "Sent NO_LOCAL_CONNECTION_NOTIFICATION notification");
}

void KXHeartbeatProcessingLocal::postParseError(const pf::ErrorPtr& error) {
    // The platform's dictionaries hold values, not objects: the error travels as its text.
    post(HEARTBEAT_PARSE_ERROR_NOTIFICATION,
         pf::Dictionary{
             {std::string(pf::kLocalizedDescriptionKey), error ? masked(error) : std::string()}});
}

std::string KXHeartbeatProcessingLocal::masked(const pf::ErrorPtr& error) const {
    // A null error becomes "(null)". When the current bridge has a non-empty user name, the
    // spellings that secretSpellings derives from it are masked in the text.
    std::string text = error ? error->description() : std::string("(null)");
    const auto& bridge = clipWrapper_.bridge();
    if (bridge && bridge->username() && !bridge->username()->empty())
        return maskSecrets(text, secretSpellings(*bridge->username()));
    return text;
}

void KXHeartbeatProcessingLocal::cancelHeartbeatProcessing() {
    // Reaches only the request started last, because each fetch overwrites activeHttpRequester_.
    if (activeHttpRequester_) activeHttpRequester_->cancelRequest();
}

// ---- Poll contexts and hops -------------------------------------------------------------

struct KXHeartbeatProcessingLocal::PollContext {
    std::shared_ptr<KXBridgeConfiguration> config;  // the polled bridge: the poll's own copy
    // Each fetch overwrites this.
    std::optional<std::string> reply;               // the text of the reply received last
    std::shared_ptr<KXParseError> failure;          // what did not parse in it
    // A parsed configuration reply: the version request's, the configuration poll's.
    std::shared_ptr<KXBridgeConfiguration> parsedConfig;
    // The software and API versions read from the version request's reply.
    std::optional<std::string> sw, api;
};

struct KXHeartbeatProcessingLocal::FullPoll : PollContext {
    std::optional<pf::Value> json;  // the full-state reply, read once on the main queue
    FullState state;
};

struct KXHeartbeatProcessingLocal::LightsPoll : PollContext {
    // The luminaire path asks for lights, then groups: `reply` and `failure` are the groups'.
    std::optional<std::string> lightsReply;
    std::shared_ptr<KXParseError> lightsFailure;
    FullState state;  // the lights (luminaire path: and groups, and the light serializer)
};

template <typename Row>
struct KXHeartbeatProcessingLocal::ResourcePoll : PollContext {
    explicit ResourcePoll(Row kind) : row(std::move(kind)) {}
    Row row;
    std::shared_ptr<typename Row::Serializer> serializer;
    typename Row::List list;
    // Set on the parsing queue, used on the main queue.
    bool dropMultiLightGroups = false;
};

template <typename Context>
void KXHeartbeatProcessingLocal::fetch(const std::shared_ptr<Context>& poll, Request request,
                                       const char* failureLog, Stage<Context> next) {
    // Passes nullptr as the parse step, so `next` is called straight from the completion.
    fetch(poll, request, failureLog, nullptr, next);
}

template <typename Context, typename Parse>
void KXHeartbeatProcessingLocal::fetch(const std::shared_ptr<Context>& poll, Request request,
                                       const char* failureLog, Parse parse, Stage<Context> next) {
    // Captured in the completion, this keeps the processing object alive until the reply arrives.
    auto self = shared_from_this();
    // Stored so that cancelHeartbeatProcessing can reach the request in flight.
    activeHttpRequester_ = (clipWrapper_.*request)(
        [self, poll, failureLog, parse, next](std::optional<std::string> text, pf::ErrorPtr error) {
            if (error) {
                // Every poll ends with one result, whatever the failure.
                KX_LOG_AS("fetch", kLGLogFlagError, failureLog, self->masked(error));
                self->sendNoLocalConnectionNotification();
                return;
            }
            // Stored before either branch, so the next stage or the parse step finds the reply on
            // the poll.
            poll->reply = std::move(text);
            // Chosen at compile time: a nullptr parse means no hop through the parsing queue.
            if constexpr (std::is_null_pointer_v<Parse>) {
                (void)parse;  // captured for the other branch; clang warns otherwise
                ((*self).*next)(poll);
            } else {
                self->parseThenApply(poll, parse, next);
            }
        });
}

template <typename Context, typename Parse>
void KXHeartbeatProcessingLocal::parseThenApply(const std::shared_ptr<Context>& poll, Parse parse,
                                                Stage<Context> apply) {
    auto self = shared_from_this();
    // The parse writes into the poll on the parsing queue, and only after it returns is the apply
    // stage queued on main, so apply sees every field the parse set.
    parsingQueue()->async([self, poll, parse, apply] {
        parse(*poll);
        onMain([self, poll, apply] { ((*self).*apply)(poll); });
    });
}

// ---- The bridge and its version ---------------------------------------------------------

template <typename Context>
void KXHeartbeatProcessingLocal::startWithBridgeVersion(const std::shared_ptr<Context>& poll,
                                                        const char* versionFetchLog) {
    // Read afresh at the start of each poll.
    auto cached = KXBridgeResourcesReader::readBridgeResourcesCache()->bridgeConfiguration();
    if (!cached || !cached->ipaddress()) {
        post(NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION);
        return;
    }
    // The poll works on its own copy: the cached configuration is shared and immutable.
    poll->config = withStoredUsername(*cached);
    // A cached software version means the version request can be skipped.
    if (poll->config->swversion()) {
        withBridgeVersion(poll);
        return;
    }
    // The wrapper must point at this poll's bridge before the request is made.
    clipWrapper_.setBridge(poll->config);
    fetch(poll, &KXCLIPWrapper::getConfigWithCompletionHandler, versionFetchLog,
          &KXHeartbeatProcessingLocal::bridgeVersionReplied<Context>);
}

template <typename Context>
void KXHeartbeatProcessingLocal::bridgeVersionReplied(const std::shared_ptr<Context>& poll) {
    // Runs before the parse is queued, so parseBridgeVersion looks up its serializer after the
    // default version has been set.
    versions()->setDefaultBridgeVersion();
    parseThenApply(poll, &KXHeartbeatProcessingLocal::parseBridgeVersion,
                   &KXHeartbeatProcessingLocal::bridgeVersionParsed<Context>);
}

// Runs on the parsing queue. Without a serializer or readable JSON, parsedConfig stays null and
// `failure` may stay null too. bridgeVersionParsed treats a null parsedConfig as an unknown
// version.
void KXHeartbeatProcessingLocal::parseBridgeVersion(PollContext& poll) {
    std::optional<pf::Value> json = parseJson(poll.reply);
    auto serializer = versions()->getBridgeConfigSerializer();
    if (serializer && json) {
        poll.parsedConfig = serializer->parseBridgeConfig(*json, &poll.failure);
        poll.sw = serializer->parseBridgeSoftwareVersion(*json);
        poll.api = serializer->parseBridgeAPIVersion(*json);
    }
}

template <typename Context>
void KXHeartbeatProcessingLocal::bridgeVersionParsed(const std::shared_ptr<Context>& poll) {
    if (!poll->parsedConfig) {
        // Overload resolution uses the poll's static type: FullPoll gets its own overload, and
        // LightsPoll and ResourcePoll convert to PollContext.
        bridgeVersionUnknown(*poll);
        return;
    }
    // Missing versions overwrite the copy's values with nothing.
    poll->config->setSwversion(poll->sw);
    poll->config->setApiversion(poll->api);
    withBridgeVersion(poll);
}

void KXHeartbeatProcessingLocal::bridgeVersionUnknown(const PollContext& poll) {
    // Supplies a generic error when the serializer reported none.
    auto failure = poll.failure ? poll.failure
                                : parseError("Error parsing bridge configuration", std::nullopt);
    KX_LOG(kLGLogFlagError, "Error occured while parsing inital config: %@", masked(failure));
    sendNoLocalConnectionNotification();
}

void KXHeartbeatProcessingLocal::bridgeVersionUnknown(const FullPoll& poll) {
    // Only the full poll distinguishes an unauthorized reply here, answering it with
    // NO_LOCAL_AUTHENTICATION instead of a lost connection.
    if (poll.reply && isUnauthorizedUserErrorResponse(*poll.reply)) {
        KX_LOG(kLGLogFlagError, "Authentication error occured while parsing full config: %@",
               masked(poll.failure));
        post(NO_LOCAL_AUTHENTICATION_NOTIFICATION);
    } else {
        KX_LOG(kLGLogFlagError,
               "Error occured while parsing inital config for full bridge config: %@",
               masked(poll.failure));
        sendNoLocalConnectionNotification();
    }
}

// ---- Full-state poll --------------------------------------------------------------------

void KXHeartbeatProcessingLocal::doHeartbeatProcessingForAllResources() {
    startWithBridgeVersion(std::make_shared<FullPoll>(),
                           "Error occured while fetching inital config for full bridge config: %@");
}

void KXHeartbeatProcessingLocal::withBridgeVersion(const std::shared_ptr<FullPoll>& poll) {
    fetchFullConfigForBridgeConfiguration(poll);
}

void KXHeartbeatProcessingLocal::fetchFullConfigForBridgeConfiguration(
    const std::shared_ptr<FullPoll>& poll) {
    const auto& config = poll->config;
    // Sets the stored name even when storage has none, which clears the name on this copy.
    config->setUsername(KXLocalAuthenticationStorage::readUsernameForBridgeId(config->bridgeId()));
    clipWrapper_.setBridge(config);
    fetch(poll, &KXCLIPWrapper::getApiWithCompletionHandler,
          "Error occured while fetching full bridge: %@",
          &KXHeartbeatProcessingLocal::checkFullStateReply);
}

void KXHeartbeatProcessingLocal::checkFullStateReply(const std::shared_ptr<FullPoll>& poll) {
    const std::string reply = poll->reply.value_or(std::string());
    // One read serves the authorization test and the parse (the reply is large).
    poll->json = pf::json::read(reply);
    const std::optional<pf::Value>& json = poll->json;
    // The authorization check comes before the structure check, so a rejected user is not reported
    // as a parse error.
    if (json && isUnauthorizedUserError(*json)) {
        KX_LOG(kLGLogFlagError, "Authentication error occured while parsing full config");
        post(NO_LOCAL_AUTHENTICATION_NOTIFICATION);
        return;
    }
    const pf::Dictionary* members = json ? json->dictionary() : nullptr;
    // Only config, lights, groups and schedules are required. Missing sensors, scenes or rules
    // become null values when parsed.
    if (!members || !members->count("config") || !members->count("lights") ||
        !members->count("groups") || !members->count("schedules")) {
        auto failure = parseError(
            "Error parsing full configuration: JSON does not contain required sub objects",
            replyWithoutWhitelist(reply));
        KX_LOG(kLGLogFlagError, "Parse error occured while parsing full config: %@",
               masked(failure));
        postParseError(failure);
        sendNoLocalConnectionNotification();
        return;
    }
    // Sets the poll's version before the parse is queued, so currentSelection in parseFullState
    // matches this bridge.
    versions()->setBridgeVersion(poll->config->swversion(), poll->config->apiversion());
    parseThenApply(poll, &KXHeartbeatProcessingLocal::parseFullStateReply,
                   &KXHeartbeatProcessingLocal::applyFullStateOnMain);
}

void KXHeartbeatProcessingLocal::parseFullStateReply(FullPoll& poll) {
    // Runs on the parsing queue. `json` was set and checked in checkFullStateReply.
    poll.state = parseFullState(*poll.json, poll.reply.value_or(std::string()), *poll.config);
}

KXHeartbeatProcessingLocal::FullState KXHeartbeatProcessingLocal::parseFullState(
    const pf::Value& json, const std::string& replyText,
    const KXBridgeConfiguration& configuration) {
    FullState state;
    auto selection = versions()->currentSelection();
    auto configSerializer = serializerOf<KXBridgeConfigurationSerializer>(*selection);
    // Without a configuration serializer no list is parsed, and the fatal error ends the poll in
    // applyFullStateOnMain.
    if (!configSerializer) {
        state.fatalError =
            parseError("Error parsing full configuration: No config serializer detected",
                       replyWithoutWhitelist(replyText));
        return state;
    }
    // Static, so the references that `member` returns for absent keys stay valid.
    static const pf::Value kNothing;
    const pf::Value* configJson = json.find("config");
    const pf::Value& configValue = configJson ? *configJson : kNothing;
    std::optional<std::string> api = configSerializer->parseBridgeAPIVersion(configValue);
    std::optional<std::string> sw = configSerializer->parseBridgeSoftwareVersion(configValue);
    auto same = [](const std::optional<std::string>& mine,
                   const std::optional<std::string>& theirs) {
        if (!mine && !theirs) return true;
        return mine && theirs && *mine == *theirs;
    };
    // If the reply's versions differ from those the poll started with, the manager switches to
    // them and the serializers are looked up again.
    if (!same(configuration.apiversion(), api) || !same(configuration.swversion(), sw)) {
        versions()->setBridgeVersion(sw, api);
    }
    // One selection for every list, whatever another thread selects meanwhile.
    selection = versions()->currentSelection();
    configSerializer = serializerOf<KXBridgeConfigurationSerializer>(*selection);
    // Null errors are skipped, so `errors` holds only real failures.
    auto collect = [&state](const std::shared_ptr<KXParseError>& error) {
        if (error) state.errors.push_back(error);
    };
    if (configSerializer) {
        std::shared_ptr<KXParseError> error;
        state.configuration = configSerializer->parseBridgeConfig(configValue, &error);
        collect(error);
    }
    // Returns a reference into `json` or to kNothing; both outlive every use below.
    auto member = [&json](const char* key) -> const pf::Value& {
        const pf::Value* value = json.find(key);
        return value ? *value : kNothing;
    };
    state.lightSerializer = serializerOf<KXLightSerializer>(*selection);
    auto sensorSerializer = serializerOf<KXSensorSerializer>(*selection);
    auto ruleSerializer = serializerOf<KXRuleSerializer>(*selection);
    auto sceneSerializer = serializerOf<KXSceneSerializer>(*selection);
    auto groupSerializer = serializerOf<KXGroupSerializer>(*selection);
    auto scheduleSerializer = serializerOf<KXScheduleSerializer>(*selection);
    std::shared_ptr<KXParseError> error;
    // A serializer that cannot read leaves its list empty, and the cache gets null for that field.
    if (state.lightSerializer && state.lightSerializer->canRead()) {
        state.lights = state.lightSerializer->parseLightList(member("lights"), &error);
        // Resets the slot after each list, so an error is collected only once and never again
        // under a later list.
        collect(std::exchange(error, nullptr));
    }
    if (sensorSerializer && sensorSerializer->canRead()) {
        state.sensors = sensorSerializer->parseSensorList(member("sensors"), &error);
        collect(std::exchange(error, nullptr));
    }
    if (sceneSerializer && sceneSerializer->canRead()) {
        state.scenes = sceneSerializer->parseSceneList(member("scenes"), &error);
        collect(std::exchange(error, nullptr));
    }
    if (scheduleSerializer && scheduleSerializer->canRead()) {
        state.schedules = scheduleSerializer->parseScheduleList(member("schedules"), &error);
        collect(std::exchange(error, nullptr));
    }
    if (groupSerializer && groupSerializer->canRead()) {
        state.groups = groupSerializer->parseGroupList(member("groups"), &error);
        collect(std::exchange(error, nullptr));
    }
    if (ruleSerializer && ruleSerializer->canRead()) {
        state.rules = ruleSerializer->parseRulesList(member("rules"), &error);
        collect(std::exchange(error, nullptr));
    }
    return state;
}

// Builds the new cache and change flags without writing anything.
KXHeartbeatProcessingLocal::AppliedState KXHeartbeatProcessingLocal::applyFullState(
    const FullState& state, const KXBridgeResourcesCache& old) {
    AppliedState applied;
    auto lights = toDictionary(state.lights);
    auto groups = toDictionary(state.groups);
    std::shared_ptr<const KXLuminaireDictionary> luminaires;
    bool luminairesChanged = false;
    // With multi-light luminaires, each luminaire's light points and its own and its sources'
    // groups are removed from the plain lights and groups.
    if (state.lightSerializer && state.lightSerializer->supportsMultiLightLuminaires()) {
        const KXLightSerializer::LightMap lightMap = toMap(state.lights);
        const KXLightSerializer::GroupMap groupMap = toMap(state.groups);
        auto found =
            state.lightSerializer->extractFactoryLuminairesFromResources(lightMap, groupMap);
        auto keyed = std::make_shared<KXLuminaireDictionary>();
        for (auto& [key, luminaire] : luminairesByIdentifier(
                 found.value_or(std::vector<std::shared_ptr<KXFactoryLuminaire>>()))) {
            (*keyed)[key] = luminaire;
        }
        luminaires = keyed;
        // A cache without luminaires always counts as changed.
        luminairesChanged = !old.luminaires() || !sameDictionary(old.luminaires(), luminaires);
        for (const auto& [key, luminaire] : *keyed) {
            if (!luminaire) continue;
            for (const auto& source :
                 luminaire->lightSources().value_or(KXFactoryLuminaire::LightSources())) {
                if (!source) continue;
                for (const auto& point : source->nonNullLightPoints()) {
                    // `lights` is null when the reply had no lights, hence the guard.
                    if (lights && point->identifier()) lights->erase(*point->identifier());
                }
                if (groups && source->groupID()) groups->erase(*source->groupID());
            }
            if (groups && luminaire->groupID()) groups->erase(*luminaire->groupID());
        }
    }
    auto newLights = constDictionary(lights);
    auto newGroups = constDictionary(groups);
    auto newSensors = constDictionary(toDictionary(state.sensors));
    auto newRules = constDictionary(toDictionary(state.rules));
    auto newSchedules = constDictionary(toDictionary(state.schedules));
    auto newScenes = constDictionary(toDictionary(state.scenes));
    // Luminaire changes are announced as light changes.
    applied.lightsChanged = !sameDictionary(old.lights(), newLights) || luminairesChanged;
    applied.groupsChanged = !sameDictionary(old.groups(), newGroups);
    applied.sensorsChanged = !sameDictionary(old.sensors(), newSensors);
    applied.rulesChanged = !sameDictionary(old.rules(), newRules);
    applied.schedulesChanged = !sameDictionary(old.schedules(), newSchedules);
    applied.scenesChanged = !sameDictionary(old.scenes(), newScenes);

    std::shared_ptr<const KXBridgeConfiguration> configuration = state.configuration;
    // Keeps the previous bridge in the cache when the reply's configuration did not parse.
    if (!configuration) configuration = old.bridgeConfiguration();  // keep the known bridge
    const auto& oldConfiguration = old.bridgeConfiguration();
    applied.configurationChanged =
        state.configuration &&
        !(oldConfiguration && oldConfiguration->isEqual(*state.configuration));

    // A fresh cache, not a copy: a list missing from the reply replaces the cached one with null.
    applied.cache = std::make_shared<KXBridgeResourcesCache>();
    applied.cache->setLights(newLights);
    applied.cache->setGroups(newGroups);
    applied.cache->setSchedules(newSchedules);
    applied.cache->setScenes(newScenes);
    applied.cache->setSensors(newSensors);
    applied.cache->setRules(newRules);
    applied.cache->setLuminaires(luminaires);
    applied.cache->setBridgeConfiguration(configuration);
    return applied;
}

void KXHeartbeatProcessingLocal::adoptConfiguration(
    FullState& state, const KXBridgeResourcesCache& old,
    const std::optional<std::string>& polledAddress) {
    if (!state.configuration) return;
    auto cachedConfig = old.bridgeConfiguration();
    // The name is looked up under the cached configuration's bridge id, not the reply's.
    state.configuration->setUsername(KXLocalAuthenticationStorage::readUsernameForBridgeId(
        cachedConfig ? cachedConfig->bridgeId() : std::nullopt));
    // The reply names the address to use next; only an address literal is taken.
    const auto& address = state.configuration->ipaddress();
    // A missing address, or one that is not a literal such as a host name, is replaced by the
    // address the poll used.
    if (!address || !isAddressLiteral(*address)) state.configuration->setIpaddress(polledAddress);
}

pf::ErrorPtr KXHeartbeatProcessingLocal::writeFullState(
    const FullState& state, const KXBridgeResourcesCache& old,
    const std::function<void(std::string_view)>& post) {
    // `post` is passed in so that the caller decides how notifications are sent. Nothing is posted
    // unless the write succeeds.
    AppliedState applied = applyFullState(state, old);
    pf::ErrorPtr writeError;
    if (!KXBridgeResourcesWriter::writeBridgeResourcesCache(applied.cache, &writeError)) {
        // A refused write without an error still returns a non-null error (code 0), so the caller
        // can tell failure from success.
        if (!writeError) {
            writeError =
                std::make_shared<pf::Error>(std::string(KXErrorDomain), 0, pf::Dictionary{});
        }
        return writeError;
    }
    if (applied.lightsChanged) post(LIGHTS_CACHE_UPDATED_NOTIFICATION);
    if (applied.sensorsChanged) post(SENSOR_CACHE_UPDATED_NOTIFICATION);
    if (applied.rulesChanged) post(RULES_CACHE_UPDATED_NOTIFICATION);
    if (applied.groupsChanged) post(GROUPS_CACHE_UPDATED_NOTIFICATION);
    if (applied.schedulesChanged) post(SCHEDULES_CACHE_UPDATED_NOTIFICATION);
    if (applied.scenesChanged) post(SCENES_CACHE_UPDATED_NOTIFICATION);
    if (applied.configurationChanged) post(BRIDGE_CONFIGURATION_CACHE_UPDATED_NOTIFICATION);
    return nullptr;
}

void KXHeartbeatProcessingLocal::applyFullStateOnMain(const std::shared_ptr<FullPoll>& poll) {
    FullState& state = poll->state;
    // A fatal parse error posts a parse error, reports no connection and leaves the cache alone.
    if (state.fatalError) {
        KX_LOG(kLGLogFlagError, "Parse error occured while parsing full config: %@",
               masked(state.fatalError));
        postParseError(state.fatalError);
        sendNoLocalConnectionNotification();
        return;
    }
    // Partial failures are reported together as one aggregate error, and the poll goes on with
    // whatever did parse.
    if (!state.errors.empty()) {
        pf::Dictionary userInfo{
            {std::string(pf::kLocalizedDescriptionKey),
             "Error parsing full bridge configuration: Not all full configuration resources "
             "could be retrieved because one or more parsing errors occurred"}};
        auto aggregate = KXParseError::errorWithDomainCodeSubErrorsUserInfo(
            std::string(KXErrorDomain), 1, state.errors, std::move(userInfo));
        KX_LOG(kLGLogFlagError, "Parse error occured while parsing full config: %@",
               masked(aggregate));
        postParseError(aggregate);
    }
    post(LOCAL_CONNECTION_NOTIFICATION);
    // Read on the main queue after parsing, so the comparison is made against the cache as it
    // stands now.
    auto old = KXBridgeResourcesReader::readBridgeResourcesCache();
    adoptConfiguration(state, *old, poll->config->ipaddress());
    // With cache updates disabled, nothing is written or announced about the cache, but the
    // success notification still follows.
    if (!disableCacheUpdate_) {
        pf::ErrorPtr writeError =
            writeFullState(state, *old, [this](std::string_view name) { post(name); });
        if (writeError) {
            KX_LOG(kLGLogFlagError, "Error occured while writing new cache: %@",
                   masked(writeError));
        } else if (auto written =
                       KXBridgeResourcesReader::readBridgeResourcesCache()->bridgeConfiguration()) {
            // Later requests use the configuration as written, with its adopted address and user
            // name.
            clipWrapper_.setBridge(written);
        }
    }
    post(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION);
}

// ---- Resource and configuration polls ---------------------------------------------------

void KXHeartbeatProcessingLocal::postNotSupported(const char* log, KXHeartbeatResourceType type) {
    KX_LOG(kLGLogFlagError, "%@", std::string(log));
    // The resource type travels as a 64-bit integer under "type".
    post(HEARTBEAT_MULTI_RESOURCE_NOT_SUPPORTED_NOTIFICATION,
         pf::Dictionary{{"type", static_cast<std::int64_t>(type)}});
}

void KXHeartbeatProcessingLocal::writeResourceCache(
    const std::function<void(KXBridgeResourcesCache&)>& change, std::string_view notification,
    bool changed) {
    // A copy of the live cache with the one field replaced: a refused write leaves memory and
    // disk on the last good cache.
    auto cache = KXBridgeResourcesReader::readBridgeResourcesCache()->copy();
    change(*cache);
    // No whitelist update is sent from the heartbeat: the configuration never changes here.
    const bool configurationChanged = false;
    pf::ErrorPtr writeError;
    if (KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, &writeError)) {
        if (changed) post(notification);
        if (configurationChanged) post(BRIDGE_CONFIGURATION_CACHE_UPDATED_NOTIFICATION);
    } else {
        KX_LOG(kLGLogFlagError, "Error occured while writing new cache: %@", masked(writeError));
    }
    post(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION);
}

// Returns true when the poll has ended. An unauthorized reply posts NO_LOCAL_AUTHENTICATION. Any
// other failure posts a parse error, and then ends the poll with no connection unless the failure
// has sub-errors, which mark a partial parse; in that case it returns false so the caller stores
// what did parse.
bool KXHeartbeatProcessingLocal::endsOnParseFailure(const std::shared_ptr<KXParseError>& failure,
                                                    const std::optional<std::string>& reply,
                                                    const char* what) {
    if (!failure) return false;
    if (isUnauthorizedUserErrorResponse(reply.value_or(""))) {
        KX_LOG(kLGLogFlagError, "Authentication error occured while parsing %@: %@",
               std::string(what), masked(failure));
        post(NO_LOCAL_AUTHENTICATION_NOTIFICATION);
        return true;
    }
    KX_LOG(kLGLogFlagError, "Error occured while parsing %@: %@", std::string(what),
           masked(failure));
    postParseError(failure);
    if (failure->getSubErrors().empty()) {
        sendNoLocalConnectionNotification();
        return true;
    }
    return false;
}

// -- Lights: the plain path, or lights and groups for the luminaires

void KXHeartbeatProcessingLocal::doHeartbeatProcessingForLightResources() {
    startWithBridgeVersion(std::make_shared<LightsPoll>(),
                           "Error occured while fetching inital config: %@");
}

void KXHeartbeatProcessingLocal::withBridgeVersion(const std::shared_ptr<LightsPoll>& poll) {
    const auto& config = poll->config;
    // The version is set before the serializer is fetched, so the serializer matches this bridge.
    versions()->setBridgeVersion(config->swversion(), config->apiversion());
    config->setUsername(KXLocalAuthenticationStorage::readUsernameForBridgeId(config->bridgeId()));
    clipWrapper_.setBridge(config);
    auto lightSerializer = versions()->getLightSerializer();
    // A null serializer passes this check and takes the plain path, where parseLights reports the
    // failure.
    if (lightSerializer && !lightSerializer->canFetchAll()) {
        postNotSupported(
            "Lights: multi resource heartbeat is not supported for this bridge version",
            KXHeartbeatResourceTypeLights);
        return;
    }
    if (lightSerializer && lightSerializer->supportsMultiLightLuminaires()) {
        auto groupSerializer = versions()->getGroupSerializer();
        // A missing group serializer does not stop the luminaire path; the groups then stay
        // unparsed.
        if (!groupSerializer || groupSerializer->canFetchAll()) {
            fetch(poll, &KXCLIPWrapper::getLightsWithCompletionHandler,
                  "Error occured while fetching lights: %@",
                  &KXHeartbeatProcessingLocal::fetchLuminaireGroups);
        } else {
            postNotSupported(
                "Groups: multi resource heartbeat is not supported for this bridge version",
                KXHeartbeatResourceTypeGroups);
        }
        return;
    }
    fetch(poll, &KXCLIPWrapper::getLightsWithCompletionHandler,
          "Error occured while fetching lights: %@", &KXHeartbeatProcessingLocal::parseLights,
          &KXHeartbeatProcessingLocal::applyLights);
}

void KXHeartbeatProcessingLocal::parseLights(LightsPoll& poll) {
    auto serializer = versions()->getLightSerializer();
    // Unreadable JSON or a missing serializer gives a failure that carries the reply without
    // whitelists.
    if (auto json = parseJson(poll.reply); json && serializer) {
        poll.state.lights = serializer->parseLightList(*json, &poll.failure);
    } else {
        poll.failure =
            parseError("Error parsing lights", replyWithoutWhitelist(poll.reply.value_or("")));
    }
}

void KXHeartbeatProcessingLocal::applyLights(const std::shared_ptr<LightsPoll>& poll) {
    if (endsOnParseFailure(poll->failure, poll->reply, "lights")) return;
    sendLocalConnectionOkNotification();
    const auto& lights = poll->state.lights;
    // An empty or missing list writes nothing, so the cached lights stay as they were.
    if (disableCacheUpdate_ || !lights || lights->empty()) {
        post(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION);
        return;
    }
    std::shared_ptr<const KXLightDictionary> newLights = toDictionary(lights);
    auto old = KXBridgeResourcesReader::readBridgeResourcesCache();
    const bool changed = !sameDictionary(old->lights(), newLights);
    writeResourceCache(
        [&](KXBridgeResourcesCache& cache) {
            cache.setLights(newLights);
            // The plain path clears any cached luminaires.
            cache.setLuminaires(nullptr);
        },
        LIGHTS_CACHE_UPDATED_NOTIFICATION, changed);
}

void KXHeartbeatProcessingLocal::fetchLuminaireGroups(const std::shared_ptr<LightsPoll>& poll) {
    // Moved aside because the groups fetch overwrites `reply`.
    poll->lightsReply = std::exchange(poll->reply, std::nullopt);
    fetch(poll, &KXCLIPWrapper::getGroupsWithCompletionHandler,
          "Error occured while fetching groups: %@",
          &KXHeartbeatProcessingLocal::parseLuminaireReplies,
          &KXHeartbeatProcessingLocal::applyLuminairePath);
}

void KXHeartbeatProcessingLocal::parseLuminaireReplies(LightsPoll& poll) {
    auto selection = versions()->currentSelection();
    FullState& state = poll.state;
    state.lightSerializer = serializerOf<KXLightSerializer>(*selection);
    auto groupSerializer = serializerOf<KXGroupSerializer>(*selection);
    auto lightsJson = parseJson(poll.lightsReply);
    if (lightsJson && state.lightSerializer) {
        state.lights = state.lightSerializer->parseLightList(*lightsJson, &poll.lightsFailure);
    } else {
        // Unlike the plain path, this failure carries no reply text.
        poll.lightsFailure = parseError("Error parsing lights", std::nullopt);
    }
    auto groupsJson = parseJson(poll.reply);
    if (groupsJson && groupSerializer) {
        state.groups = groupSerializer->parseGroupList(*groupsJson, &poll.failure);
    } else if (!groupsJson) {
        poll.failure = parseError("Error parsing groups", std::nullopt);
    }
}

void KXHeartbeatProcessingLocal::applyLuminairePath(const std::shared_ptr<LightsPoll>& poll) {
    const FullState& state = poll->state;
    const auto& lightsFailure = poll->lightsFailure;
    const auto& groupsFailure = poll->failure;
    if (lightsFailure || groupsFailure) {
        // Only the lights reply is checked for an authorization error.
        if (isUnauthorizedUserErrorResponse(poll->lightsReply.value_or(""))) {
            KX_LOG(kLGLogFlagError, "Authentication error occured while parsing lights: %@",
                   masked(lightsFailure));
            post(NO_LOCAL_AUTHENTICATION_NOTIFICATION);
            return;
        }
        pf::Array texts;
        // Lists the lights failure first, then the groups failure, skipping whichever is null.
        for (const auto& failure : {lightsFailure, groupsFailure}) {
            if (failure) texts.emplace_back(masked(failure));
        }
        KX_LOG(kLGLogFlagError, "Error occured while parsing lights: %@",
               masked(lightsFailure ? lightsFailure : groupsFailure));
        post(HEARTBEAT_PARSE_ERROR_NOTIFICATION,
             pf::Dictionary{{std::string(pf::kLocalizedDescriptionKey), pf::Value(texts)}});
        // The poll continues only when the lights failure has sub-errors (a partial parse). A
        // groups failure alone ends it.
        if (!lightsFailure || lightsFailure->getSubErrors().empty()) {
            sendNoLocalConnectionNotification();
            return;
        }
    }
    sendLocalConnectionOkNotification();
    if (disableCacheUpdate_ || !state.lights || state.lights->empty()) {
        post(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION);
        return;
    }
    auto lights = toDictionary(state.lights);
    const KXLightSerializer::LightMap lightMap = toMap(state.lights);
    const KXLightSerializer::GroupMap groupMap = toMap(state.groups);
    // Without a light serializer, no luminaires are found and an empty dictionary is stored, not
    // null.
    auto found =
        state.lightSerializer
            ? state.lightSerializer->extractFactoryLuminairesFromResources(lightMap, groupMap)
            : std::nullopt;
    auto luminaires = std::make_shared<KXLuminaireDictionary>();
    for (auto& [key, luminaire] : luminairesByIdentifier(
             found.value_or(std::vector<std::shared_ptr<KXFactoryLuminaire>>()))) {
        (*luminaires)[key] = luminaire;
    }
    auto old = KXBridgeResourcesReader::readBridgeResourcesCache();
    std::shared_ptr<const KXLuminaireDictionary> newLuminaires = luminaires;
    const bool luminairesChanged =
        !old->luminaires() || !sameDictionary(old->luminaires(), newLuminaires);
    // Only light points leave the lights. This path does not write groups, so luminaire groups
    // stay in the cache.
    for (const auto& [key, luminaire] : *luminaires) {
        if (!luminaire) continue;
        for (const auto& point : luminaire->nonNullLightPoints()) {
            if (point->identifier()) lights->erase(*point->identifier());
        }
    }
    std::shared_ptr<const KXLightDictionary> newLights = lights;
    const bool lightsChanged = !sameDictionary(old->lights(), newLights);
    writeResourceCache(
        [&](KXBridgeResourcesCache& cache) {
            cache.setLights(newLights);
            cache.setLuminaires(newLuminaires);
        },
        LIGHTS_CACHE_UPDATED_NOTIFICATION, lightsChanged || luminairesChanged);
}

// -- Groups, scenes, sensors, rules, schedules: one family of list polls

namespace {

// With multi-light luminaires the luminaire and light-source groups live in the luminaires.
void dropMultiLightGroups(std::vector<std::shared_ptr<KXGroup>>& groups) {
    // Groups that are a luminaire or a light source are removed; null entries stay.
    std::erase_if(groups, [](const std::shared_ptr<KXGroup>& group) {
        return group && (group->type() == KXGroupType::Luminaire ||
                         group->type() == KXGroupType::LightSource);
    });
}
// Types other than KXGroup take this no-op, so every row compiles. A vector of KXGroup prefers the
// non-template overload above.
template <typename Resource>
void dropMultiLightGroups(std::vector<std::shared_ptr<Resource>>&) {}

// One member of the resource-poll family.
template <typename SerializerType, typename Resource>
struct ResourceRow {
    using Serializer = SerializerType;
    using List = std::optional<std::vector<std::shared_ptr<Resource>>>;
    using Dictionary = KXResourceDictionary<Resource>;

    KXHeartbeatResourceType type;
    const char* notSupported;
    const char* what;      // "groups", "scenes", ... in parse log lines
    const char* fetchLog;  // "Error occured while fetching groups: %@", ...
    std::string_view notification;
    // The version manager's getter for this kind of serializer.
    std::shared_ptr<Serializer> (KXBridgeVersionManager::*serializer)() const;
    KXCLIPWrapper::Requester (KXCLIPWrapper::*request)(KXCLIPWrapper::CompletionHandler);
    // Adapts the serializer's own list method to one shared signature.
    std::function<List(const Serializer&, const pf::Value&, KXParseErrorSlot)> parse;
    std::shared_ptr<const Dictionary> (KXBridgeResourcesCache::*get)() const;
    void (KXBridgeResourcesCache::*set)(std::shared_ptr<const Dictionary>);
    // Only the groups row sets this.
    bool dropsMultiLightGroups = false;
};

}  // namespace

template <typename Row>
void KXHeartbeatProcessingLocal::resourcePoll(Row row) {
    startWithBridgeVersion(std::make_shared<ResourcePoll<Row>>(std::move(row)),
                           "Error occured while fetching inital config: %@");
}

template <typename Row>
void KXHeartbeatProcessingLocal::withBridgeVersion(const std::shared_ptr<ResourcePoll<Row>>& poll) {
    const auto& config = poll->config;
    const Row& row = poll->row;
    versions()->setBridgeVersion(config->swversion(), config->apiversion());
    // Looked up after setBridgeVersion, so the serializer matches the polled bridge.
    poll->serializer = (*versions().*row.serializer)();
    // The groups row also needs a light serializer, because the decision to drop groups depends on
    // it.
    if (!poll->serializer || !poll->serializer->canFetchAll() ||
        (row.dropsMultiLightGroups && !versions()->getLightSerializer())) {
        postNotSupported(row.notSupported, row.type);
        return;
    }
    config->setUsername(KXLocalAuthenticationStorage::readUsernameForBridgeId(config->bridgeId()));
    clipWrapper_.setBridge(config);
    fetch(poll, row.request, row.fetchLog, &KXHeartbeatProcessingLocal::parseResourceList<Row>,
          &KXHeartbeatProcessingLocal::applyResourceList<Row>);
}

template <typename Row>
void KXHeartbeatProcessingLocal::parseResourceList(ResourcePoll<Row>& poll) {
    const Row& row = poll.row;
    if (auto json = parseJson(poll.reply)) {
        poll.list = row.parse(*poll.serializer, *json, &poll.failure);
    } else {
        poll.failure = parseError(std::string("Error parsing ") + row.what, std::nullopt);
    }
    // Decided on the parsing queue from the selection current at that moment.
    if (row.dropsMultiLightGroups) {
        auto lights = versions()->getLightSerializer();
        poll.dropMultiLightGroups = lights && lights->supportsMultiLightLuminaires();
    }
}

template <typename Row>
void KXHeartbeatProcessingLocal::applyResourceList(const std::shared_ptr<ResourcePoll<Row>>& poll) {
    const Row& row = poll->row;
    if (endsOnParseFailure(poll->failure, poll->reply, row.what)) return;
    sendLocalConnectionOkNotification();
    auto& list = poll->list;
    if (disableCacheUpdate_ || !list || list->empty()) {
        post(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION);
        return;
    }
    // Dropped before the comparison, so the list matches what the cache would hold.
    if (poll->dropMultiLightGroups) dropMultiLightGroups(*list);
    auto old = KXBridgeResourcesReader::readBridgeResourcesCache();
    auto cached = ((*old).*row.get)();
    // Changed if no list is cached, the sizes differ, or a listed resource is missing from the
    // cache or unequal to its cached version. For example, cached {1, 2} against a list of 1 and 3
    // is changed, because 3 is not found.
    bool changed = !cached || cached->size() != list->size();
    for (std::size_t i = 0; !changed && i < list->size(); ++i) {
        const auto& resource = (*list)[i];
        // A null resource, or one without an identifier, counts as not found.
        auto found = resource && resource->identifier() ? cached->find(*resource->identifier())
                                                        : cached->end();
        changed = found == cached->end() || !found->second || !found->second->isEqual(*resource);
    }
    std::shared_ptr<const typename Row::Dictionary> dictionary = toDictionary(list);
    writeResourceCache([&](KXBridgeResourcesCache& cache) { (cache.*row.set)(dictionary); },
                       row.notification, changed);
}

void KXHeartbeatProcessingLocal::doHeartbeatProcessingForGroupResources() {
    // The trailing true makes this the one row that drops multi-light groups.
    resourcePoll(ResourceRow<KXGroupSerializer, KXGroup>{
        KXHeartbeatResourceTypeGroups,
        "Groups: groups resource heartbeat is not supported for this bridge version", "groups",
        "Error occured while fetching groups: %@", GROUPS_CACHE_UPDATED_NOTIFICATION,
        &KXBridgeVersionManager::getGroupSerializer, &KXCLIPWrapper::getGroupsWithCompletionHandler,
        [](const KXGroupSerializer& s, const pf::Value& json, KXParseErrorSlot error) {
            return s.parseGroupList(json, error);
        },
        &KXBridgeResourcesCache::groups, &KXBridgeResourcesCache::setGroups, true});
}

void KXHeartbeatProcessingLocal::doHeartbeatProcessingForSceneResources() {
    resourcePoll(ResourceRow<KXSceneSerializer, KXScene>{
        KXHeartbeatResourceTypeScenes,
        "Scene: scenes resource heartbeat is not supported for this bridge version", "scenes",
        "Error occured while fetching scenes: %@", SCENES_CACHE_UPDATED_NOTIFICATION,
        &KXBridgeVersionManager::getSceneSerializer, &KXCLIPWrapper::getScenesWithCompletionHandler,
        [](const KXSceneSerializer& s, const pf::Value& json, KXParseErrorSlot error) {
            return s.parseSceneList(json, error);
        },
        &KXBridgeResourcesCache::scenes, &KXBridgeResourcesCache::setScenes});
}

void KXHeartbeatProcessingLocal::doHeartbeatProcessingForSensorResources() {
    resourcePoll(ResourceRow<KXSensorSerializer, KXSensor>{
        KXHeartbeatResourceTypeSensors,
        "Sensors: multi resource heartbeat is not supported for this bridge version", "sensors",
        "Error occured while fetching sensors: %@", SENSOR_CACHE_UPDATED_NOTIFICATION,
        &KXBridgeVersionManager::getSensorSerializer,
        &KXCLIPWrapper::getSensorsWithCompletionHandler,
        [](const KXSensorSerializer& s, const pf::Value& json, KXParseErrorSlot error) {
            return s.parseSensorList(json, error);
        },
        &KXBridgeResourcesCache::sensors, &KXBridgeResourcesCache::setSensors});
}

void KXHeartbeatProcessingLocal::doHeartbeatProcessingForRuleResources() {
    resourcePoll(ResourceRow<KXRuleSerializer, KXRule>{
        KXHeartbeatResourceTypeRules,
        "Rules: rule resource heartbeat is not supported for this bridge version", "rules",
        "Error occured while fetching rules: %@", RULES_CACHE_UPDATED_NOTIFICATION,
        &KXBridgeVersionManager::getRuleSerializer, &KXCLIPWrapper::getRulesWithCompletionHandler,
        [](const KXRuleSerializer& s, const pf::Value& json, KXParseErrorSlot error) {
            return s.parseRulesList(json, error);
        },
        &KXBridgeResourcesCache::rules, &KXBridgeResourcesCache::setRules});
}

void KXHeartbeatProcessingLocal::doHeartbeatProcessingForScheduleResources() {
    resourcePoll(ResourceRow<KXScheduleSerializer, KXSchedule>{
        KXHeartbeatResourceTypeSchedules,
        "Schedules: schedules resource heartbeat is not supported for this bridge version",
        "schedules", "Error occured while fetching schedules: %@",
        SCHEDULES_CACHE_UPDATED_NOTIFICATION, &KXBridgeVersionManager::getScheduleSerializer,
        &KXCLIPWrapper::getSchedulesWithCompletionHandler,
        [](const KXScheduleSerializer& s, const pf::Value& json, KXParseErrorSlot error) {
            return s.parseScheduleList(json, error);
        },
        &KXBridgeResourcesCache::schedules, &KXBridgeResourcesCache::setSchedules});
}

// -- Configuration: versioned by the cache, or by the current selection

void KXHeartbeatProcessingLocal::doHeartbeatProcessingForConfigResources() {
    // Reads the cache directly, without the version request that startWithBridgeVersion would
    // make.
    auto cached = KXBridgeResourcesReader::readBridgeResourcesCache()->bridgeConfiguration();
    if (!cached || !cached->ipaddress()) {
        post(NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION);
        return;
    }
    auto poll = std::make_shared<PollContext>();
    poll->config = cached->copy();
    const auto& config = poll->config;
    if (config->bridgeId()) {
        config->setUsername(
            KXLocalAuthenticationStorage::readUsernameForBridgeId(config->bridgeId()));
    }
    // Without a cached software version, the manager's current selection stays as it is.
    if (config->swversion()) {
        versions()->setBridgeVersion(config->swversion(), config->apiversion());
    }
    clipWrapper_.setBridge(config);
    fetch(poll, &KXCLIPWrapper::getConfigWithCompletionHandler,
          "Error occured while fetching config: %@", &KXHeartbeatProcessingLocal::parseConfigReply,
          &KXHeartbeatProcessingLocal::applyConfigReply);
}

void KXHeartbeatProcessingLocal::parseConfigReply(PollContext& poll) {
    auto serializer = versions()->getBridgeConfigSerializer();
    // Runs on the parsing queue. A missing serializer or unreadable JSON gives a generic failure.
    if (auto json = parseJson(poll.reply); json && serializer) {
        poll.parsedConfig = serializer->parseBridgeConfig(*json, &poll.failure);
    } else {
        poll.failure = parseError("Error parsing bridge configuration", std::nullopt);
    }
}

void KXHeartbeatProcessingLocal::applyConfigReply(const std::shared_ptr<PollContext>& poll) {
    if (endsOnParseFailure(poll->failure, poll->reply, "bridge config")) return;
    sendLocalConnectionOkNotification();
    const auto& parsed = poll->parsedConfig;
    // Without a parsed configuration, nothing is written, but the success notification still
    // follows.
    if (disableCacheUpdate_ || !parsed) {
        post(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION);
        return;
    }
    parsed->setUsername(KXLocalAuthenticationStorage::readUsernameForBridgeId(parsed->bridgeId()));
    // The same rule as in adoptConfiguration: only an address literal from the reply is kept.
    if (!parsed->ipaddress() || !isAddressLiteral(*parsed->ipaddress())) {
        parsed->setIpaddress(poll->config->ipaddress());
    }
    auto old = KXBridgeResourcesReader::readBridgeResourcesCache();
    const auto& oldConfig = old->bridgeConfiguration();
    const bool changed = !(oldConfig && oldConfig->isEqual(*parsed));
    // Only the configuration field of a copy is replaced; the rest of the cache stays as it was.
    auto cache = old->copy();
    cache->setBridgeConfiguration(parsed);
    pf::ErrorPtr writeError;
    if (KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, &writeError)) {
        if (changed) post(BRIDGE_CONFIGURATION_CACHE_UPDATED_NOTIFICATION);
        // The wrapper switches to the new configuration only after a successful write.
        clipWrapper_.setBridge(parsed);
    } else {
        KX_LOG(kLGLogFlagError, "Error occured while writing new cache: %@", masked(writeError));
    }
    post(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION);
}
