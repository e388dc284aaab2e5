/*
 * Runs two polling loops for the bridge, one local and one portal, each made of a scheduler, a
 * processing object built by a factory, and a flag for whether the first full poll has reported
 * back. A start builds the processing object if none exists and runs one full poll at once. The
 * first result notification from that object starts the side's scheduler. Later results report
 * success or failure to the scheduler, and the scheduler's tasks call back into the fire
 * operations to poll again. A stop halts the scheduler and drops the processing object, so any
 * result that arrives late is ignored. Instances must come from create, because registration needs
 * shared_from_this.
 */
#include "sdk/Heartbeat/KXHeartbeat.h"

#include <cmath>
#include <string>
#include <utility>

#include "logging/KXLogging.h"
#include "platform/NotificationCenter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/HeartbeatProcessing/KXHeartbeatProcessingPortal.h"

namespace {

using Fire = void (KXHeartbeat::*)();

// The fire operation of each local resource type, by type.
constexpr Fire kLocalFire[] = {
    &KXHeartbeat::allResourcesHeartbeatFiredLocal,
    &KXHeartbeat::lightResourcesHeartbeatFiredLocal,
    &KXHeartbeat::groupResourcesHeartbeatFiredLocal,
    &KXHeartbeat::sceneResourcesHeartbeatFiredLocal,
    &KXHeartbeat::sensorResourcesHeartbeatFiredLocal,
    &KXHeartbeat::ruleResourcesHeartbeatFiredLocal,
    &KXHeartbeat::configResourcesHeartbeatFiredLocal,
    &KXHeartbeat::scheduleResourcesHeartbeatFiredLocal,
};

// The single task identifier of the portal scheduler; setting and reading the interval must both
// use it to reach the same task.
constexpr const char* kPortalTask = "ALL";

}  // namespace

// Registration calls shared_from_this, which cannot work inside the constructor, so it runs only
// after make_shared has finished. Passkey is private, so outside code has no way to call the
// constructor directly.
std::shared_ptr<KXHeartbeat> KXHeartbeat::create(ProcessingFactories factories) {
    auto heartbeat = std::make_shared<KXHeartbeat>(Passkey{}, std::move(factories));
    heartbeat->registerForResults();
    return heartbeat;
}

KXHeartbeat::KXHeartbeat(Passkey, ProcessingFactories factories)
    : factories_(std::move(factories)),
      localScheduler_(KXScheduler::create()),
      portalScheduler_(KXScheduler::create()) {
    // Filling empty factories here lets the start methods call factories_.local() and
    // factories_.portal() without checking for empty functions.
    if (!factories_.local) factories_.local = [] { return KXHeartbeatProcessingLocal::create(); };
    if (!factories_.portal)
        factories_.portal = [] { return KXHeartbeatProcessingPortal::create(); };
    localScheduler_->setType("local");
    portalScheduler_->setType("portal");
}

KXHeartbeat::~KXHeartbeat() {
    // Removes every registration made by registerForResults, which are keyed by this object.
    KXNotificationManager::defaultManager()->deregisterObjectForAllNotifications(this);
    // A pending timer holds its scheduler, not this object; stop both so nothing fires on.
    localScheduler_->stopSchedule();
    portalScheduler_->stopSchedule();
}

