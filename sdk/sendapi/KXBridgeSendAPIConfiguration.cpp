// KXBridgeSendAPI: the bridge configuration, whitelist removal, software update, migration
// and time zones.

#include <utility>

#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer.h"
#include "sdk/ResourceSerializers/KXTimeZoneSerializer.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/StringJSON.h"
#include "sdk/sendapi/KXBridgeSendAPI.h"
#include "sdk/sendapi/KXSendAPISupport.h"

namespace {

using kx_sendapi::bodyOf;
using kx_sendapi::endsWith;
using kx_sendapi::firstKey;
using kx_sendapi::sdkError;

// Message carried by the InvalidInput error when a configuration read parses but has no software
// update status; the status-read test compares it verbatim, so rewording it breaks that case.
constexpr const char* kNoUpdateStatus = "Returned config did not contain update status";

// The cached configuration with the fields the bridge confirmed copied from the sent one:
// the first ending a success key has decides.
void patchConfiguration(KXBridgeConfiguration& cached, const KXBridgeConfiguration& sent,
                        const pf::Array& successes) {
    // Each success entry patches at most one field, chosen by the first suffix in the chain below
    // that its first key ends with. The value copied always comes from `sent`, not from the reply.
    // For example, "/config/zigbeechannel" copies sent.channel(). Fields with no matching entry
    // keep their cached value, and a repeated key just copies the same value again.
    for (const pf::Value& success : successes) {
        // Entries for which no key can be taken are skipped rather than treated as errors.
        auto key = firstKey(success);
        if (!key) continue;
        // The order of the tests matters only where one suffix ends another. "proxyaddress" does
        // not end with "ipaddress", so the two never clash.
        if (endsWith(*key, "name")) {
            cached.setName(sent.name());
        } else if (endsWith(*key, "ipaddress")) {
            cached.setIpaddress(sent.ipaddress());
        } else if (endsWith(*key, "proxyaddress")) {
            cached.setProxyAddress(sent.proxyAddress());
        } else if (endsWith(*key, "proxyport")) {
            cached.setProxyPort(sent.proxyPort());
        } else if (endsWith(*key, "netmask")) {
            cached.setNetmask(sent.netmask());
        } else if (endsWith(*key, "gateway")) {
            cached.setGateway(sent.gateway());
        } else if (endsWith(*key, "dhcp")) {
            cached.setDhcp(sent.dhcp());
        } else if (endsWith(*key, "portalservices")) {
            cached.setPortalServices(sent.portalServices());
        } else if (endsWith(*key, "UTC")) {
            cached.setTime(sent.time());
        } else if (endsWith(*key, "timezone")) {
            cached.setTimeZone(sent.timeZone());
        } else if (endsWith(*key, "zigbeechannel")) {
            cached.setChannel(sent.channel());
        }
    }
}

// A copy of the cached configuration to change (every field kept), or null without one.
std::shared_ptr<KXBridgeConfiguration> configurationToChange(const KXBridgeResourcesCache& cache) {
    // Copies the cached configuration so the object already held by the cache is never changed in
    // place. The caller edits the copy and stores it with setBridgeConfiguration.
    auto cached = cache.bridgeConfiguration();
    return cached ? std::make_shared<KXBridgeConfiguration>(*cached) : nullptr;
}

}  // namespace

