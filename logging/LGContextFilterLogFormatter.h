#pragma once

// Formatters that pass or drop records by their context: the whitelist filter passes only
// records whose context is on its list, the blacklist filter drops those on its list. A
// passed record keeps its own text, so a logger behind the filter keeps its default layout.
// Shared; every member may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logging/LGLogger.h"
#include "logging/LGLoggingContextSet.h"

class LGContextWhitelistFilterLogFormatter final : public LGLogFormatter {
public:
    LGContextWhitelistFilterLogFormatter() = default;

    void addToWhitelist(std::int32_t loggingContext) { contextSet_.addToSet(loggingContext); }
    void removeFromWhitelist(std::int32_t loggingContext) {
        contextSet_.removeFromSet(loggingContext);
    }
    std::vector<std::int32_t> whitelist() const { return contextSet_.currentSet(); }
    bool isOnWhitelist(std::int32_t loggingContext) const {
        return contextSet_.isInSet(loggingContext);
    }

    // The record's text when its context is listed; nothing otherwise (also for an empty list).
    std::optional<std::string> formatLogMessage(const LGLogMessage& logMessage) override;

private:
    LGLoggingContextSet contextSet_;
};

class LGContextBlacklistFilterLogFormatter final : public LGLogFormatter {
public:
    LGContextBlacklistFilterLogFormatter() = default;

    void addToBlacklist(std::int32_t loggingContext) { contextSet_.addToSet(loggingContext); }
    void removeFromBlacklist(std::int32_t loggingContext) {
        contextSet_.removeFromSet(loggingContext);
    }
    std::vector<std::int32_t> blacklist() const { return contextSet_.currentSet(); }
    bool isOnBlacklist(std::int32_t loggingContext) const {
        return contextSet_.isInSet(loggingContext);
    }

    // Nothing when the record's context is listed; the record's text otherwise.
    std::optional<std::string> formatLogMessage(const LGLogMessage& logMessage) override;

private:
    LGLoggingContextSet contextSet_;
};
