/*
 * Wraps a TallyCECrashReporter behind the TallyCrashReporting interface. createForMainBundle
 * builds one with the class's fixed signal-handler and symbolication constants, and every other
 * method forwards straight to the wrapped reporter.
 */
#include "analytics/TallyEngineCrashReporting.h"

#include "analytics/support/TallyUtil.h"

std::shared_ptr<TallyEngineCrashReporting> TallyEngineCrashReporting::createForMainBundle() {
    // Only std::exception is caught and logged. Both that case and a null engine result give null,
    // so callers need a single check.
    try {
        auto reporter = TallyCECrashReporter::initWithConfiguration(
            TallyCECrashReporterConfig(kSignalHandlerType, kSymbolicationStrategy));
        if (!reporter) return nullptr;
        return std::make_shared<TallyEngineCrashReporting>(std::move(reporter));
    } catch (const std::exception& exception) {
        // The engine raises on misuse; it must not reach the host.
        TallyUtil::handleException(exception);
        return nullptr;
    }
}

TallyEngineCrashReporting::TallyEngineCrashReporting(std::shared_ptr<TallyCECrashReporter> reporter)
    : reporter_(std::move(reporter)) {}

bool TallyEngineCrashReporting::hasPendingCrashReport() const {
    return reporter_->hasPendingCrashReport();
}

std::optional<pf::Data> TallyEngineCrashReporting::loadPendingCrashReportDataAndReturnError(
    pf::ErrorPtr* error) const {
    return reporter_->loadPendingCrashReportDataAndReturnError(error);
}

void TallyEngineCrashReporting::purgePendingCrashReport() { reporter_->purgePendingCrashReport(); }

std::optional<pf::Data> TallyEngineCrashReporting::generateLiveReportAndReturnError(
    pf::ErrorPtr* error) {
    return reporter_->generateLiveReportAndReturnError(error);
}
