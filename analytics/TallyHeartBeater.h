#pragma once

// Posts "TallyHeartBeatNotification" (no object) once per interval from a repeating timer on
// the run loop that started it. One per process; the timer stops when it is released.

#include <memory>
#include <mutex>

#include "platform/Timer.h"

inline constexpr const char* kTallyHeartBeatNotification = "TallyHeartBeatNotification";

class TallyHeartBeater {
    struct Passkey {};

public:
    // Creates and starts the instance the first time; later calls answer it unchanged.
    static std::shared_ptr<TallyHeartBeater> createAndStartInstance(double interval);
    static std::shared_ptr<TallyHeartBeater> instance();
    // Releases the instance (tests and shutdown).
    static void cleanup();

    explicit TallyHeartBeater(Passkey) {}
    TallyHeartBeater(const TallyHeartBeater&) = delete;
    TallyHeartBeater& operator=(const TallyHeartBeater&) = delete;
    ~TallyHeartBeater();

    // Schedules the timer on the current run loop (replacing a running one).
    void start(double interval);
    static void heartBeat();

private:
    std::shared_ptr<pf::Timer> timer_;  // the starting run loop's thread only
};
