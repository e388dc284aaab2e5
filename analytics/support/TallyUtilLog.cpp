/*
 * Keeps the log level and show-error flag as atomics and routes every passing line through
 * writeLog, which sends it to the test sink when one is set and to the system log otherwise. The
 * handleException overloads log only while show-error is on.
 */
#include "analytics/support/TallyUtilLog.h"

#include <atomic>
#include <mutex>

#include "analytics/support/TallyException.h"
#include "platform/SystemLog.h"

namespace tally {

namespace {

// Starts at 1, so level-2 lines, counters and exception reports are off until the level is raised.
std::atomic<std::int32_t> gLogLevel{1};
std::atomic<bool> gShowErrorInLog{false};

std::mutex gLogSinkMutex;
std::function<void(const std::string&)> gLogSink;  // guarded by gLogSinkMutex

void logDashes() { log(2, "Tally: -----------------------------------------"); }

}  // namespace

void setLogLevel(std::int32_t level) { gLogLevel = level; }
std::int32_t logLevel() { return gLogLevel; }
void setShowErrorInLogEnabled(bool enabled) { gShowErrorInLog = enabled; }
bool showErrorInLogEnabled() { return gShowErrorInLog; }

void log(std::int32_t level, std::string_view message) {
    if (logLevel() >= level) writeLog(std::string(message));
}

void setLogSinkForTesting(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(gLogSinkMutex);
    gLogSink = std::move(sink);
}

void writeLog(std::string message) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(gLogSinkMutex);
        // The sink is copied under the lock and called after it is released, so a sink that logs
        // or replaces itself does not deadlock on the non-recursive mutex.
        sink = gLogSink;
    }
    if (sink) {
        sink(message);
    } else {
        pf::SystemLog::log(pf::SystemLog::Level::Notice, message);
    }
}

void handleException(const TallyException& exception) {
    if (!showErrorInLogEnabled()) return;
    log(2, "Tally: Caught Exception in Tally Analytics Code");
    logDashes();
    logf(2, "Tally: Name:%@ Reason:%@", exception.name(), exception.reason());
    logf(2, "Tally: %@", pf::Value(exception.userInfo()));
}

void handleException(const pf::Error& error) {
    if (!showErrorInLogEnabled()) return;
    log(2, "Tally: Caught Error in Tally Analytics Code");
    logDashes();
    logf(2, "Tally: Code:%ld Domain:%@", static_cast<long>(error.code()), error.domain());
    logf(2, "Tally: %@", pf::Value(error.userInfo()));
}

void handleException(const std::exception& exception) {
    if (!showErrorInLogEnabled()) return;
    log(2, "Tally: Caught Error in Tally Analytics Code");
    // No dashes line here, unlike the other two overloads.
    logf(2, "Tally: %@", std::string(exception.what()));
}

void handleCurrentException() {
    try {
        // Rethrows the active exception; called outside a catch block, this ends the program
        // through std::terminate.
        throw;
    } catch (const TallyException& exception) {
        handleException(exception);
    } catch (const std::exception& exception) {
        handleException(exception);
    } catch (...) {
        if (!showErrorInLogEnabled()) return;
        log(2, "Tally: Caught Error in Tally Analytics Code");
        log(2, "Tally: (unknown)");
    }
}

}  // namespace tally
