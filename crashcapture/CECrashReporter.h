#pragma once

// The crash capture engine's public face. A reporting component creates a reporter with a
// configuration, asks for a report left by a crashed earlier run, reads and purges it, may
// set callbacks, and enables capture once per process: the crash writer is prepared, the
// signal handler chain installed for the six fatal signals and an uncaught C++ exception
// handler (std::set_terminate) installed. At crash time the report is written to
// "live_report.cecrash" in the reporter's data directory. Live reports of a running thread
// are written on demand. Shared; methods run on the caller's thread.

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "crashcapture/CECrashMachExceptionServer.h"
#include "crashcapture/CECrashReporterConfig.h"
#include "crashcapture/Support.h"
#include "crashcapture/crashtime/CrashState.h"
#include "platform/Bundle.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace cecrash {

// What a reporter raises on misuse: name() is RPTCECrashReporterException's text, what() the
// reason.
class CECrashReporterException : public std::logic_error {
public:
    explicit CECrashReporterException(const std::string& reason) : std::logic_error(reason) {}
    const char* name() const { return RPTCECrashReporterException; }
};

template <class I>
class CECrashReporter : public std::enable_shared_from_this<CECrashReporter<I>> {
public:
    using Config = CECrashReporterConfig<I>;

    // The data directory's fixed name below the caches directory (one per instance).
    static constexpr const char* kDirectoryName = I::kDataDirectoryName;

    // One reporter for the main bundle with the default configuration.
    static std::shared_ptr<CECrashReporter> sharedReporter();
    static std::shared_ptr<CECrashReporter> init();
    static std::shared_ptr<CECrashReporter> initWithConfiguration(const Config& config);
    // Identifier: the bundle's, else the process name (logged); with neither, raises
    // CECrashReporterException. Version: "CFBundleVersion", else "" (logged).
    static std::shared_ptr<CECrashReporter> initWithBundle(const pf::Bundle& bundle,
                                                           const Config& config);
    static std::shared_ptr<CECrashReporter> initWithApplicationIdentifier(
        const std::string& applicationIdentifier, const std::string& applicationVersion,
        const Config& config);

    CECrashReporter(const CECrashReporter&) = delete;
    CECrashReporter& operator=(const CECrashReporter&) = delete;

    bool hasPendingCrashReport() const;
    std::optional<pf::Data> loadPendingCrashReportData() const;
    std::optional<pf::Data> loadPendingCrashReportDataAndReturnError(pf::ErrorPtr* error) const;
    bool purgePendingCrashReport();
    bool purgePendingCrashReportAndReturnError(pf::ErrorPtr* error);

    // Installs capture; false with code 3 when any reporter of this instance was enabled in
    // this process before (even one whose enable failed later), or with the failing step's
    // error.
    bool enableCrashReporter();
    bool enableCrashReporterAndReturnError(pf::ErrorPtr* error);
    bool isEnabled() const { return enabled_; }

    // Copies the callbacks (process-wide). Raises CECrashReporterException once any reporter
    // of this instance is enabled; a version other than 0 is a misuse.
    void setCrashCallbacks(const CECrashReporterCallbacks* callbacks);

    // A report of the calling thread (or of thread, which is then marked crashed and the
    // caller left out), user-requested, "SIGTRAP"/"TRAP_TRACE"; nothing with an error when
    // it cannot be written or read back.
    std::optional<pf::Data> generateLiveReport();
    std::optional<pf::Data> generateLiveReportAndReturnError(pf::ErrorPtr* error);
    std::optional<pf::Data> generateLiveReportWithThread(pf::darwin::thread_t thread);
    std::optional<pf::Data> generateLiveReportWithThread(pf::darwin::thread_t thread,
                                                         pf::ErrorPtr* error);

    const std::string& crashReportDirectory() const { return crashReportDirectory_; }
    std::string queuedCrashReportDirectory() const;
    std::string crashReportPath() const;
    // Creates the data and queued directories (0700) when missing.
    bool populateCrashReportDirectoryAndReturnError(pf::ErrorPtr* error);

    // The uncaught-exception handler enabling installs.
    static std::terminate_handler uncaughtExceptionHandler();
    // The configured strategy reduced to the bits the writer knows.
    static std::uint32_t mapToAsyncSymbolicationStrategy(std::uint64_t strategy);
    // Starts the Mach exception server with callback and registers its port for the task
    // (mask 0x6E, or 0x106E from Darwin 13 on); *previous gets the ports it replaced.
    bool enableMachExceptionServerWithPreviousPortSet(
        std::shared_ptr<CECrashMachExceptionPortSet<I>>* previous,
        MachExceptionCallback<I> callback, void* context, pf::ErrorPtr* error);

private:
    struct Passkey {};

public:
    CECrashReporter(Passkey, std::string applicationIdentifier, std::string applicationVersion,
                    Config config);

private:
    Config config_;
    bool enabled_ = false;  // caller's thread
    std::string applicationIdentifier_;
    std::string applicationVersion_;
    std::string crashReportDirectory_;
    std::shared_ptr<CECrashMachExceptionServer<I>> machServer_;          // Mach mode
    std::shared_ptr<CECrashMachExceptionPortSet<I>> previousMachPorts_;  // Mach mode
};

}  // namespace cecrash

using RPTCECrashReporter = cecrash::CECrashReporter<cecrash::RPT>;
using TallyCECrashReporter = cecrash::CECrashReporter<cecrash::Tally>;