void KXHeartbeat::registerForResults() {
    auto manager = KXNotificationManager::defaultManager();
    auto self = shared_from_this();
    // Maps eleven notification names to their handlers. Five portal failure kinds share one
    // handler, and so do three local failure kinds. A name left out of this table would never move
    // its side's scheduler forward.
    const std::pair<std::string_view, void (KXHeartbeat::*)(const pf::Notification&)> table[] = {
        {NO_PORTAL_CONNECTION_NOTIFICATION,
         &KXHeartbeat::portalHeartbeatProcessingTaskFinishedWithNoConnection},
        {PORTAL_TOKEN_BRIDGE_MISMATCH_NOTIFICATION,
         &KXHeartbeat::portalHeartbeatProcessingTaskFinishedWithNoConnection},
        {PORTAL_AUTHENTICATION_FAILED_NOTIFICATION,
         &KXHeartbeat::portalHeartbeatProcessingTaskFinishedWithNoConnection},
        {NO_PORTAL_TOKEN_KNOWN_NOTIFICATION,
         &KXHeartbeat::portalHeartbeatProcessingTaskFinishedWithNoConnection},
        {NO_PORTAL_BRIDGE_KNOWN_NOTIFICATION,
         &KXHeartbeat::portalHeartbeatProcessingTaskFinishedWithNoConnection},
        {PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION,
         &KXHeartbeat::portalHeartbeatProcessingTaskFinished},
        {HEARTBEAT_MULTI_RESOURCE_NOT_SUPPORTED_NOTIFICATION,
         &KXHeartbeat::localHeartbeatProcessingTaskFinishedWithHeartbeatNotSupported},
        {LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION,
         &KXHeartbeat::localHeartbeatProcessingTaskFinished},
        {NO_LOCAL_CONNECTION_NOTIFICATION,
         &KXHeartbeat::localHeartbeatProcessingTaskFinishedWithNoConnection},
        {NO_LOCAL_AUTHENTICATION_NOTIFICATION,
         &KXHeartbeat::localHeartbeatProcessingTaskFinishedWithNoConnection},
        {NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION,
         &KXHeartbeat::localHeartbeatProcessingTaskFinishedWithNoConnection},
    };
    for (const auto& [name, handler] : table) manager->registerObject(self, handler, name);
}

// ---- Local side -------------------------------------------------------------------------

void KXHeartbeat::setLocalHeartbeatInterval(float seconds, KXHeartbeatResourceType resourceType) {
    // Clamps the value: 0.1 becomes 0.25 and 500 becomes 300.
    if (seconds < kMinimumLocalInterval) {
        seconds = kMinimumLocalInterval;
    } else if (seconds > kMaximumLocalInterval) {
        seconds = kMaximumLocalInterval;
    }
    auto identifier = KXHeartbeatTaskIdentifier(resourceType);
    // An unknown type has no identifier. Returning here also keeps the kLocalFire lookup below
    // within its eight entries, whose order must match the type values.
    if (!identifier) return;
    localScheduler_->addTaskWithId(std::string(*identifier), seconds, shared_from_this(),
                                   kLocalFire[resourceType]);
}

float KXHeartbeat::getLocalHeartbeatIntervalForResourceType(
    KXHeartbeatResourceType resourceType) const {
    auto identifier = KXHeartbeatTaskIdentifier(resourceType);
    // Returns 0.0 for a type that has no identifier.
    return identifier ? localScheduler_->getIntervalForTaskWithId(std::string(*identifier)) : 0.0F;
}

void KXHeartbeat::removeLocalHeartbeatForResourceType(KXHeartbeatResourceType resourceType) {
    if (auto identifier = KXHeartbeatTaskIdentifier(resourceType)) {
        localScheduler_->removeTaskWithId(std::string(*identifier));
    }
}

void KXHeartbeat::disableCacheUpdateLocalHeartbeat(bool disable) {
    // When the side is stopped there is no processing object, so the call has no effect.
    if (kxHeartbeatProcessingLocal_) kxHeartbeatProcessingLocal_->setDisableCacheUpdate(disable);
}

void KXHeartbeat::startLocalHeartbeat() {
    localHeartbeatIsRunning_ = true;
    // This is computed before any object is built, so a start after a stop never counts as in
    // flight. It is true only when an existing object has not yet reported its first result.
    const bool firstPollInFlight = kxHeartbeatProcessingLocal_ && !initialLocalFullConfigProcessed_;
    if (!kxHeartbeatProcessingLocal_) kxHeartbeatProcessingLocal_ = factories_.local();
    // A second first poll would bring a second result, which would run a task early.
    if (localScheduler_->scheduleIsRunning() || firstPollInFlight) return;
    // Adds the default ALL task at 10 seconds only when no task exists, so intervals set before
    // the start are kept.
    if (localScheduler_->numberOfTasksScheduled() == 0) {
        setLocalHeartbeatInterval(kDefaultLocalInterval, KXHeartbeatResourceTypeAll);
    }
    // Cleared before the poll so that the result this poll produces is handled as the first one,
    // which starts the scheduler.
    initialLocalFullConfigProcessed_ = false;
    // Held for the call: a result posted at once may stop the side.
    auto processing = kxHeartbeatProcessingLocal_;
    processing->doHeartbeatProcessingForAllResources();
}

