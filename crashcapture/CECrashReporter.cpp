/*
 * Implements the crash reporter for two engine instances, RPT and Tally, each with its own
 * process-wide crash_state and explicitly instantiated at the end. A reporter derives a
 * per-application directory under the caches directory. The first reporter built for an instance
 * installs, once, the heap allocator and an image list kept current by loader events. Enabling
 * creates the directories, copies the report paths into the shared state, initializes the log
 * writer, installs either signal handlers or SIGABRT plus a Mach exception server, and sets a
 * terminate handler that records uncaught C++ exceptions. Only one enable per instance succeeds,
 * and callbacks must be set before it. Live reports are written to a temporary file, read back and
 * deleted.
 */
#include "crashcapture/CECrashReporter.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "crashcapture/CECrashHostInfo.h"
#include "crashcapture/CECrashSignalHandler.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/ProcessInfo.h"
#include "platform/SystemLog.h"
#include "platform/darwin/ExceptionBridge.h"
#include "platform/darwin/LoaderEvents.h"

namespace cecrash {

namespace {

// The file name of the pending report inside the reporter's directory.
constexpr const char* kPendingReportName = "live_report.cecrash";
constexpr const char* kQueuedReportsName = "queued_reports";
// Caps the throw-site backtrace recorded for an uncaught exception.
constexpr std::size_t kMaxExceptionFrames = 512;

void log(const std::string& line) { pf::SystemLog::log(line); }

// Uses the text as both key and default, so a missing translation returns the English text
// unchanged.
std::string localized(const char* text) {
    return pf::Bundle::mainBundle()->localizedStringForKey(text, text, "");
}

// The identifier as one directory name: "/" becomes "_", and "." and ".." become "_" and "__".
std::string directoryNameFor(std::string identifier) {
    for (char& c : identifier) {
        if (c == '/') c = '_';
    }
    if (identifier == "." || identifier == "..") identifier.assign(identifier.size(), '_');
    return identifier;
}

// Loader callback; an image with a null or empty path is logged with its header address and left
// out of the list.
template <class I>
void imageAdded(std::uint64_t header, const char* path, void*) {
    if (!path || !*path) {
        log(pf::format("%s: dladdr(%p, ...) failed", "image_add_callback",
                       reinterpret_cast<const void*>(header)));
        return;
    }
    image_list_append<I>(&crash_state<I>().images, header, path);
}

template <class I>
void imageRemoved(std::uint64_t header, const char*, void*) {
    image_list_remove<I>(&crash_state<I>().images, header);
}

// Class set-up: the process-wide image list, kept by the loader's events.
template <class I>
void setUpClass() {
    // Function-local statics are per template instance, so each engine instance runs this set-up
    // exactly once across all its reporters; the list is initialized before the observer is added
    // so the first loader event finds it ready.
    static std::once_flag once;
    std::call_once(once, [] {
        install_heap_node_allocator();
        image_list_init<I>(&crash_state<I>().images, pf::darwin::mach_task_self());
        pf::darwin::addImageObserver(imageAdded<I>, imageRemoved<I>, nullptr);
    });
}

// The terminate handler that was there when this instance installed its own.
template <class I>
std::terminate_handler& previousTerminateHandler() {
    // Stays null until enable records a handler other than this instance's own.
    static std::terminate_handler previous = nullptr;
    return previous;
}

template <class I>
[[noreturn]] void uncaughtException();

// Records the exception that is ending the process with its throw site's stack (terminate
// runs before any unwinding when nothing catches), lets the other engine instance record it
// too when its handler was installed first, then aborts; the abort's report carries it.
template <class I>
[[noreturn]] void uncaughtException() {
    // Used when no current exception type is known; the reason stays empty for anything not
    // derived from std::exception.
    std::string name = "std::exception";
    std::string reason;
    if (std::type_info* type = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        // Falls back to the mangled name when demangling fails; free accepts the null result in
        // that case.
        name = status == 0 && demangled ? demangled : type->name();
        std::free(demangled);
    }
    if (auto current = std::current_exception()) {
        // Rethrowing is the only way to reach what(); catch (...) drops other types so termination
        // continues.
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
    }
    // Taken inside terminate before any unwinding, so the frames include the throw site; a
    // negative count is clamped to 0 below.
    void* frames[kMaxExceptionFrames];
    int count = backtrace(frames, static_cast<int>(kMaxExceptionFrames));
    std::uint64_t addresses[kMaxExceptionFrames];
    for (int i = 0; i < count; ++i) addresses[i] = reinterpret_cast<std::uint64_t>(frames[i]);
    log_writer_set_exception<I>(&crash_state<I>().writer, name.c_str(), reason.c_str(), addresses,
                                static_cast<std::size_t>(count > 0 ? count : 0));
    std::terminate_handler previous = previousTerminateHandler<I>();
    // Chains only to the other engine's handler, which records its own copy and aborts itself; any
    // other previous handler is never called.
    if (previous == uncaughtException<RPT> || previous == uncaughtException<Tally>) previous();
    std::abort();
}

template <class I>
std::mutex& sharedReporterMutex() {
    // One lock per instance, held while the shared reporter is first created and returned.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

template <class I>
CECrashReporter<I>::CECrashReporter(Passkey, std::string applicationIdentifier,
                                    std::string applicationVersion, Config config)
    : config_(config),
      applicationIdentifier_(std::move(applicationIdentifier)),
      applicationVersion_(std::move(applicationVersion)) {
    // The path is caches directory, kDirectoryName, then the sanitized identifier:
    // "com.example/app" becomes ".../com.example_app".
    crashReportDirectory_ = pf::FileManager::cachesDirectory() + "/" + kDirectoryName + "/" +
                            directoryNameFor(applicationIdentifier_);
}

template <class I>
std::shared_ptr<CECrashReporter<I>> CECrashReporter<I>::sharedReporter() {
    std::lock_guard lock(sharedReporterMutex<I>());
    // Created with the default configuration on the first call; later calls return the same
    // reporter.
    static std::shared_ptr<CECrashReporter> shared = init();
    return shared;
}

template <class I>
std::shared_ptr<CECrashReporter<I>> CECrashReporter<I>::init() {
    return initWithConfiguration(Config::defaultConfiguration());
}

template <class I>
std::shared_ptr<CECrashReporter<I>> CECrashReporter<I>::initWithConfiguration(
    const Config& config) {
    return initWithBundle(*pf::Bundle::mainBundle(), config);
}

template <class I>
std::shared_ptr<CECrashReporter<I>> CECrashReporter<I>::initWithBundle(const pf::Bundle& bundle,
                                                                       const Config& config) {
    // Prefers the bundle identifier and falls back to the process name; with neither, construction
    // throws. A missing version only logs and leaves the version empty.
    std::string identifier;
    if (auto id = bundle.bundleIdentifier()) {
        identifier = *id;
    } else {
        identifier = pf::ProcessInfo::processInfo().processName();
        if (identifier.empty()) {
            throw CECrashReporterException("Can not determine process identifier or process name");
        }
        log(pf::format("[CECrashReporter] Warning -- bundle identifier, using process name %s",
                       identifier));
    }
    std::string version;
    if (auto v = bundle.buildVersion()) {
        version = *v;
    } else {
        log("[CECrashReporter] Warning -- bundle version unavailable");
    }
    return initWithApplicationIdentifier(identifier, version, config);
}

template <class I>
std::shared_ptr<CECrashReporter<I>> CECrashReporter<I>::initWithApplicationIdentifier(
    const std::string& applicationIdentifier, const std::string& applicationVersion,
    const Config& config) {
    // Runs the once-only class set-up before any reporter exists, so the image list is populated
    // before enable or a live report reads it.
    setUpClass<I>();
    return std::make_shared<CECrashReporter>(Passkey{}, applicationIdentifier, applicationVersion,
                                             config);
}

template <class I>
std::string CECrashReporter<I>::queuedCrashReportDirectory() const {
    return crashReportDirectory_ + "/" + kQueuedReportsName;
}

template <class I>
std::string CECrashReporter<I>::crashReportPath() const {
    return crashReportDirectory_ + "/" + kPendingReportName;
}

template <class I>
bool CECrashReporter<I>::hasPendingCrashReport() const {
    return pf::FileManager::fileExists(crashReportPath());
}

template <class I>
std::optional<pf::Data> CECrashReporter<I>::loadPendingCrashReportData() const {
    return loadPendingCrashReportDataAndReturnError(nullptr);
}

template <class I>
std::optional<pf::Data> CECrashReporter<I>::loadPendingCrashReportDataAndReturnError(
    pf::ErrorPtr* error) const {
    return pf::FileManager::readFile(crashReportPath(), error);
}

template <class I>
bool CECrashReporter<I>::purgePendingCrashReport() {
    return purgePendingCrashReportAndReturnError(nullptr);
}

template <class I>
bool CECrashReporter<I>::purgePendingCrashReportAndReturnError(pf::ErrorPtr* error) {
    return pf::FileManager::removeItem(crashReportPath(), error);
}

template <class I>
bool CECrashReporter<I>::populateCrashReportDirectoryAndReturnError(pf::ErrorPtr* error) {
    // Creates the reporter directory before its queued subdirectory, with mode 0700 and
    // intermediates; a path is skipped only when it already exists as a directory.
    for (const std::string& dir : {crashReportDirectory_, queuedCrashReportDirectory()}) {
        bool isDirectory = false;
        if (pf::FileManager::fileExists(dir, &isDirectory) && isDirectory) continue;
        if (!pf::FileManager::createDirectory(dir, 0700, true, error)) return false;
    }
    return true;
}

template <class I>
std::uint32_t CECrashReporter<I>::mapToAsyncSymbolicationStrategy(std::uint64_t strategy) {
    // Keeps only the low two bits: a strategy of 6 maps to 2.
    return static_cast<std::uint32_t>(strategy & 3);
}

template <class I>
std::terminate_handler CECrashReporter<I>::uncaughtExceptionHandler() {
    return uncaughtException<I>;
}

template <class I>
bool CECrashReporter<I>::enableCrashReporter() {
    return enableCrashReporterAndReturnError(nullptr);
}

template <class I>
bool CECrashReporter<I>::enableCrashReporterAndReturnError(pf::ErrorPtr* error) {
    CrashState<I>& state = crash_state<I>();
    // The atomic exchange makes enabling first-come: a second enable on any reporter of the same
    // instance fails with Busy. The flag stays set if a later step fails.
    if (state.enabled.exchange(true)) {
        populate_error<I>(error, ReporterErrorCode::Busy,
                          "A CECrashReporter instance has already been enabled");
        return false;
    }
    if (!populateCrashReportDirectoryAndReturnError(error)) return false;
    std::string path = crashReportPath();
    std::string partialPath = path + kPartialReportSuffix;
    // Uses >= because memcpy below also copies the terminator; path is a prefix of partialPath.
    if (partialPath.size() >= sizeof state.partialPath) {
        populate_posix_error<I>(error, ENAMETOOLONG, "Crash report path is too long");
        return false;
    }
    std::memcpy(state.reportPath, path.c_str(), path.size() + 1);
    std::memcpy(state.partialPath, partialPath.c_str(), partialPath.size() + 1);
    // Refreshes the image list before the writer is initialized.
    pf::darwin::rescanImages();
    Status status = log_writer_init<I>(
        &state.writer, applicationIdentifier_.c_str(), applicationVersion_.c_str(),
        mapToAsyncSymbolicationStrategy(config_.symbolicationStrategy()), false);
    if (status != kSuccess) {
        populate_error<I>(error, ReporterErrorCode::Unknown, strerror<I>(status));
        return false;
    }
    auto handler = CECrashSignalHandler<I>::sharedHandler();
    if (!handler) {
        populate_posix_error<I>(error, ENOMEM, "Could not initialize alternative signal stack");
        return false;
    }
    // Type 1 routes SIGABRT through the signal handler and other crashes through the Mach
    // exception server; any other type registers every signal in kCrashSignals.
    if (config_.signalHandlerType() == 1) {
        if (!handler->registerHandlerForSignal(SIGABRT, signal_crash_callback<I>, &state, error)) {
            return false;
        }
        if (!enableMachExceptionServerWithPreviousPortSet(&previousMachPorts_,
                                                          mach_crash_callback<I>, &state, error)) {
            return false;
        }
        // Stores the replaced ports in the shared state for the crash callback; an empty set is
        // stored when nothing was replaced.
        state.previousMachPorts = previousMachPorts_ ? previousMachPorts_->asyncSafeRepresentation()
                                                     : MachExceptionPortSet{};
        // The server and the ports it replaced serve the rest of the process.
        static auto* kept = new std::vector<std::shared_ptr<const void>>();
        kept->push_back(machServer_);
        kept->push_back(previousMachPorts_);
    } else {
        for (int signo : kCrashSignals) {
            if (!handler->registerHandlerForSignal(signo, signal_crash_callback<I>, &state,
                                                   error)) {
                return false;
            }
        }
    }
    std::terminate_handler previous = std::set_terminate(uncaughtException<I>);
    // Does not overwrite the stored previous handler with this instance's own, which would make
    // uncaughtException call itself.
    if (previous != uncaughtException<I>) previousTerminateHandler<I>() = previous;
    enabled_ = true;
    return true;
}

template <class I>
bool CECrashReporter<I>::enableMachExceptionServerWithPreviousPortSet(
    std::shared_ptr<CECrashMachExceptionPortSet<I>>* previous, MachExceptionCallback<I> callback,
    void* context, pf::ErrorPtr* error) {
    // The mask is widened when the host's Darwin major version is 13 or later.
    exception_mask_t mask = 0x6E;
    if (auto host = CECrashHostInfo<I>::currentHostInfo();
        host && host->darwinVersion().major >= 13) {
        mask = 0x106E;
    }
    // Collects the underlying failure, which is attached as the cause of each error below.
    pf::ErrorPtr cause;
    auto server = CECrashMachExceptionServer<I>::initWithCallBack(callback, context, &cause);
    if (!server) {
        populate_error<I>(error, ReporterErrorCode::OperationFailed,
                          "Failed to instantiate the Mach exception server.", cause);
        return false;
    }
    auto port = server->exceptionPortWithMask(mask, &cause);
    if (!port) {
        populate_error<I>(error, ReporterErrorCode::OperationFailed,
                          "Failed to instantiate the Mach exception port.", cause);
        return false;
    }
    if (!port->registerForTask(pf::darwin::mach_task_self(), previous, &cause)) {
        populate_error<I>(error, ReporterErrorCode::OperationFailed,
                          "Failed to set the target task's mach exception ports.", cause);
        return false;
    }
    // A bridge install failure is reported with a synthesized Mach-domain KERN_FAILURE error as
    // its cause.
    if (pf::darwin::exception_bridge_install() != pf::darwin::KERN_SUCCESS) {
        populate_error<I>(error, ReporterErrorCode::OperationFailed,
                          "Failed to set the target task's mach exception ports.",
                          std::make_shared<pf::Error>(kMachErrorDomain, pf::darwin::KERN_FAILURE));
        return false;
    }
    // The server is kept only after every step has succeeded.
    machServer_ = std::move(server);
    return true;
}

template <class I>
void CECrashReporter<I>::setCrashCallbacks(const CECrashReporterCallbacks* callbacks) {
    // Callbacks are process-wide: once any reporter of the instance is enabled they are fixed.
    if (enabled_ || crash_state<I>().enabled.load()) {
        throw CECrashReporterException("The crash reporter has alread been enabled");
    }
    // Only version 0 of the callbacks struct is accepted; this check disappears under NDEBUG.
    assert(callbacks->version == 0 && "callbacks->version == 0");
    crash_state<I>().userContext = callbacks->context;
    crash_state<I>().handleSignal = callbacks->handleSignal;
}

template <class I>
std::optional<pf::Data> CECrashReporter<I>::generateLiveReport() {
    return generateLiveReportAndReturnError(nullptr);
}

template <class I>
std::optional<pf::Data> CECrashReporter<I>::generateLiveReportAndReturnError(pf::ErrorPtr* error) {
    return generateLiveReportWithThread(pf::darwin::mach_thread_self(), error);
}

template <class I>
std::optional<pf::Data> CECrashReporter<I>::generateLiveReportWithThread(
    pf::darwin::thread_t thread) {
    return generateLiveReportWithThread(thread, nullptr);
}

template <class I>
std::optional<pf::Data> CECrashReporter<I>::generateLiveReportWithThread(
    pf::darwin::thread_t thread, pf::ErrorPtr* error) {
    // mkstemp replaces XXXXXX in place and opens the file, so the string must stay writable.
    std::string path = pf::FileManager::temporaryDirectory() + "/live_crash_report.XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) {
        populate_posix_error<I>(error, errno, localized("Failed to create temporary path"));
        return std::nullopt;
    }
    LogWriter writer;
    if (log_writer_init<I>(&writer, applicationIdentifier_.c_str(), applicationVersion_.c_str(),
                           mapToAsyncSymbolicationStrategy(config_.symbolicationStrategy()),
                           true) != kSuccess) {
        log_writer_free<I>(&writer);
        close(fd);
        unlink(path.c_str());
        populate_error<I>(error, ReporterErrorCode::Unknown,
                          "Failed to write the crash report to disk");
        return std::nullopt;
    }
    pf::darwin::rescanImages();
    // The crash address is this function's return address, meaning the caller's code.
    CrashInfo info{
        5, 2, reinterpret_cast<std::uint64_t>(__builtin_return_address(0)), false, 0, nullptr, 0};
    Status status;
    // The callback must be a captureless lambda, so the writer, thread, info and fd reach it
    // through the Live struct passed as the context; for any other thread no state is passed in.
    if (thread == pf::darwin::mach_thread_self()) {
        struct Live {
            LogWriter* writer;
            pf::darwin::thread_t thread;
            CrashInfo* info;
            int fd;
        } live{&writer, thread, &info, fd};
        status = thread_state_current<I>(
            [](ThreadState* state, void* context) {
                auto* l = static_cast<Live*>(context);
                return write_live_report<I>(l->writer, &crash_state<I>().images, l->thread, state,
                                            l->info, l->fd);
            },
            &live);
    } else {
        status =
            write_live_report<I>(&writer, &crash_state<I>().images, thread, nullptr, &info, fd);
    }
    // The file is read back only after a successful write; bytes stays empty on either failure.
    std::optional<pf::Data> bytes;
    if (status != kSuccess) {
        log(pf::format("Write failed with error %s", strerror<I>(status)));
        populate_error<I>(error, ReporterErrorCode::Unknown,
                          "Failed to write the crash report to disk");
    } else if (!(bytes = pf::FileManager::readFile(path))) {
        populate_error<I>(error, ReporterErrorCode::Unknown,
                          localized("Unable to open live crash report for reading"));
    }
    // The writer and the temporary file are released on every path past initialization; a failure
    // to remove the file is logged, not returned.
    log_writer_free<I>(&writer);
    pf::ErrorPtr removeError;
    if (!pf::FileManager::removeItem(path, &removeError)) {
        log(pf::format("Failure occured deleting live crash report: %s",
                       removeError ? removeError->localizedDescription() : std::string()));
    }
    return bytes;
}

// Explicit instantiations provide the template definitions from this file for both engine
// instances.
template class CECrashReporter<RPT>;
template class CECrashReporter<Tally>;

}  // namespace cecrash