KXBridgeSendAPI::Handle KXBridgeSendAPI::updateConfigurationWithConfiguration(
    const KXBridgeConfiguration& configuration, CompletionHandler completionHandler) {
    // Two gates run before any request. A missing serializer or one that cannot update gives
    // NotSupportedByBridge. A configuration the serializer rejects for this bridge version gives
    // RejectedBySerializer. Either way the handler is refused and nothing is sent.
    auto serializer = getConfigSerializer();
    if (!serializer || !serializer->canUpdate())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    if (!serializer->validateAPIWithBridgeConfiguraton(configuration))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    // The configuration is copied into shared ownership so the patch lambda still has it when the
    // reply arrives, after the caller's reference may be gone.
    auto sent = std::make_shared<const KXBridgeConfiguration>(configuration);
    auto patch = [sent](KXBridgeResourcesCache& cache, const pf::Array& successes) {
        // Without a cached configuration nothing is written, so a confirmed update cannot create
        // one.
        auto changed = configurationToChange(cache);
        if (!changed) return;
        patchConfiguration(*changed, *sent, successes);
        cache.setBridgeConfiguration(std::move(changed));
    };
    // The notification name and the patch go to updateCompletion. The operations test expects the
    // notification to be posted before the completion handler when cache updates are on.
    return wrap(clipWrapper()->putConfigWithBody(
        bodyOf(serializer->updateBridgeConfigPacket(configuration)),
        updateCompletion(BRIDGE_CONFIGURATION_CACHE_UPDATED_NOTIFICATION, std::move(patch),
                         std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::removeWhitelistEntryWithUsername(
    const std::optional<std::string>& username, CompletionHandler completionHandler) {
    // No serializer gate applies here: the username is handed straight to the request, and the
    // refusal test relies on this call going out even with only fake serializers installed.
    return wrap(clipWrapper()->deleteWhitelistEntryWithUsername(
        username, plainCompletion(std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::softwareUpdateStart(CompletionHandler completionHandler) {
    // Uses the same capability gate as the configuration update, but there is no validation step
    // and no cache patch.
    auto serializer = getConfigSerializer();
    if (!serializer || !serializer->canUpdate())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    return wrap(clipWrapper()->putConfigWithBody(bodyOf(serializer->startSoftwareUpdatePacket()),
                                                 plainCompletion(std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::softwareUpdateRemoveNotify(
    CompletionHandler completionHandler) {
    auto serializer = getConfigSerializer();
    if (!serializer || !serializer->canUpdate())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    return wrap(
        clipWrapper()->putConfigWithBody(bodyOf(serializer->removeSoftwareUpdateNotifyPacket()),
                                         plainCompletion(std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::setCheckForSoftwareUpdatesWithCompletionHandler(
    CompletionHandler completionHandler) {
    auto serializer = getConfigSerializer();
    // This gate is a separate capability from canUpdate, so a version that can update the
    // configuration may still refuse this call.
    if (!serializer || !serializer->supportsCheckForSoftwareUpdates())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    auto change = [](KXBridgeResourcesCache& cache) {
        auto changed = configurationToChange(cache);
        // A configuration without a software update status is left untouched, even when the bridge
        // confirms.
        if (!changed || !changed->softwareUpdate()) return;
        // The status is copied before the flag is set, so the status object shared with the cached
        // configuration stays unchanged.
        auto status = changed->softwareUpdate()->copy();
        status->setCheckForUpdate(KXNumber(true));
        changed->setSoftwareUpdate(std::move(status));
        cache.setBridgeConfiguration(std::move(changed));
    };
    // The bridge must have confirmed the check before the cache says it runs.
    return wrap(clipWrapper()->putConfigWithBody(
        bodyOf(serializer->checkForSoftwareUpdatesPacket()),
        removalCompletion(BRIDGE_CONFIGURATION_CACHE_UPDATED_NOTIFICATION, std::move(change),
                          std::move(completionHandler), ChangeNeeds::NoErrorAndASuccess)));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::getSoftwareUpdateStatus(
    SoftwareUpdateStatusCompletionHandler completionHandler) {
    auto serializer = getConfigSerializer();
    // A refusal calls the handler at once with a null status and one error, if a handler was
    // given, and returns a null handle.
    if (!serializer || !serializer->canRead()) {
        if (completionHandler)
            completionHandler(nullptr, std::vector{sdkError(KXErrorCode::NotSupportedByBridge)});
        return nullptr;
    }
    // The serializer is captured so it stays alive until the reply arrives.
    auto read = [serializer, handler = std::move(completionHandler)](
                    std::optional<std::string> text, pf::ErrorPtr error) {
        // With no handler the reply is ignored without being parsed.
        if (!handler) return;
        // A transport error is passed on alone and nothing is parsed.
        if (error) return handler(nullptr, std::vector<pf::ErrorPtr>{std::move(error)});
        Errors errors;
        Successes successes;
        (void)parseResponse(text, errors, successes);  // the configuration is an object
        if (errors) return handler(nullptr, std::move(errors));
        // When there is no text, an empty value goes to the parser, which then fails.
        std::optional<pf::Value> json = text ? objectFromJSONString(*text) : std::nullopt;
        std::shared_ptr<KXParseError> parseError;
        auto configuration = serializer->parseBridgeConfig(json.value_or(pf::Value()), &parseError);
        if (!configuration) {
            pf::ErrorPtr reported = parseError;
            // When the parser fails without reporting why, an error built from the raw text is
            // reported instead, so the handler always gets exactly one error.
            if (!reported) reported = kx_sendapi::malformedReplyError(text);
            return handler(nullptr, std::vector<pf::ErrorPtr>{std::move(reported)});
        }
        // A configuration that parses but lacks a status is reported as invalid input rather than
        // as a parse failure.
        if (!configuration->softwareUpdate()) {
            return handler(nullptr,
                           std::vector{sdkError(KXErrorCode::InvalidInput, kNoUpdateStatus)});
        }
        handler(configuration->softwareUpdate(), std::nullopt);
    };
    return wrap(clipWrapper()->getConfigWithCompletionHandler(std::move(read)));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::startMigration(CompletionHandler completionHandler) {
    auto serializer = getConfigSerializer();
    if (!serializer || !serializer->supportsBackup())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    return wrap(clipWrapper()->putConfigWithBody(bodyOf(serializer->startMigrationPacket()),
                                                 plainCompletion(std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::getTimeZonesWithCompletionHandler(
    TimeZonesCompletionHandler completionHandler) {
    auto serializer = getTimeZoneSerializer();
    // Only the presence of a time zone serializer is checked; there is no capability test as there
    // is for the configuration calls.
    if (!serializer) {
        if (completionHandler) {
            completionHandler(std::nullopt,
                              std::vector{sdkError(KXErrorCode::NotSupportedByBridge)});
        }
        return nullptr;
    }
    auto read = [serializer, handler = std::move(completionHandler)](
                    std::optional<std::string> text, pf::ErrorPtr error) {
        if (!handler) return;
        if (error) return handler(std::nullopt, std::vector<pf::ErrorPtr>{std::move(error)});
        std::optional<pf::Value> json = text ? objectFromJSONString(*text) : std::nullopt;
        std::shared_ptr<KXParseError> parseError;
        // Whatever the parser returns goes to the handler together with any parse error, so the
        // list and the error are not exclusive. Errors stays empty unless the parser reported one.
        auto list = serializer->parseTimeZoneList(json.value_or(pf::Value()), &parseError);
        Errors errors;
        if (parseError) errors = std::vector<pf::ErrorPtr>{std::move(parseError)};
        handler(std::move(list), std::move(errors));
    };
    return wrap(clipWrapper()->getTimeZonesWithCompletionHandler(std::move(read)));
}
