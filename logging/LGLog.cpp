#include "logging/LGLog.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "logging/LGBatchScope.h"
#include "logging/LGLoggerNode.h"
#include "platform/ProcessInfo.h"

namespace {

constexpr std::int64_t kMaxRecordsInFlight = 1000;
// A waiter for a unit is woken at the latest after this many units came back (and at the end
// of every batch): waking the producer for every single record costs more than the record.
constexpr std::int64_t kUnitsPerWake = 64;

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

// The 1000 units of records in flight: a counting semaphore whose uncontended path is one
// atomic operation on either side.
class RecordUnits {
public:
    explicit RecordUnits(std::int64_t units) : available_(units) {}

    void take() {
        if (tryTake()) return;
        std::unique_lock lock(mutex_);
        waiters_.fetch_add(1);
        returned_.wait(lock, [this] { return tryTake(); });
        waiters_.fetch_sub(1);
    }
    // Gives one unit back; wakes a waiter only when asked to (see kUnitsPerWake).
    void give(bool wake) {
        available_.fetch_add(1);
        if (wake) wakeWaiters();
    }
    void wakeWaiters() {
        if (waiters_.load() == 0) return;
        std::lock_guard lock(mutex_);  // a waiter between its check and its wait holds it
        returned_.notify_all();
    }

private:
    bool tryTake() {
        std::int64_t units = available_.load();
        while (units > 0) {
            if (available_.compare_exchange_weak(units, units - 1)) return true;
        }
        return false;
    }

    std::atomic<std::int64_t> available_;
    std::atomic<int> waiters_{0};
    std::mutex mutex_;
    std::condition_variable returned_;
};

using Records = std::vector<std::shared_ptr<const LGLogMessage>>;
// Fans one record out; `inBatch` lets the end of the batch wake waiting producers.
void lt_log(const std::shared_ptr<const LGLogMessage>& logMessage, bool inBatch);
// Fans a batch out in order and gives its units back.
void lt_logBatch(Records& records);

// The logging queue. Asynchronous records are handed over in batches: the first record of a
// batch submits one block that fans out every record of the batch, and later records join
// the open batch. Any other block submitted to the queue closes the open batch first, so
// records and blocks still run in the order they were submitted. Blocks run on an inner
// serial queue of the same label, which carries the queue-specific key.
class LoggingQueue final : public pf::DispatchQueue {
public:
    LoggingQueue() : DispatchQueue("lg.logging", true), inner_(createSerial("lg.logging")) {
        inner_->setSpecific(&kLoggingQueueKey,
                            std::shared_ptr<void>(std::shared_ptr<void>(), &kLoggingQueueKey));
    }

    void async(Block block) override {
        std::lock_guard lock(mutex_);
        open_ = nullptr;
        ++epoch_;
        inner_->async(std::move(block));
    }

    void sync(Block block) override {
        Records spent;  // freed after unlocking
        {
            std::lock_guard lock(mutex_);
            open_ = nullptr;
            ++epoch_;
            spent.swap(spent_);
        }
        inner_->sync(std::move(block));
    }

    void queueRecord(std::shared_ptr<const LGLogMessage> logMessage) {
        Records spent;  // freed after unlocking
        std::lock_guard lock(mutex_);
        spent.swap(spent_);
        if (!open_) {
            open_ = std::make_shared<Batch>();
            open_->epoch = epoch_;
            auto self = std::static_pointer_cast<LoggingQueue>(shared_from_this());
            inner_->async([self = std::move(self), batch = open_] { self->drain(*batch); });
        }
        open_->records.push_back(std::move(logMessage));
    }

private:
    struct Batch {
        Records records;          // guarded by mutex_
        std::uint64_t epoch = 0;  // epoch_ when the batch opened
    };

