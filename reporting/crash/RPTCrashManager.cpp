/*
 * Implements the crash manager's start-up, capture set-up, delayed send pass, user prompt and
 * user-identity lookup. startManager reads the stored status and flags from the standard defaults,
 * sets capture up behind a process-wide once flag, may record an app-kill report, then schedules
 * invokeDelayedProcessing 0.5 s later. Main-queue notifications re-trigger that pass or record
 * backgrounding and memory warnings. The pass either asks the user through an alert or a host
 * handler, or sends directly, and handleUserInput routes the answer to cleaning or sending.
 * Process-wide state lives in a mutex-guarded static and in two global callback tables read from
 * the crash handler.
 */
#include "reporting/crash/RPTCrashManager.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"
#include "platform/darwin/Sysctl.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTLog.h"
#include "reporting/base/RPTReporterEntry.h"
#include "reporting/crash/RPTCrashReportTextFormatter.h"
#include "ui/Application.h"

namespace {

// Holds the status as an integer; the old boolean key below is migrated into it once and then
// removed.
constexpr const char* kStatusKey = "RPTCrashManagerStatus";
constexpr const char* kOldAutoSendKey = "RPTCrashAutomaticallySendReports";
// Written true on the first memory warning and reset to false at each start, so at start it tells
// whether the previous session received one.
constexpr const char* kLowMemoryKey = "RPTAppDidReceiveLowMemoryNotification";
// Read at start for the not-terminated-cleanly check: present and false leads to the app-kill
// report in startManager.
constexpr const char* kWentIntoBackgroundSafelyKey = "RPTAppWentIntoBackgroundSafely";

// Process-wide state: capture is set up once, and the engine reads the callbacks from its
// crash handler, so they live in static storage and never change once capture is on.
struct ProcessState {
    std::mutex mutex;
    bool captureSetUp = false;             // guarded by mutex
    bool captureEnabled = true;            // guarded by mutex (tests turn it off)
    // Cached result of isDebuggerAttached; empty until first asked and after
    // resetProcessStateForTesting.
    std::optional<bool> debuggerAttached;  // guarded by mutex
};

ProcessState& processState() {
    static ProcessState state;
    return state;
}

// Filled by setCrashCallbacks; the trampoline reads them in the crashing process, so they are
// plain globals with no lock.
RPTCrashManagerCallbacks gHostCallbacks;
// Passed to the engine; once set, its handleSignal is the trampoline, which forwards to
// gHostCallbacks.
CECrashReporterCallbacks gEngineCallbacks;

// Runs in the crashing process: reads two words and makes one call.
void crashCallbackTrampoline(siginfo_t*, ucontext_t*, void*) {
    // Takes no lock; with no host handleSignal nothing is called.
    if (gHostCallbacks.handleSignal) gHostCallbacks.handleSignal(gHostCallbacks.context);
}

}  // namespace

// The Passkey lets only create build the object, which makes it shared so weak_from_this works for
// the observers and timers.
std::shared_ptr<RPTCrashManager> RPTCrashManager::create(std::string appIdentifier,
                                                         bool isAppStoreEnvironment) {
    return std::make_shared<RPTCrashManager>(Passkey{}, std::move(appIdentifier),
                                             isAppStoreEnvironment);
}

RPTCrashManager::RPTCrashManager(Passkey, std::string appIdentifier, bool isAppStoreEnvironment)
    : RPTReporterBaseManager(std::move(appIdentifier), isAppStoreEnvironment) {
    RPTReporterAttachment::registerClass();
    auto defaults = pf::UserDefaults::standard();
    // A stored status wins. Without one, a true legacy auto-send flag becomes AutoSend and is
    // removed, and the chosen status (AlwaysAsk by default) is written back so the next start
    // reads it directly.
    if (auto stored = defaults->integerForKey(kStatusKey)) {
        crashManagerStatus_ = static_cast<std::uint64_t>(*stored);
    } else {
        if (defaults->boolForKey(kOldAutoSendKey).value_or(false)) {
            crashManagerStatus_ = RPTCrashManagerStatusAutoSend;
            defaults->removeObjectForKey(kOldAutoSendKey);
        }
        defaults->setInteger(static_cast<std::int64_t>(crashManagerStatus_), kStatusKey);
    }
    crashesDir_ = rpt_settingsDir();
    settingsFile_ = crashesDir_ + "/RPTCrashManager.plist";
    analyzerInProgressFile_ = crashesDir_ + "/RPTCrashManager.analyzer";
    if (pf::FileManager::fileExists(analyzerInProgressFile_)) {
        pf::FileManager::removeItem(analyzerInProgressFile_);
    }
    // Without the resource bundle invokeDelayedProcessing never calls showCrashQuestion, so
    // reports are sent without asking.
    if (!RPTReporterBundle() && !rpt_isRunningInAppExtension()) {
        rpt_log::plain(
            pf::format("[ReporterSDK] WARNING: %@ is missing, will send reports automatically!",
                       "ReporterSDKResources.bundle"));
    }
}

