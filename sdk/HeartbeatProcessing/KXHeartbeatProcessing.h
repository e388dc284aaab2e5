#pragma once

// What the heartbeat controller drives its polls through. A poll's outcome is told only by
// the result notifications its processing object posts last on the main queue, with the
// processing object as sender.

class KXHeartbeatProcessing {
public:
    virtual ~KXHeartbeatProcessing() = default;

    // Starts one poll of the whole bridge state.
    virtual void doHeartbeatProcessingForAllResources() = 0;
    // Cancels the HTTP exchange of the poll in flight, if any.
    virtual void cancelHeartbeatProcessing() = 0;
    // While true a poll still reports connection state but leaves the resource cache alone
    // and posts no cache-updated notification.
    virtual bool disableCacheUpdate() const = 0;
    virtual void setDisableCacheUpdate(bool disableCacheUpdate) = 0;

    // The sender a processing object's notifications carry: the address of the whole object,
    // whichever base it is seen through.
    static const void* senderOf(const KXHeartbeatProcessing* processing) {
        return processing ? dynamic_cast<const void*>(processing) : nullptr;
    }
};
