#include "logging/LGLog.h"

#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "logging/LGLoggerNode.h"
#include "platform/ProcessInfo.h"
#include "platform/Semaphore.h"

namespace {

constexpr std::int64_t kMaxRecordsInFlight = 1000;

// Its address marks the logging queue (queue-specific key and value).
char kLoggingQueueKey;

// Counts outstanding logger calls of one fan-out or flush; the logging queue waits on it.
class FanOutGroup {
public:
    void enter() {
        std::lock_guard lock(mutex_);
        ++pending_;
    }
    void leave() {
        {
            std::lock_guard lock(mutex_);
            --pending_;
        }
        done_.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int pending_ = 0;  // guarded by mutex_
};

struct Hub {
    Hub()
        : queue(pf::DispatchQueue::createSerial("lg.logging")),
          group(std::make_shared<FanOutGroup>()),
          semaphore(kMaxRecordsInFlight) {
        loggers.reserve(4);
        queue->setSpecific(&kLoggingQueueKey,
                           std::shared_ptr<void>(std::shared_ptr<void>(), &kLoggingQueueKey));
        const unsigned count = pf::ProcessInfo::processInfo().processorCount();
        processorCount = count > 0 ? count : 1;
        willTerminate = pf::NotificationCenter::defaultCenter().addObserver(
            std::string(kLGApplicationWillTerminateNotification), nullptr,
            [](const pf::Notification& notification) {
                LGLog::applicationWillTerminate(notification);
            });
    }