RPTCrashManager::~RPTCrashManager() { unregisterObservers(); }

// Only memory and the defaults change here; synchronize is left to the caller, as handleUserInput
// does.
void RPTCrashManager::setCrashManagerStatus(std::uint64_t status) {
    crashManagerStatus_ = status;
    pf::UserDefaults::standard()->setInteger(static_cast<std::int64_t>(status), kStatusKey);
}

void RPTCrashManager::startManager() {
    // Disabled returns before observers, settings or capture are touched, so nothing is collected
    // or sent.
    if (crashManagerStatus_ == RPTCrashManagerStatusDisabled) return;
    registerObservers();
    loadSettings();
    // isSetup_ guards each instance and captureSetUp the process: the flag is claimed under the
    // lock but setupCapture runs outside it, so even a racing second manager never sets up capture
    // twice.
    if (!isSetup_) {
        bool setUpHere = false;
        {
            std::lock_guard lock(processState().mutex);
            if (!processState().captureSetUp) {
                processState().captureSetUp = true;
                setUpHere = true;
            }
        }
        if (setUpHere) setupCapture();
    }
    auto defaults = pf::UserDefaults::standard();
    // Only an existing key overrides the false default; the key is then reset to false below for
    // this session.
    if (defaults->objectForKey(kLowMemoryKey)) {
        didReceiveMemoryWarningInLastSession_ = defaults->boolForKey(kLowMemoryKey).value_or(false);
    }
    // The app-kill check runs only when no real crash was found and the option is on. A missing
    // key, as on a first run, never counts as unsafe, and a delegate answering nullopt counts as
    // consent.
    if (!didCrashInLastSession_ && enableAppNotTerminatingCleanlyDetection_) {
        auto wentSafely = defaults->objectForKey(kWentIntoBackgroundSafelyKey);
        if (wentSafely && !defaults->boolForKey(kWentIntoBackgroundSafelyKey).value_or(true)) {
            bool consider = true;
            if (auto d = delegate()) {
                consider =
                    d->considerAppNotTerminatedCleanlyReportForCrashManager(*this).value_or(true);
            }
            if (consider) {
                createCrashReportForAppKill();
                didCrashInLastSession_ = true;
            }
        }
    }
    // The memory key is cleared only after it was read above, then the send pass is scheduled.
    appEnteredForeground();
    defaults->setBool(false, kLowMemoryKey);
    defaults->synchronize();
    triggerDelayedProcessing();
}

void RPTCrashManager::setupCapture() {
    RPTCECrashReporterConfig config(enableMachExceptionHandler_ ? 1 : 0,
                                    enableOnDeviceSymbolication_ ? 3 : 0);
    // If the engine throws, ceCrashReporter_ stays null; the rest then skips conversion and
    // enabling but still sets isSetup_.
    try {
        ceCrashReporter_ = RPTCECrashReporter::initWithConfiguration(config);
    } catch (const std::exception& e) {
        rpt_log::plain(
            pf::format("[ReporterSDK] WARNING: Could not enable crash reporter: %@", e.what()));
    }
    // A capture from the crashed run is converted before the debugger check, so it is stored even
    // when this run has a debugger.
    if (ceCrashReporter_ && ceCrashReporter_->hasPendingCrashReport()) {
        didCrashInLastSession_ = true;
        handleCrashReport();
    }
    // Outside the store environment an attached tracer keeps capture from being enabled, though
    // isSetup_ is still set.
    if (!isAppStoreEnvironment() && isDebuggerAttached()) {
        rpt_log::plain(
            "[ReporterSDK] WARNING: Detecting crashes is NOT enabled due to running the app with "
            "a debugger attached.");
        isSetup_ = true;
        return;
    }
    bool enable = false;
    {
        std::lock_guard lock(processState().mutex);
        enable = processState().captureEnabled;
    }
    if (ceCrashReporter_ && enable) {
        // Comparing the terminate handler before and after enabling tells whether the engine
        // installed its own; if another handler stays in place, after equals before and an error
        // is logged.
        const std::terminate_handler before = std::get_terminate();
        // Callbacks reach the engine only if setCrashCallbacks ran before this one-time set-up;
        // set later, they are never passed.
        if (crashCallBacks_) {
            try {
                ceCrashReporter_->setCrashCallbacks(&gEngineCallbacks);
            } catch (const std::exception&) {
                // Another reporter of this instance is on already; the callbacks stay unset.
            }
        }
        pf::ErrorPtr error;
        if (!ceCrashReporter_->enableCrashReporterAndReturnError(&error)) {
            rpt_log::plain(pf::format("[ReporterSDK] WARNING: Could not enable crash reporter: %@",
                                      error ? error->localizedDescription() : std::string()));
        }
        const std::terminate_handler after = std::get_terminate();
        if (after && after != before) {
            // Remembered so invokeDelayedProcessing can warn when something replaces it later.
            exceptionHandler_ = after;
            RPT_INFO("Exception handler successfully initialized.");
        } else {
            rpt_log::plain(
                "[ReporterSDK] ERROR: Exception handler could not be set. Make sure there is no "
                "other exception handler set up!");
        }
    }
    isSetup_ = true;
}