void KXHeartbeat::stopLocalHeartbeat() {
    // Clearing the pointer here makes fromLocal reject later results from the cancelled object.
    // The scheduler's tasks stay in place for the next start.
    localScheduler_->stopSchedule();
    if (auto processing = std::exchange(kxHeartbeatProcessingLocal_, nullptr)) {
        processing->cancelHeartbeatProcessing();
    }
    localHeartbeatIsRunning_ = false;
}

void KXHeartbeat::fireLocal(KXHeartbeatResourceType type) {
    // The local copy keeps the object alive even if a result posted during the poll stops the
    // side. When no poll operation exists for the type, nothing happens.
    auto processing = kxHeartbeatProcessingLocal_;
    if (!processing) return;
    if (auto poll = KXHeartbeatProcessingLocal::pollOperation(type)) ((*processing).*poll)();
}

// Each of the following wrappers binds one resource type for the scheduler, which stores a method
// pointer taken from kLocalFire.
void KXHeartbeat::allResourcesHeartbeatFiredLocal() { fireLocal(KXHeartbeatResourceTypeAll); }
void KXHeartbeat::lightResourcesHeartbeatFiredLocal() { fireLocal(KXHeartbeatResourceTypeLights); }
void KXHeartbeat::groupResourcesHeartbeatFiredLocal() { fireLocal(KXHeartbeatResourceTypeGroups); }
void KXHeartbeat::sceneResourcesHeartbeatFiredLocal() { fireLocal(KXHeartbeatResourceTypeScenes); }
void KXHeartbeat::sensorResourcesHeartbeatFiredLocal() {
    fireLocal(KXHeartbeatResourceTypeSensors);
}
void KXHeartbeat::ruleResourcesHeartbeatFiredLocal() { fireLocal(KXHeartbeatResourceTypeRules); }
void KXHeartbeat::configResourcesHeartbeatFiredLocal() { fireLocal(KXHeartbeatResourceTypeConfig); }
void KXHeartbeat::scheduleResourcesHeartbeatFiredLocal() {
    fireLocal(KXHeartbeatResourceTypeSchedules);
}

bool KXHeartbeat::fromLocal(const pf::Notification& notification) const {
    // A late result of a poll cancelled by a stop comes from a dropped processing object.
    return kxHeartbeatProcessingLocal_ &&
           notification.object ==
               KXHeartbeatProcessing::senderOf(kxHeartbeatProcessingLocal_.get());
}

void KXHeartbeat::localHeartbeatProcessingTaskFinished(const pf::Notification& notification) {
    if (!fromLocal(notification)) return;
    // A first result that succeeds and one with no connection both start the schedule, so a bridge
    // that cannot be reached at start is still polled on later timeslots.
    if (!initialLocalFullConfigProcessed_) {
        initialLocalFullConfigProcessed_ = true;
        localScheduler_->startSchedule();
    } else {
        localScheduler_->setTaskExecutedSuccessfully();
    }
}

void KXHeartbeat::localHeartbeatProcessingTaskFinishedWithNoConnection(
    const pf::Notification& notification) {
    if (!fromLocal(notification)) return;
    if (!initialLocalFullConfigProcessed_) {
        initialLocalFullConfigProcessed_ = true;
        localScheduler_->startSchedule();
    } else {
        // A later failure is reported with the same flags as the portal side's no-connection case.
        localScheduler_->setTaskExecutionFailed(false, true);
    }
}

void KXHeartbeat::localHeartbeatProcessingTaskFinishedWithHeartbeatNotSupported(
    const pf::Notification& notification) {
    if (!fromLocal(notification)) return;
    // Uses the other flag combination from the no-connection case. If the scheduler then holds no
    // tasks, the whole side stops and its processing object is dropped.
    localScheduler_->setTaskExecutionFailed(true, false);
    if (localScheduler_->numberOfTasksScheduled() == 0) stopLocalHeartbeat();
}

// ---- Portal side ------------------------------------------------------------------------

void KXHeartbeat::setPortalHeartbeatInterval(std::int64_t seconds) {
    // Clamps the value: 10 becomes 30 and 1000 becomes 300. The scheduler takes its intervals as
    // float.
    if (seconds < kMinimumPortalInterval) {
        seconds = kMinimumPortalInterval;
    } else if (seconds > kMaximumPortalInterval) {
        seconds = kMaximumPortalInterval;
    }
    portalScheduler_->addTaskWithId(kPortalTask, static_cast<float>(seconds), shared_from_this(),
                                    &KXHeartbeat::allResourcesHeartbeatFiredPortal);
}

