/*
 * Runs push-link pairing for the bridge named in the resource cache. A start records a deadline
 * timer and posts a whitelist request; each reply is parsed into elements, a user name from a
 * success is stored into the cache and the user name storage, and a "link button not pressed"
 * error schedules one resend a second later while the deadline lies ahead. Every other outcome
 * posts a PUSHLINK notification and stops. requestNumber_ ties each completion to the latest
 * request, so a reply that arrives after a restart is dropped.
 */
#include "sdk/LocalAuthentication/KXLocalAuthentication.h"

#include <chrono>
#include <utility>

#include "logging/KXLogging.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/ProcessInfo.h"
#include "platform/RunLoop.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/LocalAuthentication/KXLocalAuthenticationStorage.h"
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer.h"
#include "sdk/model/KXDevice.h"
#include "sdk/model/KXWhitelistEntry.h"
#include "sdk/model/StringJSON.h"

namespace {

// Wait before asking again after the bridge reports that its link button has not been pressed.
constexpr auto kResendDelay = std::chrono::seconds(1);

}  // namespace

// "error" is checked before "success", so an element carrying both counts as an Error. Example:
// [{"error":{"type":101}}] gives one Error element with errorType 101, while an error without a
// type has no errorType and is therefore never taken for "button not pressed".
std::optional<std::vector<KXLocalAuthentication::ReplyElement>>
KXLocalAuthentication::parseWhitelistReply(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto json = objectFromJSONString(*text);
    if (!json || !json->array()) return std::nullopt;
    std::vector<ReplyElement> elements;
    for (const pf::Value& value : *json->array()) {
        ReplyElement element;
        if (const pf::Value* error = value.find("error")) {
            element.kind = ReplyElement::Kind::Error;
            if (const pf::Value* type = error->find("type"))
                element.errorType = type->integerValue();
        } else if (const pf::Value* success = value.find("success")) {
            element.kind = ReplyElement::Kind::Success;
            if (const pf::Value* username = success->find("username")) {
                element.username = username->stringValue();
            }
        }
        elements.push_back(std::move(element));
    }
    return elements;
}

// The constructor needs the private Passkey, so objects exist only inside a shared_ptr, which the
// weak_from_this calls in the timer and request callbacks rely on.
std::shared_ptr<KXLocalAuthentication> KXLocalAuthentication::create() {
    return std::make_shared<KXLocalAuthentication>(Passkey{});
}

KXLocalAuthentication::KXLocalAuthentication(Passkey)
    : notificationManager_(KXNotificationManager::defaultManager()) {}

// Invalidates both timers so that neither fires after destruction; their callbacks only hold weak
// pointers.
KXLocalAuthentication::~KXLocalAuthentication() {
    if (resendTimer_) resendTimer_->invalidate();
    if (timeoutTimer_) timeoutTimer_->invalidate();
}

std::shared_ptr<KXCLIPWrapper> KXLocalAuthentication::clipWrapper() {
    if (!clipWrapper_) clipWrapper_ = std::make_shared<KXCLIPWrapper>();
    return clipWrapper_;
}

// Falls back to the process name when the key is missing or its value is not text.
std::string KXLocalAuthentication::getApplicationName() {
    pf::Value info = pf::Bundle::mainBundle()->localizedInfoDictionary();
    if (const pf::Value* name = info.find("CFBundleDisplayName")) {
        if (auto text = name->stringValue()) return *text;
    }
    return pf::ProcessInfo::processInfo().processName();
}

std::shared_ptr<KXBridgeConfigurationSerializer>
KXLocalAuthentication::getBridgeConfigSerializer() {
    return KXBridgeVersionManager::sharedInstance()->getBridgeConfigSerializer();
}

std::shared_ptr<const KXBridgeResourcesCache> KXLocalAuthentication::bridgeResourcesFromCache() {
    return KXBridgeResourcesReader::readBridgeResourcesCache();
}

