#pragma once

// The generic part of the analytics data sender: the uploads in flight (at most 9), the
// reaction to network-status changes and the retransmission trigger. A Linux process is not
// suspended in the background, so no background task is held. Runs on the SDK queue; the
// network notification may arrive on any thread and posts its work to the queue.

#include <atomic>
#include <memory>
#include <vector>

#include "analytics/sender/TallyHttpAsyncTask.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"

class TallyDataSenderBase {
public:
    static constexpr std::size_t kMaxRunningTasks = 9;
    static constexpr std::uint64_t kInvalidBackgroundTask = 0;

    TallyDataSenderBase(const TallyDataSenderBase&) = delete;
    TallyDataSenderBase& operator=(const TallyDataSenderBase&) = delete;
    virtual ~TallyDataSenderBase();

    const std::vector<std::shared_ptr<TallyHttpAsyncTask>>& runningTasks() const {
        return runningTasks_;
    }
    std::uint64_t backgroundTask() const { return backgroundTask_; }
    std::shared_ptr<pf::DispatchQueue> queue() const { return queue_.lock(); }

    // True while fewer than 9 uploads run.
    bool hasOngoingTasksWindow() const { return runningTasks_.size() < kMaxRunningTasks; }
    void registerNewTask(std::shared_ptr<TallyHttpAsyncTask> task);
    void unregisterTask(const std::shared_ptr<TallyHttpAsyncTask>& task, bool completedSuccessfuly);
    void cancelTasks();
    void startBackgroundTaskTrackingIfNeeded() {}
    void stopBackgroundTasksTracking() {}
    void networkStatusChanged();
    // Retransmits unless the application is in the background.
    void performRetransmitNotSentBlocks();

    virtual void retransmitNotSentBlocks() = 0;
    virtual void didCompleteAllTasks() = 0;

    // Whether the application runs in the background (the public interface keeps it).
    static void setApplicationInBackground(bool inBackground);
    static bool applicationInBackground();

protected:
    // Remembers the SDK queue; start() must follow once the object is owned by a shared_ptr.
    explicit TallyDataSenderBase(std::shared_ptr<pf::DispatchQueue> queue);
    // Observes the network-status notification.
    void initialize(std::weak_ptr<TallyDataSenderBase> self);
    // Runs the block on the SDK queue (at once without one).
    void onQueue(std::function<void()> block) const;

private:
    std::weak_ptr<pf::DispatchQueue> queue_;
    std::weak_ptr<TallyDataSenderBase> self_;                        // set once by initialize
    std::vector<std::shared_ptr<TallyHttpAsyncTask>> runningTasks_;  // SDK queue only
    std::uint64_t backgroundTask_ = kInvalidBackgroundTask;
    pf::NotificationCenter::ObserverToken networkObserver_;
};
