#pragma once

// The portal heartbeat: fetches the bridge's full state through the cloud portal, parses it on
// the background global queue with the serializers of the bridge's version, replaces the
// resource cache and posts what happened. A heartbeat that gets a reply ends with
// "PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION" or a failure notification, posted
// last on the main queue with this object as sender; a cancelled one posts nothing. Call on
// the main queue.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"
#include "sdk/HeartbeatProcessing/KXHeartbeatProcessing.h"
#include "sdk/HeartbeatProcessing/KXHeartbeatProcessingLocal.h"
#include "sdk/Http/KXHttpRequester.h"
#include "sdk/PortalWrapper/KXPortalWrapper.h"

class KXNotificationManager;

class KXHeartbeatProcessingPortal
    : public KXHeartbeatProcessing,
      public std::enable_shared_from_this<KXHeartbeatProcessingPortal> {
    struct Passkey {};

public:
    // A processing object posting through the given manager (the process-wide one when null).
    static std::shared_ptr<KXHeartbeatProcessingPortal> create(
        std::shared_ptr<KXNotificationManager> notificationManager = nullptr);
    KXHeartbeatProcessingPortal(Passkey,
                                std::shared_ptr<KXNotificationManager> notificationManager);
    KXHeartbeatProcessingPortal(const KXHeartbeatProcessingPortal&) = delete;
    KXHeartbeatProcessingPortal& operator=(const KXHeartbeatProcessingPortal&) = delete;

    // Starts one heartbeat; returns at once.
    void doHeartbeatProcessingForAllResources() override;
    // Cancels the request of the heartbeat in flight; that heartbeat then posts nothing.
    void cancelHeartbeatProcessing() override;
    bool disableCacheUpdate() const override { return disableCacheUpdate_; }
    void setDisableCacheUpdate(bool disableCacheUpdate) override {
        disableCacheUpdate_ = disableCacheUpdate;
    }

    // The wrapper, made on first use and kept.
    std::shared_ptr<KXPortalWrapper> portalWrapper();
    // Sets the wrapper's access token from storage and its bridge id from the cache.
    void configurePortalWrapper(KXPortalWrapper& wrapper);
    // The request of the last heartbeat, kept after it completed.
    const std::shared_ptr<KXHttpRequester>& activeHttpRequester() const {
        return activeHttpRequester_;
    }

    // Posts the failure a request error stands for (none for a cancel, 26) and logs it.
    void checkErrorAndSendNotificationOnError(const pf::Error& error);

private:
    void post(std::string_view name, std::optional<pf::Dictionary> userInfo = std::nullopt);
    void postParseError(const pf::ErrorPtr& error);
    void sendNoPortalConnectionNotification();
    std::string requestId() const;
    void handleReply(std::optional<std::string> text);
    void applyOnMain(KXHeartbeatProcessingLocal::FullState state);

    std::shared_ptr<KXNotificationManager> notificationManager_;
    std::shared_ptr<KXPortalWrapper> portalWrapper_;        // main queue
    std::shared_ptr<KXHttpRequester> activeHttpRequester_;  // main queue
    bool disableCacheUpdate_ = false;                       // main queue
    // Bumped by every start and cancel: a heartbeat whose number is stale posts nothing.
    std::uint64_t generation_ = 0;  // main queue
};
