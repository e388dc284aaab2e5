#pragma once

// What the analytics SDK asks of its crash capture instance: the report a
// crashed earlier run left, and live reports of the calling thread. The
// session reads it from the settings; the engine's adapter or a test provides it.

#include <optional>

#include "platform/Error.h"
#include "platform/Value.h"

class TallyCrashReporting {
public:
    virtual ~TallyCrashReporting() = default;
    virtual bool hasPendingCrashReport() const = 0;
    // The pending report's bytes, or nothing with the reading error.
    virtual std::optional<pf::Data> loadPendingCrashReportDataAndReturnError(
        pf::ErrorPtr* error) const = 0;
    // Deletes the pending report; failures are ignored.
    virtual void purgePendingCrashReport() = 0;
    // A report of the calling thread written now, or nothing with the error.
    virtual std::optional<pf::Data> generateLiveReportAndReturnError(pf::ErrorPtr* error) = 0;
};