std::int64_t KXHeartbeat::portalHeartbeatInterval() const {
    // Truncates toward zero, so a stored 30.0 reads back as 30.
    return static_cast<std::int64_t>(
        std::trunc(portalScheduler_->getIntervalForTaskWithId(kPortalTask)));
}

void KXHeartbeat::disableCacheUpdatePortalHeartbeat(bool disable) {
    if (kxHeartbeatProcessingPortal_) kxHeartbeatProcessingPortal_->setDisableCacheUpdate(disable);
}

void KXHeartbeat::startPortalHeartbeat() {
    portalHeartbeatIsRunning_ = true;
    // Follows the same rule as the local side: an existing object with no first result means a
    // poll is already out.
    const bool firstPollInFlight =
        kxHeartbeatProcessingPortal_ && !initialPortalFullConfigProcessed_;
    if (!kxHeartbeatProcessingPortal_) kxHeartbeatProcessingPortal_ = factories_.portal();
    KX_LOG(kLGLogFlagInfo, "Start portal heartbeat");
    if (portalScheduler_->scheduleIsRunning() || firstPollInFlight) {
        KX_LOG(kLGLogFlagInfo, "Scheduler already running, so do not perform heartbeat directly");
        return;
    }
    KX_LOG(kLGLogFlagInfo, "Start scheduler and perform heartbeat directly");
    if (portalScheduler_->numberOfTasksScheduled() == 0) {
        // Adds the default 30 second task only when the portal scheduler holds no task.
        setPortalHeartbeatInterval(kDefaultPortalInterval);
    }
    // Cleared so that the result of the poll below starts the portal scheduler.
    initialPortalFullConfigProcessed_ = false;
    // Holds the object for the duration of the call, in case a result posted during it stops the
    // side.
    auto processing = kxHeartbeatProcessingPortal_;
    processing->doHeartbeatProcessingForAllResources();
}

void KXHeartbeat::stopPortalHeartbeat() {
    KX_LOG(kLGLogFlagInfo, "Stop portal heartbeat");
    KX_LOG(kLGLogFlagInfo, "Stop portal scheduler");
    portalScheduler_->stopSchedule();
    // Drops the object before cancelling it, so any result it still posts fails fromPortal.
    if (auto processing = std::exchange(kxHeartbeatProcessingPortal_, nullptr)) {
        KX_LOG(kLGLogFlagInfo, "Cancel portal heartbeat");
        processing->cancelHeartbeatProcessing();
    }
    portalHeartbeatIsRunning_ = false;
}

void KXHeartbeat::allResourcesHeartbeatFiredPortal() {
    // The portal side has only the one ALL task, so each fire runs a full poll. When the side is
    // stopped, it does nothing.
    if (auto processing = kxHeartbeatProcessingPortal_) {
        processing->doHeartbeatProcessingForAllResources();
    }
}

bool KXHeartbeat::fromPortal(const pf::Notification& notification) const {
    // Returns false whenever the portal side has no processing object.
    return kxHeartbeatProcessingPortal_ &&
           notification.object ==
               KXHeartbeatProcessing::senderOf(kxHeartbeatProcessingPortal_.get());
}

void KXHeartbeat::portalHeartbeatProcessingTaskFinished(const pf::Notification& notification) {
    if (!fromPortal(notification)) return;
    // The first result after a start begins the timeslots. Later results only tell the scheduler
    // how the last task went.
    if (!initialPortalFullConfigProcessed_) {
        initialPortalFullConfigProcessed_ = true;
        KX_LOG(kLGLogFlagInfo, "Start schedule on task finished");
        portalScheduler_->startSchedule();
    } else {
        portalScheduler_->setTaskExecutedSuccessfully();
    }
}

void KXHeartbeat::portalHeartbeatProcessingTaskFinishedWithNoConnection(
    const pf::Notification& notification) {
    if (!fromPortal(notification)) return;
    // The five portal failure notifications all arrive here, so any of them on the first poll
    // still starts the schedule.
    if (!initialPortalFullConfigProcessed_) {
        initialPortalFullConfigProcessed_ = true;
        KX_LOG(kLGLogFlagInfo, "Start schedule on task finished with no connection");
        portalScheduler_->startSchedule();
    } else {
        portalScheduler_->setTaskExecutionFailed(false, true);
    }
}
