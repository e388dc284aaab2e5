// KXBridgeSendAPI: the new-device search (lights and sensors share one search state).

#include <chrono>
#include <utility>

#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/ResourceSerializers/KXLightSerializer.h"
#include "sdk/ResourceSerializers/KXSensorSerializer.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/StringJSON.h"
#include "sdk/sendapi/KXBridgeSendAPI.h"
#include "sdk/sendapi/KXSendAPISupport.h"

namespace {

using kx_sendapi::bodyOf;
using kx_sendapi::sdkError;

// The timer waits kSearchPollInterval while searchSeconds_ grows by kSearchPollSeconds per wait,
// so the two are kept equal for the counter to track the seconds spent polling.
constexpr auto kSearchPollInterval = std::chrono::seconds(2);
constexpr std::int32_t kSearchPollSeconds = 2;

using ParseCompletion =
    std::function<void(std::optional<pf::Dictionary> devices, std::optional<pf::Value> lastScan,
                       std::shared_ptr<KXParseError> error)>;

// The serializer that reads a search's new-devices resource.
struct NewDevicesReader {
    // readerFor sets at most one of these two, and either may come back null from the version
    // manager.
    std::shared_ptr<KXLightSerializer> lights;
    std::shared_ptr<KXSensorSerializer> sensors;

    // False when the bridge version offers no serializer for the kind; callers take that as
    // unsupported.
    explicit operator bool() const { return lights || sensors; }
    // With neither serializer set, done is never called and the caller's result keeps its
    // defaults.
    void parse(const pf::Value& json, const ParseCompletion& done) const {
        if (lights) {
            lights->parseNewFoundLightsList(json, done);
        } else if (sensors) {
            sensors->parseNewFoundSensorsList(json, done);
        }
    }
};

// Picks the serializer for the kind from the shared version manager and leaves the other field
// null.
NewDevicesReader readerFor(KXBridgeSendAPI::SearchKind kind) {
    auto manager = KXBridgeVersionManager::sharedInstance();
    if (kind == KXBridgeSendAPI::SearchKind::Lights) {
        return {.lights = manager->getLightSerializer(), .sensors = nullptr};
    }
    return {.lights = nullptr, .sensors = manager->getSensorSerializer()};
}

// The errors of a reply: the request's own error, else the reply's error entries.
KXBridgeSendAPI::Errors replyErrors(const std::optional<std::string>& text,
                                    const pf::ErrorPtr& error) {
    KXBridgeSendAPI::Errors errors;
    // A transport error short-circuits: the text is not parsed and the error is returned as a
    // one-element list.
    if (error) return std::vector<pf::ErrorPtr>{error};
    KXBridgeSendAPI::Successes successes;
    (void)KXBridgeSendAPI::parseResponse(text, errors, successes);
    return errors;
}

KXBridgeSendAPI::NewFoundReply readReply(const NewDevicesReader& reader,
                                         const std::optional<std::string>& text,
                                         const pf::ErrorPtr& error) {
    KXBridgeSendAPI::NewFoundReply reply;
    reply.errors = replyErrors(text, error);  // the scan state itself is an object
    // Errors end the read before parsing, leaving devices, lastScan and parseError unset.
    if (reply.errors) return reply;
    // Missing or unparseable text becomes an empty value, so the serializer still runs and decides
    // what that means.
    std::optional<pf::Value> json = text ? objectFromJSONString(*text) : std::nullopt;
    // The completion writes into the local reply by reference, so it must be called before parse
    // returns.
    reader.parse(json.value_or(pf::Value()),
                 [&](std::optional<pf::Dictionary> devices, std::optional<pf::Value> lastScan,
                     std::shared_ptr<KXParseError> parseError) {
                     if (parseError) {
                         reply.parseError = std::move(parseError);
                         return;
                     }
                     reply.devices = std::move(devices);
                     // lastScan is reduced to its string form, which the poll compares against
                     // "active".
                     if (lastScan) reply.lastScan = lastScan->stringValue();
                 });
    return reply;
}

}  // namespace

