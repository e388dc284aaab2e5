#pragma once

// The analytics SDK's crash capture instance (TallyCECrashReporter) behind the
// session's TallyCrashReporting interface. Shared; called on the SDK queue and
// on the host's thread, as the engine allows.

#include <memory>
#include <optional>

#include "analytics/support/TallyCrashReporting.h"
#include "crashcapture/CECrashReporter.h"

class TallyEngineCrashReporting final : public TallyCrashReporting {
public:
    // Signal handler type and symbolication strategy the analytics SDK asks for: BSD signal
    // handlers, symbol table and class metadata.
    static constexpr std::uint64_t kSignalHandlerType = 0;
    static constexpr std::uint64_t kSymbolicationStrategy = 3;

    // A reporter of the main bundle with the SDK's configuration (nothing installed yet);
    // null when the engine refuses (no bundle identifier and no process name).
    static std::shared_ptr<TallyEngineCrashReporting> createForMainBundle();

    explicit TallyEngineCrashReporting(std::shared_ptr<TallyCECrashReporter> reporter);
    TallyEngineCrashReporting(const TallyEngineCrashReporting&) = delete;
    TallyEngineCrashReporting& operator=(const TallyEngineCrashReporting&) = delete;

    const std::shared_ptr<TallyCECrashReporter>& reporter() const { return reporter_; }

    bool hasPendingCrashReport() const override;
    std::optional<pf::Data> loadPendingCrashReportDataAndReturnError(
        pf::ErrorPtr* error) const override;
    void purgePendingCrashReport() override;
    std::optional<pf::Data> generateLiveReportAndReturnError(pf::ErrorPtr* error) override;

private:
    const std::shared_ptr<TallyCECrashReporter> reporter_;
};