void KXLocalAuthentication::localAuthentication() {
    cancelLocalAuthentication();
    // The request a restart cancelled is no longer this pairing's: its late cancellation
    // error must neither be reported nor stop the new pairing.
    ++requestNumber_;
    currentHttpRequester_.reset();

    // A configuration without an IP address counts the same as no configuration: nothing is sent
    // and isRunning_ stays false.
    auto configuration = bridgeResourcesFromCache()->bridgeConfiguration();
    if (!configuration || !configuration->ipaddress()) {
        post(PUSHLINK_NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION);
        return;
    }
    isRunning_ = true;
    std::weak_ptr<KXLocalAuthentication> weak = weak_from_this();
    // Created but not scheduled: only its fire date is read, as the deadline, by deadlineAhead and
    // by the progress calculation.
    timeoutTimer_ =
        pf::Timer::create(std::chrono::seconds(pushlinkTimeout_), false, [weak](pf::Timer&) {
            if (auto self = weak.lock()) self->timerDone();
        });
    sendAuthenticationRequest();
}

// Does not advance requestNumber_, so a request cancelled here still reaches
// handleAuthenticationResponse with its cancellation error. currentHttpRequester_ is kept, not
// cleared.
void KXLocalAuthentication::stopLocalAuthentication() {
    if (auto resend = std::exchange(resendTimer_, nullptr)) resend->invalidate();
    isRunning_ = false;
    if (auto timer = std::exchange(timeoutTimer_, nullptr)) timer->invalidate();
    if (currentHttpRequester_) currentHttpRequester_->cancelRequest();
}

void KXLocalAuthentication::timerDone() {
    KX_LOG(kLGLogFlagInfo, "Pushlink timeout reached");
    timeoutTimer_.reset();
    stopLocalAuthentication();
}

void KXLocalAuthentication::sendAuthenticationRequest() {
    // A resend that fires after the pairing has stopped sends nothing.
    if (!isRunning_) return;
    // This call is the resend the timer was waiting for, so the handle is dropped.
    resendTimer_.reset();
    auto client = clipWrapper();
    client->setBridge(bridgeResourcesFromCache()->bridgeConfiguration());

    KXWhitelistEntry entry;
    entry.setAppName(getApplicationName());
    entry.setDeviceName(KXDevice::getDeviceName());
    // With no serializer or no packet the request is still sent, only without a body.
    std::optional<pf::Value> body;
    if (auto serializer = getBridgeConfigSerializer()) {
        if (auto packet = serializer->createWhitelistEntryPacket(entry)) body = pf::Value(*packet);
    }

    // Each request gets a new number; its completion is ignored once a later request or a restart
    // has advanced the counter.
    const std::uint64_t number = ++requestNumber_;
    std::weak_ptr<KXLocalAuthentication> weak = weak_from_this();
    auto requester = client->postWhitelistEntryWithBody(
        body, [weak, number](std::optional<std::string> text, pf::ErrorPtr error) {
            auto self = weak.lock();
            if (!self || number != self->requestNumber_) return;
            self->handleAuthenticationResponse(text, error);
        });
    // A refusal before sending has already completed (and stopped the pairing).
    if (number == requestNumber_) currentHttpRequester_ = std::move(requester);
}