    const std::shared_ptr<pf::DispatchQueue> queue;
    const std::shared_ptr<FanOutGroup> group;  // used on the logging queue only
    pf::Semaphore semaphore;
    std::uint32_t processorCount;                        // written once here
    std::vector<std::shared_ptr<LGLoggerNode>> loggers;  // logging queue only
    pf::NotificationCenter::ObserverToken willTerminate;
};

// The hub lives to the end of the process: loggers' queues may still run while static
// objects are destroyed at exit, so it is never torn down.
Hub& hub() {
    static Hub* const instance = new Hub();
    return *instance;
}

// A logger that throws must not take the hub or the other loggers down with it. The report
// goes straight to standard error: logging it would need the hub it is failing in.
template <typename Call>
void callLogger(const char* what, Call&& call) noexcept {
    try {
        call();
    } catch (const std::exception& e) {
        std::string line =
            std::string("LGLog: a logger failed in ") + what + ": " + e.what() + "\n";
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    } catch (...) {
        std::string line = std::string("LGLog: a logger failed in ") + what + "\n";
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    }
}

void lt_addLogger(std::shared_ptr<LGLogger> logger, std::int32_t logLevel) {
    auto queue = logger->loggerQueue();
    if (!queue) queue = pf::DispatchQueue::createSerial(logger->loggerName());
    queue->async([logger] { callLogger("didAddLogger", [&] { logger->didAddLogger(); }); });
    hub().loggers.push_back(LGLoggerNode::nodeWithLogger(std::move(logger), queue, logLevel));
}

void lt_removeLogger(const std::shared_ptr<LGLogger>& logger) {
    auto& loggers = hub().loggers;
    for (auto it = loggers.begin(); it != loggers.end(); ++it) {
        if ((*it)->logger() != logger) continue;
        (*it)->loggerQueue()->async(
            [logger] { callLogger("willRemoveLogger", [&] { logger->willRemoveLogger(); }); });
        loggers.erase(it);
        return;
    }
}

void lt_removeAllLoggers() {
    auto& loggers = hub().loggers;
    for (const auto& node : loggers) {
        node->loggerQueue()->async([logger = node->logger()] {
            callLogger("willRemoveLogger", [&] { logger->willRemoveLogger(); });
        });
    }
    loggers.clear();
}

void lt_log(const std::shared_ptr<const LGLogMessage>& logMessage) {
    Hub& h = hub();
    // Matching nodes run in parallel on a multi-processor host: all but the last through the
    // group, the last one synchronously meanwhile (it would otherwise leave the logging
    // queue idle). On one processor they run one after the other.
    const LGLoggerNode* node = nullptr;
    // Passed by reference: a std::function of a reference wrapper allocates nothing.
    auto callNode = [&] {
        callLogger("logMessage", [&] { node->logger()->logMessage(logMessage); });
    };
    const LGLoggerNode* last = nullptr;
    for (const auto& candidate : h.loggers) {
        if ((candidate->logLevel() & logMessage->logFlag()) == 0) continue;
        if (last != nullptr) {
            if (h.processorCount > 1) {
                h.group->enter();
                last->loggerQueue()->async([logger = last->logger(), logMessage, group = h.group] {
                    callLogger("logMessage", [&] { logger->logMessage(logMessage); });
                    group->leave();
                });
            } else {
                node = last;
                last->loggerQueue()->sync(std::ref(callNode));
            }
        }
        last = candidate.get();
    }
    if (last != nullptr) {
        node = last;
        last->loggerQueue()->sync(std::ref(callNode));
        h.group->wait();
    }
    h.semaphore.signal();
}

void lt_flush() {
    Hub& h = hub();
    for (const auto& node : h.loggers) {
        h.group->enter();
        node->loggerQueue()->async([logger = node->logger(), group = h.group] {
            callLogger("flush", [&] { logger->flush(); });
            group->leave();
        });
    }
    h.group->wait();
}

}  // namespace

std::shared_ptr<pf::DispatchQueue> LGLog::loggingQueue() { return hub().queue; }

bool LGLog::isOnGlobalLoggingQueue() {
    return pf::DispatchQueue::getCurrentSpecific(&kLoggingQueueKey).get() == &kLoggingQueueKey;
}

void LGLog::addLogger(std::shared_ptr<LGLogger> logger) {
    addLogger(std::move(logger), kLGLogLevelAll);
}

void LGLog::addLogger(std::shared_ptr<LGLogger> logger, std::int32_t logLevel) {
    if (!logger) return;
    hub().queue->async([logger = std::move(logger), logLevel]() mutable {
        lt_addLogger(std::move(logger), logLevel);
    });
}

void LGLog::removeLogger(const std::shared_ptr<LGLogger>& logger) {
    if (!logger) return;
    hub().queue->async([logger] { lt_removeLogger(logger); });
}

void LGLog::removeAllLoggers() {
    hub().queue->async([] { lt_removeAllLoggers(); });
}

std::vector<std::shared_ptr<LGLogger>> LGLog::allLoggers() {
    std::vector<std::shared_ptr<LGLogger>> result;
    hub().queue->sync([&result] {
        for (const auto& node : hub().loggers) result.push_back(node->logger());
    });
    return result;
}

void LGLog::log(bool asynchronous, std::shared_ptr<const LGLogMessage> logMessage) {
    if (!logMessage) return;
    queueLogMessage(std::move(logMessage), asynchronous);
}

void LGLog::logText(bool asynchronous, std::string text, std::int32_t level, std::int32_t flag,
                    std::int32_t context, const char* file, const char* function, std::int32_t line,
                    pf::Value tag) {
    queueLogMessage(std::make_shared<const LGLogMessage>(std::move(text), level, flag, context,
                                                         file, function, line, std::move(tag), 0),
                    asynchronous);
}

void LGLog::queueLogMessage(std::shared_ptr<const LGLogMessage> logMessage, bool asynchronously) {
    Hub& h = hub();
    h.semaphore.wait();
    if (asynchronously) {
        h.queue->async([logMessage = std::move(logMessage)] { lt_log(logMessage); });
    } else {
        auto call = [&logMessage] { lt_log(logMessage); };
        h.queue->sync(std::ref(call));
    }
}

void LGLog::flushLog() {
    hub().queue->sync([] { lt_flush(); });
}

bool LGLog::isRegisteredClass(const pf::ClassInfo& classInfo) {
    const auto& operations = classInfo.classOperations;
    auto getter = operations.find(kLGLogLevelSelector);
    auto setter = operations.find(kLGSetLogLevelSelector);
    return getter != operations.end() && setter != operations.end() &&
           std::any_cast<LGClassLogLevelGetter>(&getter->second) != nullptr &&
           std::any_cast<LGClassLogLevelSetter>(&setter->second) != nullptr;
}

std::vector<std::shared_ptr<const pf::ClassInfo>> LGLog::registeredClasses() {
    std::vector<std::shared_ptr<const pf::ClassInfo>> result;
    const auto& registry = pf::ClassRegistry::shared();
    for (const auto& name : registry.allClassNames()) {
        auto info = registry.find(name);
        if (info && isRegisteredClass(*info)) result.push_back(std::move(info));
    }
    return result;
}

std::vector<std::string> LGLog::registeredClassNames() {
    std::vector<std::string> names;
    for (const auto& info : registeredClasses()) names.push_back(info->name);
    return names;
}

std::int32_t LGLog::logLevelForClass(const pf::ClassInfo& classInfo) {
    if (!isRegisteredClass(classInfo)) return -1;
    const auto& getter = std::any_cast<const LGClassLogLevelGetter&>(
        classInfo.classOperations.find(kLGLogLevelSelector)->second);
    return getter ? getter() : -1;
}

std::int32_t LGLog::logLevelForClassWithName(std::string_view className) {
    auto info = pf::ClassRegistry::shared().find(className);
    return info ? logLevelForClass(*info) : -1;
}

void LGLog::setLogLevel(std::int32_t logLevel, const pf::ClassInfo& forClass) {
    if (!isRegisteredClass(forClass)) return;
    const auto& setter = std::any_cast<const LGClassLogLevelSetter&>(
        forClass.classOperations.find(kLGSetLogLevelSelector)->second);
    if (setter) setter(logLevel);
}

void LGLog::setLogLevelForClassWithName(std::int32_t logLevel, std::string_view className) {
    if (auto info = pf::ClassRegistry::shared().find(className)) setLogLevel(logLevel, *info);
}

void LGLog::applicationWillTerminate(const pf::Notification& /*notification*/) { flushLog(); }
