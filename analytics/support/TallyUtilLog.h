#pragma once

// The analytics SDK's log gate and exception sink: lines pass when the log level is at least
// theirs, and every entry point's caught exception ends in handleException. Any thread; the
// settings are atomic and the test sink is locked.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Format.h"

class TallyException;

namespace tally {

void setLogLevel(std::int32_t level);
std::int32_t logLevel();
void setShowErrorInLogEnabled(bool enabled);
bool showErrorInLogEnabled();
// Writes the message to the system log when the log level is at least level.
void log(std::int32_t level, std::string_view message);
// Writes the message as it is, past the gate (to the test sink when one is set).
void writeLog(std::string message);
// Formats and writes the message when the log level is at least level (nothing is formatted
// otherwise).
template <typename... Args>
void logf(std::int32_t level, std::string_view format, const Args&... args) {
    if (logLevel() >= level) writeLog(pf::format(format, args...));
}
// Tests: receives every line that passes the gate, in place of the system log; null puts the
// system log back.
void setLogSinkForTesting(std::function<void(const std::string&)> sink);

// Logs a caught exception (only while show-error is on, at level >= 2). Every entry point of
// the SDK ends here, so nothing reaches the host.
void handleException(const TallyException& exception);
void handleException(const pf::Error& error);
void handleException(const std::exception& exception);
// The exception in flight (call inside a catch block).
void handleCurrentException();

}  // namespace tally