// Does not check that the bridge supports the kind; with no serializer only the errors part of the
// reply can be filled.
KXBridgeSendAPI::NewFoundReply KXBridgeSendAPI::readNewFoundReply(
    SearchKind kind, const std::optional<std::string>& text, const pf::ErrorPtr& error) {
    return readReply(readerFor(kind), text, error);
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::searchForNewLightsWithDelegate(
    std::weak_ptr<KXSearchForNewDevicesDelegate> delegate) {
    return startSearch(SearchKind::Lights, std::nullopt, std::move(delegate));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::searchForNewLightsWithSerials(
    const std::vector<std::string>& serials,
    std::weak_ptr<KXSearchForNewDevicesDelegate> delegate) {
    return startSearch(SearchKind::Lights, serials, std::move(delegate));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::searchForNewSensorsWithDelegate(
    std::weak_ptr<KXSearchForNewDevicesDelegate> delegate) {
    return startSearch(SearchKind::Sensors, std::nullopt, std::move(delegate));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::searchForNewSensorsWithSerials(
    const std::vector<std::string>& serials,
    std::weak_ptr<KXSearchForNewDevicesDelegate> delegate) {
    return startSearch(SearchKind::Sensors, serials, std::move(delegate));
}

// Searches share one state (delegate, generation, elapsed seconds, poll timer, status request), so
// starting one ends any other. The flow is a POST to start the scan, an immediate poll of the
// new-devices resource, then timed polls until the scan stops or the time budget runs out.
KXBridgeSendAPI::Handle KXBridgeSendAPI::startSearch(
    SearchKind kind, const std::optional<std::vector<std::string>>& serials,
    std::weak_ptr<KXSearchForNewDevicesDelegate> delegate) {
    if (auto replaced = searchDelegate_.lock()) {
        // Ended before it is told, so that a delegate starting another search from the
        // call starts it on a clean state.
        cancelSearch();
        replaced->qoraDeviceSearchFinished();
    }
    resetSearchPolling();  // withdraws whatever a search whose delegate went away left
    searchDelegate_ = std::move(delegate);
    // Read after the reset, so this number names the new search; any later reset bumps it and
    // strands this search's replies.
    const std::uint64_t generation = searchGeneration_;

    std::optional<pf::Value> body;
    bool supported = false;
    if (kind == SearchKind::Lights) {
        auto serializer = getLightSerializer();
        // A light search by serials also needs canCreate, while a plain light search only needs a
        // serializer.
        supported = serializer && (!serials || serializer->canCreate());
        if (supported && serials) {
            body = bodyOf(serializer->getLightSearchWithSerialsPacket(
                pf::Array(serials->begin(), serials->end())));
        }
    } else {
        auto serializer = getSensorSerializer();
        // Sensors need only a serializer, with or without serials.
        supported = serializer != nullptr;
        if (supported && serials) {
            body = bodyOf(serializer->getSensorsSearchWithSerialsPacket(
                pf::Array(serials->begin(), serials->end())));
        }
    }
    if (!supported) {
        // Locked before the reset, which clears searchDelegate_ and would otherwise lose the
        // delegate to tell.
        auto told = searchDelegate_.lock();
        resetSearchPolling();
        if (told) told->qoraDeviceSearchFailed({sdkError(KXErrorCode::NotSupportedByBridge)});
        // No request is sent, so the caller gets no handle.
        return nullptr;
    }

    auto started = [self = shared_from_this(), generation, kind](std::optional<std::string> text,
                                                                 pf::ErrorPtr error) {
        if (generation != self->searchGeneration_) return;  // that search has ended
        auto delegate = self->searchDelegate_.lock();
        // A delegate that went away ends the search silently.
        if (!delegate) return self->resetSearchPolling();
        if (auto errors = replyErrors(text, error)) {
            // Reset before telling, so the delegate can start a new search from
            // qoraDeviceSearchFailed.
            self->resetSearchPolling();
            return delegate->qoraDeviceSearchFailed(*errors);
        }
        delegate->qoraDeviceSearchStarted();
        if (generation != self->searchGeneration_) return;  // ended from the call
        // The first poll is sent at once; only later polls wait on the timer.
        self->checkSearchStatus(kind);
    };
    auto client = clipWrapper();
    std::shared_ptr<KXHttpRequester> requester;
    // Sensors always go through the body POST, with an unset body when there are no serials, while
    // lights pick the call by whether serials were given.
    if (kind == SearchKind::Sensors) {
        requester = client->postSensorWithBody(body, std::move(started));
    } else if (serials) {
        requester = client->postLightWithDeviceIds(body, std::move(started));
    } else {
        requester = client->postLightWithCompletionHandler(std::move(started));
    }
    return wrap(std::move(requester));
}

void KXBridgeSendAPI::checkSearchStatusForLightSearch() { checkSearchStatus(SearchKind::Lights); }

void KXBridgeSendAPI::checkSearchStatusForSensorSearch() { checkSearchStatus(SearchKind::Sensors); }

void KXBridgeSendAPI::checkSearchStatus(SearchKind kind) {
    const bool lights = kind == SearchKind::Lights;
    NewDevicesReader reader = readerFor(kind);
    // A bridge without a serializer ends the search as finished, not failed.
    if (!reader) return finishSearch();

    // Captured so a reply arriving after a reset or a new search is ignored.
    const std::uint64_t generation = searchGeneration_;
    auto polled = [self = shared_from_this(), generation, kind, reader](
                      std::optional<std::string> text, pf::ErrorPtr error) {
        if (generation != self->searchGeneration_) return;  // that search has ended
        if (!self->searchDelegate_.lock()) return self->resetSearchPolling();
        NewFoundReply reply = readReply(reader, text, error);
        // An unanswered poll is tried again, as an active scan is polled on.
        if (reply.errors || reply.lastScan == "active") return self->continueSearch(kind);
        self->finishSearch();
    };
    auto client = clipWrapper();
    auto requester = lights ? client->getLightsNewWithCompletionHandler(std::move(polled))
                            : client->getSensorsNewWithCompletionHandler(std::move(polled));
    // A refusal before sending has already completed, and may have moved the search on.
    if (generation == searchGeneration_) searchStatusRequest_ = wrap(std::move(requester));
}

void KXBridgeSendAPI::continueSearch(SearchKind kind) {
    // For example, if searchTimerMax() were 40, searchSeconds_ rises 0, 2, …, 40 over twenty timed
    // polls, and the next call finishes instead.
    if (static_cast<double>(searchSeconds_) >= searchTimerMax()) return finishSearch();
    // Counted before scheduling, so searchSeconds_ covers the wait that is about to start.
    searchSeconds_ += kSearchPollSeconds;
    // Weak, so a pending timer does not keep the object alive, unlike the request callbacks that
    // hold shared_from_this.
    std::weak_ptr<KXBridgeSendAPI> weak = weak_from_this();
    const std::uint64_t generation = searchGeneration_;
    searchPollTimer_ = pf::Timer::scheduledTimer(
        pf::RunLoop::main(), kSearchPollInterval, false, [weak, generation, kind](pf::Timer&) {
            auto self = weak.lock();
            if (!self || generation != self->searchGeneration_) return;
            // The fired timer is dropped so a later reset has nothing left to invalidate.
            self->searchPollTimer_.reset();
            self->checkSearchStatus(kind);
        });
}

void KXBridgeSendAPI::finishSearch() {
    // Locked before the reset clears it; told after the reset so the delegate may start a new
    // search from the call.
    auto delegate = searchDelegate_.lock();
    resetSearchPolling();
    if (delegate) delegate->qoraDeviceSearchFinished();
}

void KXBridgeSendAPI::cancelSearch() {
    // Only the in-flight poll is cancelled; the start request is not tracked here and its reply is
    // dropped by the generation check.
    if (auto request = std::exchange(searchStatusRequest_, nullptr)) request->cancel();
    resetSearchPolling();
}

// Clears the delegate too, so callers that still need to notify it must lock it first.
void KXBridgeSendAPI::resetSearchPolling() {
    searchSeconds_ = 0;
    searchDelegate_.reset();
    searchStatusRequest_.reset();
    // Polls scheduled and replies still to come belong to the search that ends here.
    ++searchGeneration_;
    // Invalidating the timer backs up the generation check, which already makes a late tick do
    // nothing.
    if (auto timer = std::exchange(searchPollTimer_, nullptr)) timer->invalidate();
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::getNewFoundLights(
    NewFoundCompletionHandler completionHandler) {
    return getNewFound(SearchKind::Lights, std::move(completionHandler));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::getNewFoundSensors(
    NewFoundCompletionHandler completionHandler) {
    return getNewFound(SearchKind::Sensors, std::move(completionHandler));
}

// A one-off read of the new-devices resource; it leaves the shared search state alone.
KXBridgeSendAPI::Handle KXBridgeSendAPI::getNewFound(SearchKind kind,
                                                     NewFoundCompletionHandler completionHandler) {
    const bool lights = kind == SearchKind::Lights;
    NewDevicesReader reader = readerFor(kind);
    if (!reader) {
        // Unsupported kinds are reported to the handler before returning, with no request sent.
        if (completionHandler) {
            completionHandler(std::nullopt, std::nullopt,
                              std::vector{sdkError(KXErrorCode::NotSupportedByBridge)});
        }
        return nullptr;
    }
    auto read = [reader, handler = std::move(completionHandler)](std::optional<std::string> text,
                                                                 pf::ErrorPtr error) {
        // Without a handler the request is still sent, but its reply is ignored.
        if (!handler) return;
        NewFoundReply reply = readReply(reader, text, error);
        // Reply errors win over a parse error, which is passed on as a one-element list.
        if (reply.errors) return handler(std::nullopt, std::nullopt, std::move(reply.errors));
        if (reply.parseError) {
            return handler(std::nullopt, std::nullopt,
                           std::vector<pf::ErrorPtr>{std::move(reply.parseError)});
        }
        // Either devices or lastScan may still be unset here if the serializer left them empty.
        handler(std::move(reply.devices), std::move(reply.lastScan), std::nullopt);
    };
    auto client = clipWrapper();
    return wrap(lights ? client->getLightsNewWithCompletionHandler(std::move(read))
                       : client->getSensorsNewWithCompletionHandler(std::move(read)));
}