void RPTCrashManager::setCrashCallbacks(const RPTCrashManagerCallbacks* callbacks) {
    // A null pointer keeps the previous callbacks.
    if (!callbacks) return;
    // Copied into globals, so the caller's struct need not outlive this call.
    gHostCallbacks = *callbacks;
    gEngineCallbacks.version = 0;
    gEngineCallbacks.context = gHostCallbacks.context;
    gEngineCallbacks.handleSignal = &crashCallbackTrampoline;
    // Marks that callbacks exist; setupCapture passes them to the engine only when this is
    // non-null.
    crashCallBacks_ = &gEngineCallbacks;
}

// Reads TracerPid from /proc/self/status once and caches it under the process lock; an unreadable
// file or missing line counts as not attached. For example "TracerPid:\t1234" parses to 1234, so
// true.
bool RPTCrashManager::isDebuggerAttached() {
    std::lock_guard lock(processState().mutex);
    if (processState().debuggerAttached) return *processState().debuggerAttached;
    bool attached = false;
    std::ifstream status("/proc/self/status");
    if (!status) {
        rpt_log::plain(pf::format(
            "[ReporterSDK] ERROR: Checking for a running debugger via sysctl() failed: %s",
            std::strerror(errno)));
    } else {
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("TracerPid:", 0) == 0) {
                std::istringstream value(line.substr(10));
                long pid = 0;
                value >> pid;
                attached = pid != 0;
                break;
            }
        }
    }
    processState().debuggerAttached = attached;
    return attached;
}

// Does nothing in the store environment; otherwise it traps even with a debugger, after warning
// that this crash will not be caught.
void RPTCrashManager::generateTestCrash() {
    if (isAppStoreEnvironment()) return;
    if (isDebuggerAttached()) {
        rpt_log::plain(
            "[ReporterSDK] WARNING: The debugger is attached. The following crash cannot be "
            "detected by the SDK!");
    }
    __builtin_trap();
}

void RPTCrashManager::setCaptureEnabledForTesting(bool enabled) {
    std::lock_guard lock(processState().mutex);
    processState().captureEnabled = enabled;
}

// Clears the set-up flag and debugger cache but not captureEnabled, so a test's choice survives
// the reset.
void RPTCrashManager::resetProcessStateForTesting() {
    std::lock_guard lock(processState().mutex);
    processState().captureSetUp = false;
    processState().debuggerAttached.reset();
}

void RPTCrashManager::registerObservers() {
    // A second startManager adds no duplicate observers.
    if (!observers_.empty()) return;
    auto& center = pf::NotificationCenter::defaultCenter();
    auto main = pf::DispatchQueue::main();
    std::weak_ptr<RPTCrashManager> weak = weak_from_this();
    // Each observer runs on the main queue and holds only a weak pointer, so it neither keeps the
    // manager alive nor acts after it is gone.
    auto on = [&](const char* name, void (*action)(RPTCrashManager&)) {
        observers_.push_back(center.addObserver(
            name, nullptr,
            [weak, action](const pf::Notification&) {
                if (auto self = weak.lock()) action(*self);
            },
            main));
    };
    on(ui::ApplicationDidBecomeActiveNotification,
       [](RPTCrashManager& m) { m.triggerDelayedProcessing(); });
    on(kRPTReporterNetworkDidBecomeReachable,
       [](RPTCrashManager& m) { m.triggerDelayedProcessing(); });
    on(ui::ApplicationWillTerminateNotification, [](RPTCrashManager& m) { m.leavingAppSafely(); });
    on(ui::ApplicationDidEnterBackgroundNotification,
       [](RPTCrashManager& m) { m.leavingAppSafely(); });
    on(ui::ApplicationWillEnterForegroundNotification,
       [](RPTCrashManager& m) { m.appEnteredForeground(); });
    // Records only the first warning per manager, which avoids repeated defaults writes.
    on(kRPTApplicationDidReceiveMemoryWarningNotification, [](RPTCrashManager& m) {
        if (m.didLogLowMemoryWarning_) return;
        auto defaults = pf::UserDefaults::standard();
        defaults->setBool(true, kLowMemoryKey);
        defaults->synchronize();
        m.didLogLowMemoryWarning_ = true;
    });
}

