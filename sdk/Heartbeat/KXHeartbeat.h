#pragma once

// Keeps the SDK's picture of the bridge fresh: a local and a portal timeslot scheduler whose
// tasks start polls on the current processing object of their side, advanced by those
// objects' result notifications. Owned by the SDK entry object, which stops both sides before
// releasing it. Main thread only: calls, timers and the result notifications.
//
// Example:
//   auto heartbeat = KXHeartbeat::create();
//   heartbeat->setLocalHeartbeatInterval(5.0F, KXHeartbeatResourceTypeAll);
//   heartbeat->startLocalHeartbeat();

#include <cstdint>
#include <functional>
#include <memory>

#include "sdk/Heartbeat/KXScheduler.h"
#include "sdk/HeartbeatProcessing/KXHeartbeatProcessing.h"
#include "sdk/HeartbeatProcessing/KXHeartbeatProcessingLocal.h"
#include "sdk/HeartbeatProcessing/KXHeartbeatResourceType.h"

namespace pf {
struct Notification;
}

class KXHeartbeat : public std::enable_shared_from_this<KXHeartbeat> {
    struct Passkey {};

public:
    // How a start makes the processing object of a side; empty members make the real ones.
    struct ProcessingFactories {
        std::function<std::shared_ptr<KXHeartbeatProcessingLocal>()> local;
        std::function<std::shared_ptr<KXHeartbeatProcessing>()> portal;
    };

    static constexpr float kMinimumLocalInterval = 0.25F;
    static constexpr float kMaximumLocalInterval = 300.0F;
    static constexpr float kDefaultLocalInterval = 10.0F;
    static constexpr std::int64_t kMinimumPortalInterval = 30;
    static constexpr std::int64_t kMaximumPortalInterval = 300;
    static constexpr std::int64_t kDefaultPortalInterval = 30;

    // Creates both schedulers (neither started) and observes the eleven result notifications.
    static std::shared_ptr<KXHeartbeat> create(ProcessingFactories factories = {});
    KXHeartbeat(Passkey, ProcessingFactories factories);
    KXHeartbeat(const KXHeartbeat&) = delete;
    KXHeartbeat& operator=(const KXHeartbeat&) = delete;
    // Ends the observations, so a late result of a cancelled poll reaches nobody.
    ~KXHeartbeat();

    // Local side. A start runs one full poll at once (unless the scheduler already runs) and
    // the scheduler starts with that poll's result; a stop cancels the poll in flight and
    // keeps the tasks for the next start.
    void startLocalHeartbeat();
    void stopLocalHeartbeat();
    bool localHeartbeatRunning() const { return localHeartbeatIsRunning_; }
    // Clamps to 0.25 ... 300 seconds; a type outside 0 ... 7 is ignored.
    void setLocalHeartbeatInterval(float seconds, KXHeartbeatResourceType resourceType);
    // Whole timeslots in seconds (0.3 reads back 0.25); 0 for an unknown or unset type.
    float getLocalHeartbeatIntervalForResourceType(KXHeartbeatResourceType resourceType) const;
    void removeLocalHeartbeatForResourceType(KXHeartbeatResourceType resourceType);
    // Reaches only the current processing object; nothing is kept for a later start.
    void disableCacheUpdateLocalHeartbeat(bool disable);

    // Portal side, likewise, with one task "ALL".
    void startPortalHeartbeat();
    void stopPortalHeartbeat();
    bool portalHeartbeatRunning() const { return portalHeartbeatIsRunning_; }
    // Clamps to 30 ... 300 seconds.
    void setPortalHeartbeatInterval(std::int64_t seconds);
    // Whole seconds; 0 without a task.
    std::int64_t portalHeartbeatInterval() const;
    void disableCacheUpdatePortalHeartbeat(bool disable);

    // Fire operations of the scheduler tasks; each polls through the current processing
    // object of its side and does nothing when the side is stopped.
    void allResourcesHeartbeatFiredLocal();
    void lightResourcesHeartbeatFiredLocal();
    void groupResourcesHeartbeatFiredLocal();
    void sceneResourcesHeartbeatFiredLocal();
    void sensorResourcesHeartbeatFiredLocal();
    void ruleResourcesHeartbeatFiredLocal();
    void configResourcesHeartbeatFiredLocal();
    void scheduleResourcesHeartbeatFiredLocal();
    void allResourcesHeartbeatFiredPortal();

    // Result handlers; each acts only on a result whose sender is the current processing
    // object of its side.
    void localHeartbeatProcessingTaskFinished(const pf::Notification& notification);
    void localHeartbeatProcessingTaskFinishedWithNoConnection(const pf::Notification& notification);
    void localHeartbeatProcessingTaskFinishedWithHeartbeatNotSupported(
        const pf::Notification& notification);
    void portalHeartbeatProcessingTaskFinished(const pf::Notification& notification);
    void portalHeartbeatProcessingTaskFinishedWithNoConnection(
        const pf::Notification& notification);

    const std::shared_ptr<KXScheduler>& localScheduler() const { return localScheduler_; }
    const std::shared_ptr<KXScheduler>& portalScheduler() const { return portalScheduler_; }
    const std::shared_ptr<KXHeartbeatProcessingLocal>& kxHeartbeatProcessingLocal() const {
        return kxHeartbeatProcessingLocal_;
    }
    const std::shared_ptr<KXHeartbeatProcessing>& kxHeartbeatProcessingPortal() const {
        return kxHeartbeatProcessingPortal_;
    }
    bool initialLocalFullConfigProcessed() const { return initialLocalFullConfigProcessed_; }
    bool initialPortalFullConfigProcessed() const { return initialPortalFullConfigProcessed_; }

private:
    void registerForResults();
    void fireLocal(KXHeartbeatResourceType type);
    bool fromLocal(const pf::Notification& notification) const;
    bool fromPortal(const pf::Notification& notification) const;

    ProcessingFactories factories_;
    // All below: main thread only.
    std::shared_ptr<KXScheduler> localScheduler_;
    std::shared_ptr<KXScheduler> portalScheduler_;
    std::shared_ptr<KXHeartbeatProcessingLocal> kxHeartbeatProcessingLocal_;
    std::shared_ptr<KXHeartbeatProcessing> kxHeartbeatProcessingPortal_;
    bool localHeartbeatIsRunning_ = false;
    bool portalHeartbeatIsRunning_ = false;
    bool initialLocalFullConfigProcessed_ = false;
    bool initialPortalFullConfigProcessed_ = false;
};
