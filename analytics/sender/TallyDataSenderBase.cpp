/*
 * Keeps the set of running uploads and decides when stored blocks are retransmitted.
 * registerNewTask and unregisterTask track the uploads. A successful unregistration or a
 * network-reachable notification calls performRetransmitNotSentBlocks, which the background flag
 * can veto. When the last upload ends, the subclass hook didCompleteAllTasks runs.
 */
#include "analytics/sender/TallyDataSenderBase.h"

#include <algorithm>

#include "analytics/support/TallyNetworkUtil.h"
#include "analytics/support/TallyUtil.h"

namespace {
// Shared by every sender in the process, as the static accessors read and write it.
std::atomic<bool> gInBackground{false};
}  // namespace

TallyDataSenderBase::TallyDataSenderBase(std::shared_ptr<pf::DispatchQueue> queue)
    : queue_(queue) {}

TallyDataSenderBase::~TallyDataSenderBase() {
    // The observer is removed first so that no notification reaches a sender being destroyed; the
    // uploads are cancelled afterwards.
    networkObserver_.reset();
    cancelTasks();
}

void TallyDataSenderBase::initialize(std::weak_ptr<TallyDataSenderBase> self) {
    self_ = self;
    networkObserver_ = pf::NotificationCenter::defaultCenter().addObserver(
        kTallyNetworkStatusChangedNotification, nullptr, [self](const pf::Notification&) {
            if (auto sender = self.lock()) sender->networkStatusChanged();
        });
}

void TallyDataSenderBase::onQueue(std::function<void()> block) const {
    if (auto queue = queue_.lock()) {
        queue->async(std::move(block));
    } else {
        // With the queue gone the block runs at once on the calling thread, which may be the main
        // run loop.
        block();
    }
}

void TallyDataSenderBase::registerNewTask(std::shared_ptr<TallyHttpAsyncTask> task) {
    if (!task) return;
    startBackgroundTaskTrackingIfNeeded();
    runningTasks_.push_back(std::move(task));
}

void TallyDataSenderBase::unregisterTask(const std::shared_ptr<TallyHttpAsyncTask>& task,
                                         bool completedSuccessfuly) {
    if (!task) return;
    std::erase(runningTasks_, task);
    // Retransmitting before the empty check lets newly started uploads keep the list non-empty, so
    // didCompleteAllTasks runs only when nothing is in flight.
    if (completedSuccessfuly) performRetransmitNotSentBlocks();
    if (runningTasks_.empty()) {
        didCompleteAllTasks();
        stopBackgroundTasksTracking();
    }
}

void TallyDataSenderBase::cancelTasks() {
    for (const auto& task : runningTasks_) task->cancelTask();
    // Clears the list without unregistering, so didCompleteAllTasks does not run for cancelled
    // uploads.
    runningTasks_.clear();
}

void TallyDataSenderBase::networkStatusChanged() {
    const bool reachable = TallyNetworkUtil::isNetworkReachable();
    TallyUtil::logf(2, "TallySession: networkStatusChanged to %@ reachable",
                    reachable ? "" : "not");
    if (!reachable) return;
    auto queue = queue_.lock();
    if (!queue) return;
    // The notification may arrive on any thread, so the retransmission is posted to the SDK queue;
    // an unreachable network triggers nothing.
    queue->async([weak = self_] {
        if (auto self = weak.lock()) self->performRetransmitNotSentBlocks();
    });
}

void TallyDataSenderBase::performRetransmitNotSentBlocks() {
    if (applicationInBackground()) {
        TallyUtil::log(2, "Tally: application is in background, skipping sending data.");
        return;
    }
    retransmitNotSentBlocks();
}

void TallyDataSenderBase::setApplicationInBackground(bool inBackground) {
    gInBackground = inBackground;
}

bool TallyDataSenderBase::applicationInBackground() { return gInBackground; }