void RPTCrashManager::unregisterObservers() { observers_.clear(); }

void RPTCrashManager::triggerDelayedProcessing() {
    // Each trigger bumps the generation and only the callback carrying the latest value runs;
    // triggers at 0, 0.2 and 0.4 s give one pass at 0.9 s.
    const std::uint64_t generation = ++delayedGeneration_;
    std::weak_ptr<RPTCrashManager> weak = weak_from_this();
    pf::DispatchQueue::main()->after(std::chrono::milliseconds(500), [weak, generation] {
        auto self = weak.lock();
        if (!self || self->delayedGeneration_ != generation) return;  // a later trigger wins
        self->invokeDelayedProcessing();
    });
}

void RPTCrashManager::invokeDelayedProcessing() {
    // In an app, a pass that finds the app inactive is dropped; the next didBecomeActive triggers
    // another.
    if (!rpt_isRunningInAppExtension() &&
        ui::Application::sharedApplication().applicationState() != ui::ApplicationState::Active) {
        return;
    }
    RPT_INFO("Start delayed CrashManager processing");
    // Compares with the handler captured at set-up only to warn about a later replacement; nothing
    // is restored.
    if (exceptionHandler_ && std::get_terminate() != exceptionHandler_) {
        RPT_WARNING(
            "[ReporterSDK] WARNING: Another exception handler was added. If this invokes any kind "
            "exit() after processing the exception, which causes any subsequent error handler not "
            "to be invoked, these crashes will NOT be reported to ReportHub!");
    }
    // Set before asking or sending, so another pass returns here while one is under way; with no
    // pending report the flag stays untouched.
    if (sendingInProgress_ || !hasPendingCrashReport()) return;
    sendingInProgress_ = true;
    const auto notApproved = firstNotApprovedCrashReport();
    // Remembers the first unapproved report's file name only once, for the "don't send" cleanup in
    // handleUserInput.
    if (notApproved && lastCrashFilename_.empty()) {
        lastCrashFilename_ = std::filesystem::path(*notApproved).filename().string();
    }
    // Asks only with the resource bundle, in an app, without AutoSend and with an unapproved
    // report; otherwise it sends straight away.
    if (RPTReporterBundle() && !rpt_isRunningInAppExtension() &&
        crashManagerStatus_ != RPTCrashManagerStatusAutoSend && notApproved) {
        showCrashQuestion();
        return;
    }
    sendNextCrashReport();
}

void RPTCrashManager::showCrashQuestion() {
    if (auto d = delegate()) d->crashManagerWillShowSubmitCrashReportAlert(*this);
    const std::string appName =
        rpt_appName(RPTReporterLocalizedString(std::string("ReportHubNamePlaceholder")));
    // The identified message is chosen when any of ID, name or email resolves to a non-empty
    // value.
    const bool identified = !userIDForCrashReport().empty() || !userNameForCrashReport().empty() ||
                            !userEmailForCrashReport().empty();
    // The localized texts are the SDK's own (never outside input) and hold one "%@".
    const std::string messageKey =
        identified ? "CrashDataFoundDescription" : "CrashDataFoundAnonymousDescription";
    // Replaces only the first "%@" with the app name; a text without one is left as is.
    auto fill = [&appName](std::string text) {
        const std::size_t at = text.find("%@");
        if (at != std::string::npos) text.replace(at, 2, appName);
        return text;
    };
    const std::string message = fill(RPTReporterLocalizedString(messageKey));
    // A host handler takes the place of the built-in alert.
    if (alertViewHandler_) {
        alertViewHandler_();
        return;
    }
    std::vector<std::string> buttons{RPTReporterLocalizedString(std::string("CrashSendReport"))};
    if (showAlwaysButton_)
        buttons.push_back(RPTReporterLocalizedString(std::string("CrashSendReportAlways")));
    alert_ = ui::AlertView::create(
        fill(RPTReporterLocalizedString(std::string("CrashDataFoundTitle"))), message,
        weak_from_this(), RPTReporterLocalizedString(std::string("CrashDontSendReport")), buttons);
    alert_->show();
}

