/*
 * Formatters that pass a record's own text through or drop it (no value) according to whether its
 * context is on their list.
 */
#include "logging/LGContextFilterLogFormatter.h"

std::optional<std::string> LGContextWhitelistFilterLogFormatter::formatLogMessage(
    const LGLogMessage& logMessage) {
    if (!isOnWhitelist(logMessage.logContext())) return std::nullopt;
    return logMessage.logMsg();
}

std::optional<std::string> LGContextBlacklistFilterLogFormatter::formatLogMessage(
    const LGLogMessage& logMessage) {
    if (isOnBlacklist(logMessage.logContext())) return std::nullopt;
    return logMessage.logMsg();
}
