/*
 * Tells an app kill by comparing the signal case-insensitively with kRPTCrashKillSignal.
 */
#include "reporting/crash/RPTCrashDetails.h"

#include "platform/Text.h"

bool RPTCrashDetails::isAppKill() const {
    return signal_ && pf::text::uppercase(*signal_) == kRPTCrashKillSignal;
}