void RPTCrashManager::alertViewDidDismissWithButtonIndex(ui::AlertView&, long buttonIndex) {
    // Indices outside 0 to 2 are ignored, and the alert path passes no metadata.
    if (buttonIndex >= 0 && buttonIndex <= 2) handleUserInput(buttonIndex, std::nullopt);
}

bool RPTCrashManager::handleUserInput(std::int64_t input,
                                      const std::optional<RPTCrashMetaData>& metaData) {
    // 0 cleans the remembered report. 2 stores AutoSend, synchronizes and notifies, then falls
    // into 1, which stores the metadata and sends.
    switch (input) {
        case 0:
            if (auto d = delegate()) d->crashManagerWillCancelSendingCrashReport(*this);
            // With no remembered file name nothing is cleaned, yet true is still returned.
            if (!lastCrashFilename_.empty()) {
                cleanCrashReportWithFilename(crashesDir_ + "/" + lastCrashFilename_);
            }
            return true;
        case 2:
            setCrashManagerStatus(RPTCrashManagerStatusAutoSend);
            pf::UserDefaults::standard()->synchronize();
            if (auto d = delegate()) d->crashManagerWillSendCrashReportsAlways(*this);
            [[fallthrough]];
        case 1:
            persistUserProvidedMetaData(metaData);
            sendNextCrashReport();
            return true;
        default:
            return false;
    }
}

namespace {

// The keychain's value, replaced by this manager's delegate answer, then by the entry object's
// delegate answer (which wins when both answer).
std::string userValue(
    const RPTCrashManager& manager, const char* keychainKey,
    const std::shared_ptr<RPTCrashManagerDelegate>& delegate,
    std::optional<std::string> (RPTCrashManagerDelegate::*crashAnswer)(RPTCrashManager&),
    RPTReporterEntry::UserField entryField) {
    // A present answer replaces the value even when it is empty; a missing keychain item starts as
    // "".
    std::string value =
        manager.stringValueFromKeychainForKey(std::string(keychainKey)).value_or("");
    auto& self = const_cast<RPTCrashManager&>(manager);
    if (delegate && crashAnswer) {
        if (auto answer = (delegate.get()->*crashAnswer)(self)) value = *answer;
    }
    if (auto entry = RPTReporterEntry::shared()) {
        if (auto answer = entry->delegateUserValue(entryField, self)) value = *answer;
    }
    return value;
}

}  // namespace

// The crash delegate has no user-ID hook, so only the keychain and the entry delegate supply the
// ID.
std::string RPTCrashManager::userIDForCrashReport() const {
    return userValue(*this, "RPTReporterMetaUserID", delegate(), nullptr,
                     RPTReporterEntry::UserField::ID);
}

std::string RPTCrashManager::userNameForCrashReport() const {
    return userValue(*this, "RPTReporterMetaUserName", delegate(),
                     &RPTCrashManagerDelegate::userNameForCrashManager,
                     RPTReporterEntry::UserField::Name);
}

std::string RPTCrashManager::userEmailForCrashReport() const {
    return userValue(*this, "RPTReporterMetaUserEmail", delegate(),
                     &RPTCrashManagerDelegate::userEmailForCrashManager,
                     RPTReporterEntry::UserField::Email);
}

std::string RPTCrashManager::deviceArchitecture() const {
    std::int32_t type = 0, subtype = 0;
    std::size_t size = sizeof type;
    if (pf::darwin::sysctlbyname("hw.cputype", &type, &size) != 0) return "???";
    size = sizeof subtype;
    if (pf::darwin::sysctlbyname("hw.cpusubtype", &subtype, &size) != 0) return "???";
    return RPTCrashReportTextFormatter::rpt_archNameFromCPUType(
        static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(subtype));
}

std::optional<std::string> RPTCrashManager::osBuild() const {
    std::size_t size = 0;
    // The first call asks only for the size; a failure or a zero size gives nullopt.
    if (pf::darwin::sysctlbyname("kern.osversion", nullptr, &size) != 0 || size == 0) {
        return std::nullopt;
    }
    std::vector<char> buffer(size);
    if (pf::darwin::sysctlbyname("kern.osversion", buffer.data(), &size) != 0) return std::nullopt;
    // strnlen stops at the first NUL within the buffer, so a missing terminator cannot read past
    // it.
    return std::string(buffer.data(), strnlen(buffer.data(), size));
}