    void drain(Batch& batch) {
        Records records;
        Batch* current = &batch;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                records.swap(current->records);
                if (open_.get() == current) open_ = nullptr;  // later records start a new batch
            }
            if (records.empty()) return;
            lt_logBatch(records);
            std::lock_guard lock(mutex_);
            // Spent records are freed by the next producer: memory goes back on the thread
            // that took it, instead of both threads fighting over one allocator arena.
            if (spent_.empty()) {
                spent_.swap(records);
            } else {
                records.clear();  // freed here after all
            }
            // Records of a batch opened in the same epoch (no other block was queued since this
            // one, so its block sits right behind) go now: the queue stays busy instead of
            // being woken again for them.
            if (!open_ || open_->epoch != batch.epoch || open_->records.empty()) return;
            current = open_.get();
        }
    }

    const std::shared_ptr<pf::DispatchQueue> inner_;
    std::mutex mutex_;
    std::shared_ptr<Batch> open_;  // guarded by mutex_; the batch later records join
    std::uint64_t epoch_ = 0;      // guarded by mutex_; counts the other blocks submitted
    Records spent_;                // guarded by mutex_; fanned out, to be freed by a producer
};

struct Hub {
    Hub()
        : queue(std::make_shared<LoggingQueue>()),
          group(std::make_shared<FanOutGroup>()),
          units(kMaxRecordsInFlight) {
        loggers.reserve(4);
        const unsigned count = pf::ProcessInfo::processInfo().processorCount();
        processorCount = count > 0 ? count : 1;
        willTerminate = pf::NotificationCenter::defaultCenter().addObserver(
            std::string(kLGApplicationWillTerminateNotification), nullptr,
            [](const pf::Notification& notification) {
                LGLog::applicationWillTerminate(notification);
            });
    }

    const std::shared_ptr<LoggingQueue> queue;
    const std::shared_ptr<FanOutGroup> group;  // used on the logging queue only
    RecordUnits units;
    std::uint32_t processorCount;                        // written once here
    std::vector<std::shared_ptr<LGLoggerNode>> loggers;  // logging queue only
    std::int64_t unitsSinceWake = 0;                     // logging queue only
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

void lt_log(const std::shared_ptr<const LGLogMessage>& logMessage, bool inBatch) {
    Hub& h = hub();
    // Matching nodes run in parallel on a multi-processor host: all but the last through the
    // group, the last one synchronously meanwhile (it would otherwise leave the logging
    // queue idle). On one processor they run one after the other.
    const LGLoggerNode* node = nullptr;
    // Passed by reference: a std::function of a reference wrapper allocates nothing.
    auto callNode = [&] {
        callLogger("logMessage", [&] {
            LGBatchScope batch;
            node->logger()->logMessage(logMessage);
        });
    };
    const LGLoggerNode* last = nullptr;
    for (const auto& candidate : h.loggers) {
        if ((candidate->logLevel() & logMessage->logFlag()) == 0) continue;
        if (last != nullptr) {
            if (h.processorCount > 1) {
                h.group->enter();
                last->loggerQueue()->async([logger = last->logger(), logMessage, group = h.group] {
                    callLogger("logMessage", [&] {
                        LGBatchScope batch;
                        logger->logMessage(logMessage);
                    });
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
    h.units.give(!inBatch || ++h.unitsSinceWake % kUnitsPerWake == 0);
}

void lt_logBatch(Records& records) {
    Hub& h = hub();
    if (h.loggers.size() == 1) {
        // One logger: the batch goes to its queue in one hand-over, record after record, which
        // keeps the order and the one-record-at-a-time rule with no hop per record.
        const LGLoggerNode& node = *h.loggers.front();
        auto callAll = [&] {
            LGBatchScope batch;
            for (auto& record : records) {
                if ((node.logLevel() & record->logFlag()) != 0) {
                    callLogger("logMessage", [&] { node.logger()->logMessage(record); });
                }
                h.units.give(++h.unitsSinceWake % kUnitsPerWake == 0);
            }
        };
        node.loggerQueue()->sync(std::ref(callAll));
    } else {
        for (const auto& record : records) lt_log(record, true);
    }
    h.units.wakeWaiters();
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
    h.units.take();
    if (asynchronously) {
        h.queue->queueRecord(std::move(logMessage));
    } else {
        auto call = [&logMessage] { lt_log(logMessage, false); };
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