void KXLocalAuthentication::handleAuthenticationResponse(const std::optional<std::string>& text,
                                                         const pf::ErrorPtr& error) {
    if (error) {
        post(PUSHLINK_NO_LOCAL_CONNECTION_NOTIFICATION);
        stopLocalAuthentication();
        return;
    }
    auto elements = parseWhitelistReply(text);
    if (!elements) {
        KX_LOG(kLGLogFlagError,
               "The response object is not of the type NSArray - This should never happen...");
        post(PUSHLINK_LOCAL_AUTHENTICATION_FAILED_NOTIFICATION);
        stopLocalAuthentication();
        return;
    }
    if (elements->empty()) {
        KX_LOG(kLGLogFlagError, "Response array is empty");
        post(PUSHLINK_LOCAL_AUTHENTICATION_FAILED_NOTIFICATION);
        stopLocalAuthentication();
        return;
    }
    // Every element posts its own notification, so a multi-element reply can post several. A
    // resend for "button not pressed" returns at once, skipping the elements after it and the
    // final stop.
    for (const ReplyElement& element : *elements) {
        switch (element.kind) {
            case ReplyElement::Kind::Neither:
                KX_LOG(kLGLogFlagError, "Success dictionary is nil - This should never happen...");
                post(PUSHLINK_LOCAL_AUTHENTICATION_FAILED_NOTIFICATION);
                break;
            case ReplyElement::Kind::Success:
                // A success without a user name gives nothing to store: storing none would
                // remove the user name the SDK has while reporting a pairing.
                if (element.username && storeUsername(*element.username)) {
                    post(PUSHLINK_LOCAL_AUTHENTICATION_SUCCESS_NOTIFICATION);
                } else {
                    KX_LOG(kLGLogFlagError, "Bridge configuration was not saved");
                    post(PUSHLINK_LOCAL_AUTHENTICATION_FAILED_NOTIFICATION);
                }
                break;
            case ReplyElement::Kind::Error:
                // Any other error type, or 101 once the deadline has passed, ends the pairing as
                // failed. deadlineAhead also guarantees that timeoutTimer_ is non-null for the
                // next lines.
                if (element.errorType == kLinkButtonNotPressed && deadlineAhead()) {
                    KX_LOG(kLGLogFlagError, "Button was not pressed, trying again");
                    const double secondsLeft =
                        std::chrono::duration<double>(timeoutTimer_->fireDate() -
                                                      pf::Clock::current()->now())
                            .count();
                    // The share per second is single precision, the rest double, as the
                    // progress has always been reported.
                    const float perSecond = 100.0f / static_cast<float>(pushlinkTimeout_);
                    // Example: a 30 s pairing gives 3.3333333 per second; with 12 s left the
                    // progress is 100 − 40 = 60 percent.
                    const auto progress =
                        static_cast<float>(100.0 - static_cast<double>(perSecond) * secondsLeft);
                    post(PUSHLINK_BUTTON_NOT_PRESSED_NOTIFICATION,
                         pf::Dictionary{{"progressPercentage", pf::Value(progress)}});
                    // Only one resend may be pending, so an earlier one is withdrawn before it is
                    // replaced.
                    if (resendTimer_) resendTimer_->invalidate();
                    std::weak_ptr<KXLocalAuthentication> weak = weak_from_this();
                    resendTimer_ = pf::Timer::scheduledTimer(
                        pf::RunLoop::main(), kResendDelay, false, [weak](pf::Timer&) {
                            if (auto self = weak.lock()) self->sendAuthenticationRequest();
                        });
                    // Returning skips the stop below, so the pairing stays running until the
                    // resend fires.
                    return;
                }
                KX_LOG(kLGLogFlagError, "Pushlink timeout was reached");
                post(PUSHLINK_LOCAL_AUTHENTICATION_FAILED_NOTIFICATION);
                break;
        }
    }
    // Reached after a failure or a stored user name: the pairing ends either way.
    stopLocalAuthentication();
}

bool KXLocalAuthentication::storeUsername(const std::string& username) {
    auto cache = bridgeResourcesFromCache();
    auto cached = cache->bridgeConfiguration();
    // Without a configuration the user name would belong to no bridge.
    if (!cached) return false;
    // Cached values are shared and const, so the configuration is copied before it is changed.
    auto configuration = std::make_shared<KXBridgeConfiguration>(*cached);
    configuration->setUsername(username);
    // The storage write happens before the cache write and is not undone if the cache write fails.
    KXLocalAuthenticationStorage::writeUsername(username, configuration->bridgeId());
    auto changed = cache->copy();
    changed->setBridgeConfiguration(std::move(configuration));
    return KXBridgeResourcesWriter::writeBridgeResourcesCache(changed, nullptr);
}

bool KXLocalAuthentication::deadlineAhead() const {
    // False when there is no deadline, when it has been invalidated, or when it is not strictly
    // later than now.
    return timeoutTimer_ && timeoutTimer_->isValid() &&
           timeoutTimer_->fireDate() > pf::Clock::current()->now();
}

void KXLocalAuthentication::post(std::string_view notification,
                                 std::optional<pf::Dictionary> userInfo) {
    // Passes this object as the sender, so observers can tell which pairing posted.
    notificationManager_->sendNotification(notification, this, std::move(userInfo));
}
