/*
 * Keeps one process-wide heart-beater behind gMutex. The first createAndStartInstance builds it
 * and schedules a repeating timer on the calling thread's run loop. The timer's static callback
 * posts kTallyHeartBeatNotification on every tick, and releasing the last shared pointer
 * invalidates the timer.
 */
#include "analytics/TallyHeartBeater.h"

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

namespace {
std::mutex gMutex;
std::shared_ptr<TallyHeartBeater> gInstance;  // guarded by gMutex
}  // namespace

std::shared_ptr<TallyHeartBeater> TallyHeartBeater::createAndStartInstance(double interval) {
    std::lock_guard lock(gMutex);
    // Later calls skip this block, so the interval they pass is ignored.
    if (!gInstance) {
        gInstance = std::make_shared<TallyHeartBeater>(Passkey{});
        gInstance->start(interval);
    }
    return gInstance;
}

std::shared_ptr<TallyHeartBeater> TallyHeartBeater::instance() {
    std::lock_guard lock(gMutex);
    return gInstance;
}

void TallyHeartBeater::cleanup() {
    // Declared before the lock, so the instance and the timer invalidation in its destructor are
    // released only after gMutex is unlocked.
    std::shared_ptr<TallyHeartBeater> dropped;
    std::lock_guard lock(gMutex);
    dropped = std::move(gInstance);
}

TallyHeartBeater::~TallyHeartBeater() {
    if (timer_) timer_->invalidate();
}

void TallyHeartBeater::start(double interval) {
    if (timer_) timer_->invalidate();
    // Seconds as a double are converted to the clock's own duration, so an interval of 1.5 becomes
    // a 1.5-second period.
    const auto period =
        std::chrono::duration_cast<pf::Clock::Duration>(std::chrono::duration<double>(interval));
    timer_ = pf::Timer::scheduledTimer(pf::RunLoop::current(), period, true,
                                       [](pf::Timer&) { heartBeat(); });
}

void TallyHeartBeater::heartBeat() {
    pf::NotificationCenter::defaultCenter().post(kTallyHeartBeatNotification);
}
