#include "logging/LGLog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <utility>

#include "logging/LGBatchScope.h"
#include "logging/LGLoggerNode.h"
#include "platform/ProcessInfo.h"

namespace {

constexpr std::int64_t kMaxRecordsInFlight = 1000;
// Units of a batch come back this many at a time (and the rest at the batch's end), waking any
// waiting producer: one atomic operation and one wake per record would cost more than the
// record, as the producers touch the same counter.
constexpr std::int64_t kUnitsPerGive = 64;
// Records fanned out and kept for the producers to free (see LoggingQueue::drain).
constexpr std::size_t kMaxSpentRecords = kMaxRecordsInFlight;

// How long a batch's block waits for further records before it ends.
constexpr auto kLinger = std::chrono::microseconds(50);

// How long a producer without units spins before it sleeps.
constexpr auto kUnitSpin = std::chrono::microseconds(20);

// Tells the processor that the thread spins.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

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
        // Units come back in bulk every few microseconds while the logging queue works: a
        // short spin catches them without the cost of sleeping and being woken.
        const auto until = std::chrono::steady_clock::now() + kUnitSpin;
        do {
            pause();
            if (tryTake()) return;
        } while (std::chrono::steady_clock::now() < until);
        std::unique_lock lock(mutex_);
        waiters_.fetch_add(1);
        returned_.wait(lock, [this] { return tryTake(); });
        waiters_.fetch_sub(1);
    }
    // Gives units back and wakes the waiters.
    void give(std::int64_t units) {
        available_.fetch_add(units);
        wakeWaiters();
    }

private:
    void wakeWaiters() {
        if (waiters_.load() == 0) return;
        std::lock_guard lock(mutex_);  // a waiter between its check and its wait holds it
        returned_.notify_all();
    }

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
struct Hub;
// Gives the unit of a fanned-out record back: at once outside a batch, in bulk within one.
void returnUnit(Hub& h, bool inBatch);
// Gives back the units a batch still owes.
void settleUnits(Hub& h);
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
        closeBatch();
        inner_->async(std::move(block));
    }

    void sync(Block block) override {
        std::deque<std::shared_ptr<const LGLogMessage>> spent;  // freed after unlocking
        {
            std::lock_guard lock(mutex_);
            closeBatch();
            spent.swap(spent_);
        }
        inner_->sync(std::move(block));
    }

    void queueRecord(std::shared_ptr<const LGLogMessage> logMessage) {
        std::shared_ptr<const LGLogMessage> spent;  // freed after unlocking
        std::lock_guard lock(mutex_);
        if (!spent_.empty()) {
            spent = std::move(spent_.front());
            spent_.pop_front();
        }
        if (!open_) {
            open_ = std::make_shared<Batch>();
            auto self = std::static_pointer_cast<LoggingQueue>(shared_from_this());
            inner_->async([self = std::move(self), batch = open_] { self->drain(*batch); });
        }
        open_->records.push_back(std::move(logMessage));
        changes_.fetch_add(1, std::memory_order_relaxed);
    }

private:
    // Records that arrive while a batch's block runs join that batch, until another block is
    // submitted to the queue (which closes it, so records and blocks keep their order) or the
    // block finds no records left.
    struct Batch {
        Records records;  // guarded by mutex_
    };

    // Called with mutex_ held: records queued from now on go into a new batch, behind the
    // block about to be submitted.
    void closeBatch() {
        open_ = nullptr;
        changes_.fetch_add(1, std::memory_order_relaxed);
    }

    void drain(Batch& batch) {
        Records records;
        while (takeRecords(batch, records)) {
            lt_logBatch(records);
            std::lock_guard lock(mutex_);
            // Spent records are freed by the producers, one with each new record: memory
            // goes back on the thread that took it, a block at a time, which the
            // allocator's per-thread cache serves at once (a whole batch freed in one go
            // overflows it, and two threads freeing fight over one allocator arena).
            const std::size_t room = kMaxSpentRecords - std::min(kMaxSpentRecords, spent_.size());
            const auto kept =
                records.begin() + static_cast<std::ptrdiff_t>(std::min(room, records.size()));
            std::move(records.begin(), kept, std::back_inserter(spent_));
        }
        // Beyond kMaxSpentRecords they are freed here, so memory stays bounded when the
        // producers fall silent.
    }

    // Moves the batch's queued records into `records` (what was there is freed). With none
    // queued, waits a moment for more, as records tend to come in bursts and a new block costs
    // a wake-up of a pool thread; then closes the batch. False when the batch is done.
    bool takeRecords(Batch& batch, Records& records) {
        records.clear();
        for (bool waited = false;; waited = true) {
            {
                std::lock_guard lock(mutex_);
                records.swap(batch.records);
                if (!records.empty()) return true;
                // Closed by another block: later records have a block of their own.
                if (open_.get() != &batch) return false;
                if (waited) {
                    open_ = nullptr;
                    return false;
                }
            }
            awaitChange();
        }
    }

    // Spins until a record or a block is queued, or kLinger has passed.
    void awaitChange() {
        const std::uint64_t seen = changes_.load(std::memory_order_relaxed);
        const auto until = std::chrono::steady_clock::now() + kLinger;
        while (changes_.load(std::memory_order_relaxed) == seen &&
               std::chrono::steady_clock::now() < until) {
            pause();
        }
    }

    const std::shared_ptr<pf::DispatchQueue> inner_;
    std::mutex mutex_;
    std::shared_ptr<Batch> open_;  // guarded by mutex_; the batch later records join
    // Guarded by mutex_: fanned out, to be freed by producers.
    std::deque<std::shared_ptr<const LGLogMessage>> spent_;
    // Counts records and blocks queued; a lingering batch watches it without the lock.
    std::atomic<std::uint64_t> changes_{0};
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
    std::int64_t unitsOwed = 0;  // logging queue only: units of fanned-out records not yet given
    pf::NotificationCenter::ObserverToken willTerminate;
};

// The hub lives to the end of the process: loggers' queues may still run while static
// objects are destroyed at exit, so it is never torn down.
Hub& hub() {
    static Hub* const instance = new Hub();
    return *instance;
}

void returnUnit(Hub& h, bool inBatch) {
    if (!inBatch) {
        h.units.give(1);
    } else if (++h.unitsOwed == kUnitsPerGive) {
        settleUnits(h);
    }
}

void settleUnits(Hub& h) {
    if (h.unitsOwed == 0) return;
    h.units.give(std::exchange(h.unitsOwed, 0));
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
    returnUnit(h, inBatch);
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
                returnUnit(h, true);
            }
        };
        node.loggerQueue()->sync(std::ref(callAll));
    } else {
        for (const auto& record : records) lt_log(record, true);
    }
    settleUnits(h);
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
