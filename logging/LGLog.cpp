#include "logging/LGLog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "logging/LGBatchScope.h"
#include "logging/LGLoggerNode.h"
#include "platform/ProcessInfo.h"

namespace {

// As many as spdlog's asynchronous queue holds: producers run on while the logging thread waits
// for a processor, and the records in flight stay within a few megabytes (LGLogBurst_test).
constexpr std::int64_t kMaxRecordsInFlight = 8192;
// Units of a batch come back this many at a time (and the rest at the batch's end), waking any
// waiting producer: one atomic operation and one wake per record would cost more than the
// record, as the producers touch the same counter.
constexpr std::int64_t kUnitsPerGive = 64;
// A producer that sleeps for want of units is woken once this many are free again (and at the
// end of every batch).
constexpr std::int64_t kUnitsPerWake = kMaxRecordsInFlight / 2;
// Spent records the pool keeps for reuse (see RecordPool); beyond these they are freed. A record
// returns before its unit, so a producer makes a new one only when the others are in flight or
// in another producer's stock: the hub's records stay within about twice kMaxRecordsInFlight.
constexpr std::int64_t kMaxIdleRecords = kMaxRecordsInFlight;
// How long a drain waits for further entries before it ends.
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

// The units of records in flight: a counting semaphore whose uncontended path is one
// atomic operation on either side.
class RecordUnits {
public:
    explicit RecordUnits(std::int64_t units) : available_(units) {}

    void take() {
        if (tryTake()) return;
        // Units come back in bulk every few microseconds while the logging queue works: a
        // short spin catches them without the cost of sleeping and being woken. It yields the
        // processor now and then, which the logging queue's thread may be waiting for.
        const auto until = std::chrono::steady_clock::now() + kUnitSpin;
        do {
            for (int i = 0; i < 64; ++i) {
                pause();
                if (tryTake()) return;
            }
        } while (std::chrono::steady_clock::now() < until);
        std::unique_lock lock(mutex_);
        waiters_.fetch_add(1);
        returned_.wait(lock, [this] { return tryTake(); });
        waiters_.fetch_sub(1);
    }
    // Gives units back. Waiters are woken once kUnitsPerWake are free, or at once with
    // `wakeNow` (the end of a batch, a single record): each wake costs both threads a trip
    // through the scheduler, so a sleeping producer is woken for a run of records.
    void give(std::int64_t units, bool wakeNow) {
        const std::int64_t now = available_.fetch_add(units) + units;
        if (wakeNow || now >= kUnitsPerWake) wakeWaiters();
    }

private:
    void wakeWaiters() {
        if (waiters_.load() == 0) return;
        // A waiter between its check and its wait holds the lock. The wake comes after it is
        // let go, so the woken thread does not run straight into it.
        { std::lock_guard lock(mutex_); }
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
// Fans one record out and lets it go; `inBatch` lets the end of the batch wake waiting
// producers.
void lt_log(std::shared_ptr<const LGLogMessage>& logMessage, bool inBatch);
// Fans a batch out in order and gives its units back.
void lt_logBatch(Records& records);

// One entry of the logging queue: a record, a block, or a synchronous block whose caller waits.
struct QueueNode {
    enum class Kind { Record, Block, Ticket };
    explicit QueueNode(Kind kind) : kind(kind) {}

    QueueNode* next = nullptr;  // set before the node is published, read after it is taken
    const Kind kind;
    // Whether the queue frees the node once it ran; a pooled record's node lives in the record
    // (see PooledRecord) and goes with it.
    bool standalone = true;
    std::shared_ptr<const LGLogMessage> record;
    pf::DispatchQueue::Block block;
    struct SyncTicket* ticket = nullptr;
};

// A synchronous block: run by whichever thread drains the queue when it comes up, while its
// caller waits.
struct SyncTicket {
    pf::DispatchQueue::Block* block = nullptr;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable ran;

    void run() {
        try {
            (*block)();
        } catch (...) {
            failure = std::current_exception();
        }
        // Told under the lock: the caller's stack, which holds the ticket, goes once it sees
        // `done`.
        std::lock_guard lock(mutex);
        done.store(true, std::memory_order_release);
        ran.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex);
        ran.wait(lock, [this] { return done.load(std::memory_order_acquire); });
    }
};

// A record built by the hub, with its queue entry and the room for its shared_ptr's control
// block. When its last reference goes, wherever that is, it returns to the pool (RecordPool)
// and comes out again with its texts' buffers: in steady state a record costs no allocation.
struct PooledRecord {
    explicit PooledRecord(LGLogMessage::PoolKey key) : node(QueueNode::Kind::Record), message(key) {
        node.standalone = false;
    }
    // Its entry in the logging queue; it holds the record (so itself) until the queue takes the
    // record out of it.
    QueueNode node;
    LGLogMessage message;
    alignas(std::max_align_t) unsigned char control[64];
    PooledRecord* nextIdle = nullptr;  // its link while it waits in the pool
};

// Spent records, for the producers to refill. Any thread gives a record back (one atomic push);
// a producer takes the whole returned list at once into a stock of its own, so taking costs no
// atomic operation per record and cannot meet a record that is taken and given back meanwhile.
class RecordPool {
public:
    PooledRecord* take(LGLogMessage::PoolKey key) {
        Stock& stock = stock_;
        if (stock.head == nullptr) {
            settle(stock);
            if (!stock.ended && returned_.load(std::memory_order_relaxed) != nullptr) {
                thread_local StockReturn stockReturn{this};
                stock.head = returned_.exchange(nullptr, std::memory_order_acquire);
            }
            if (stock.head == nullptr) return new PooledRecord(key);
        }
        if (++stock.taken == kTakenPerSettle) settle(stock);
        return std::exchange(stock.head, stock.head->nextIdle);
    }

    // Keeps the record for reuse, or frees it when the pool holds kMaxIdleRecords: a logger
    // that kept many records and let them go at once does not grow the pool for good.
    void give(PooledRecord* record) noexcept {
        if (idle_.load(std::memory_order_relaxed) >= kMaxIdleRecords) {
            delete record;
            return;
        }
        idle_.fetch_add(1, std::memory_order_relaxed);
        pushReturned(record, record);
    }

private:
    // A producer's stock counts as idle until this many of its records were taken, or it is used
    // up: one atomic operation per record on the count would cost more than the rest of taking.
    static constexpr std::int64_t kTakenPerSettle = 64;

    // A producer's records, some of them still counted as idle (see kTakenPerSettle). Trivially
    // destructible, so that it stays usable while the thread's other objects are destroyed.
    struct Stock {
        PooledRecord* head = nullptr;
        std::int64_t taken = 0;
        bool ended = false;  // the stock went back: later records of the thread are made new
    };

    // Gives the thread's stock back when the thread ends.
    struct StockReturn {
        RecordPool* pool;
        ~StockReturn() {
            Stock& stock = stock_;
            stock.ended = true;
            pool->settle(stock);
            if (stock.head == nullptr) return;
            PooledRecord* last = stock.head;
            while (last->nextIdle != nullptr) last = last->nextIdle;
            pool->pushReturned(std::exchange(stock.head, nullptr), last);
        }
    };

    void settle(Stock& stock) {
        if (stock.taken > 0) {
            idle_.fetch_sub(std::exchange(stock.taken, 0), std::memory_order_relaxed);
        }
    }

    void pushReturned(PooledRecord* first, PooledRecord* last) noexcept {
        PooledRecord* top = returned_.load(std::memory_order_relaxed);
        do {
            last->nextIdle = top;
        } while (!returned_.compare_exchange_weak(top, first, std::memory_order_release,
                                                  std::memory_order_relaxed));
    }

    static thread_local Stock stock_;
    std::atomic<PooledRecord*> returned_{nullptr};
    // Records in the returned list and in the producers' stocks.
    std::atomic<std::int64_t> idle_{0};
};

thread_local RecordPool::Stock RecordPool::stock_;

void giveBackRecord(PooledRecord* record) noexcept;

// The shared_ptr of a pooled record: it frees nothing, and its control block goes into the
// record; releasing that block, the last thing the shared_ptr does, gives the record back.
struct KeepRecord {
    void operator()(const LGLogMessage* /*message*/) const noexcept {}
};

template <typename T>
struct RecordAllocator {
    using value_type = T;
    explicit RecordAllocator(PooledRecord* record) : record(record) {}
    template <typename U>
    RecordAllocator(const RecordAllocator<U>& other) : record(other.record) {}  // NOLINT

    T* allocate(std::size_t count) {
        static_assert(sizeof(T) <= sizeof(PooledRecord::control) &&
                      alignof(T) <= alignof(std::max_align_t));
        (void)count;  // always one control block
        return reinterpret_cast<T*>(record->control);
    }
    void deallocate(T* /*block*/, std::size_t /*count*/) noexcept { giveBackRecord(record); }
    template <typename U>
    bool operator==(const RecordAllocator<U>& other) const {
        return record == other.record;
    }

    PooledRecord* record;
};

[[noreturn]] void abortSyncDeadlock() {
    std::fprintf(stderr,
                 "pf::DispatchQueue: sync onto queue \"lg.logging\", which the calling thread "
                 "already holds, would deadlock\n");
    std::fflush(stderr);
    std::abort();
}

// The logging queue. Records and blocks enter one lock-free list, so they run in the order they
// were submitted; a producer pays one atomic exchange. One thread at a time drains the list:
// a pool thread on the inner serial queue, which lingers a moment for more entries before it
// ends (records come in bursts, and a new drain costs a wake-up of a pool thread), or a
// synchronous caller that found nobody draining, on its own thread. Consecutive records go to
// the loggers as one batch. Blocks run on the inner serial queue of the same label, which
// carries the queue-specific key.
class LoggingQueue final : public pf::DispatchQueue {
public:
    LoggingQueue() : DispatchQueue("lg.logging", true), inner_(createSerial("lg.logging")) {
        inner_->setSpecific(&kLoggingQueueKey,
                            std::shared_ptr<void>(std::shared_ptr<void>(), &kLoggingQueueKey));
    }

    void async(Block block) override {
        auto* node = new QueueNode(QueueNode::Kind::Block);
        node->block = std::move(block);
        push(node);
    }

    void sync(Block block) override {
        if (inner_->isCurrent()) abortSyncDeadlock();
        SyncTicket ticket;
        ticket.block = &block;
        auto* node = new QueueNode(QueueNode::Kind::Ticket);
        node->ticket = &ticket;
        if (!push(node, false)) {
            // Nobody drains: this thread does, up to its own block, without a thread hop.
            inner_->sync([this, &ticket] {
                while (!ticket.done.load(std::memory_order_acquire)) drainOnce();
            });
            stopDraining();
        } else {
            ticket.wait();
        }
        if (ticket.failure) std::rethrow_exception(ticket.failure);
    }

    // Queues a record the hub did not build.
    void queueRecord(std::shared_ptr<const LGLogMessage> logMessage) {
        auto* node = new QueueNode(QueueNode::Kind::Record);
        node->record = std::move(logMessage);
        push(node);
    }

    // Queues a record from the pool, which holds itself through its node.
    void queueRecord(PooledRecord& record, std::shared_ptr<const LGLogMessage> logMessage) {
        record.node.record = std::move(logMessage);
        push(&record.node);
    }

private:
    enum : int { kIdle = 0, kDraining = 1 };

    // Publishes the node. When nobody drains, a drain is started on the pool when
    // `startDrain` is set; otherwise the caller becomes the drainer. Returns whether
    // somebody else drains (or was started to).
    bool push(QueueNode* node, bool startDrain = true) {
        QueueNode* top = head_.load(std::memory_order_relaxed);
        do {
            node->next = top;
        } while (!head_.compare_exchange_weak(top, node, std::memory_order_seq_cst,
                                              std::memory_order_relaxed));
        if (state_.load(std::memory_order_seq_cst) != kIdle) return true;
        int idle = kIdle;
        if (!state_.compare_exchange_strong(idle, kDraining, std::memory_order_seq_cst)) {
            return true;
        }
        if (!startDrain) return false;
        auto self = std::static_pointer_cast<LoggingQueue>(shared_from_this());
        inner_->async([self = std::move(self)] { self->drainOnPool(); });
        return true;
    }

    void drainOnPool() {
        for (;;) {
            while (drainOnce() || linger()) {
            }
            if (!stopDraining()) return;
        }
    }

    // Gives up draining; true when entries came meanwhile and this thread drains again.
    bool stopDraining() {
        state_.store(kIdle, std::memory_order_seq_cst);
        if (head_.load(std::memory_order_seq_cst) == nullptr) return false;
        int idle = kIdle;
        if (!state_.compare_exchange_strong(idle, kDraining, std::memory_order_seq_cst)) {
            return false;  // a producer took over
        }
        if (inner_->isCurrent()) return true;
        // A synchronous caller drained and returns now: the rest goes to the pool.
        auto self = std::static_pointer_cast<LoggingQueue>(shared_from_this());
        inner_->async([self = std::move(self)] { self->drainOnPool(); });
        return false;
    }

    // Runs every entry queued so far, in order; false when there was none.
    bool drainOnce() {
        QueueNode* taken = head_.exchange(nullptr, std::memory_order_acquire);
        if (taken == nullptr) return false;
        // The list holds the newest first.
        QueueNode* ordered = nullptr;
        while (taken != nullptr) {
            QueueNode* next = taken->next;
            taken->next = ordered;
            ordered = taken;
            taken = next;
        }
        while (ordered != nullptr) {
            QueueNode* node = ordered;
            ordered = node->next;
            switch (node->kind) {
                case QueueNode::Kind::Record:
                    // A pooled record's node goes with the record.
                    records_.push_back(std::move(node->record));
                    if (node->standalone) delete node;
                    continue;  // consecutive records go out together
                case QueueNode::Kind::Block:
                    handOutRecords();
                    node->block();
                    break;
                case QueueNode::Kind::Ticket:
                    handOutRecords();
                    node->ticket->run();
                    break;
            }
            delete node;
        }
        handOutRecords();
        return true;
    }

    void handOutRecords() {
        if (records_.empty()) return;
        lt_logBatch(records_);
        records_.clear();
    }

private:
    // Spins until an entry is queued or kLinger has passed; true when one came.
    bool linger() {
        const auto until = std::chrono::steady_clock::now() + kLinger;
        for (;;) {
            for (int i = 0; i < 64; ++i) {
                if (head_.load(std::memory_order_relaxed) != nullptr) return true;
                pause();
            }
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::yield();
        }
    }

    const std::shared_ptr<pf::DispatchQueue> inner_;
    std::atomic<QueueNode*> head_{nullptr};  // newest first
    std::atomic<int> state_{kIdle};          // kDraining while a thread drains the list
    Records records_;                        // the drainer's only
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
    RecordPool pool;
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

void giveBackRecord(PooledRecord* record) noexcept { hub().pool.give(record); }

void returnUnit(Hub& h, bool inBatch) {
    if (!inBatch) {
        h.units.give(1, true);
    } else if (++h.unitsOwed == kUnitsPerGive) {
        h.units.give(std::exchange(h.unitsOwed, 0), false);
    }
}

void settleUnits(Hub& h) {
    if (h.unitsOwed == 0) return;
    h.units.give(std::exchange(h.unitsOwed, 0), true);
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

void lt_log(std::shared_ptr<const LGLogMessage>& logMessage, bool inBatch) {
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
    logMessage.reset();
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
                // Back to the pool before its unit: a producer that gets the unit finds a
                // spent record to refill instead of making a new one.
                record.reset();
                returnUnit(h, true);
            }
        };
        node.loggerQueue()->sync(std::ref(callAll));
    } else {
        for (auto& record : records) lt_log(record, true);
    }
    settleUnits(h);
}

void lt_flush() {
    Hub& h = hub();
    // As in the fan-out, the last logger flushes synchronously meanwhile.
    const std::size_t count = h.loggers.size();
    for (std::size_t i = 0; i + 1 < count; ++i) {
        h.group->enter();
        h.loggers[i]->loggerQueue()->async([logger = h.loggers[i]->logger(), group = h.group] {
            callLogger("flush", [&] { logger->flush(); });
            group->leave();
        });
    }
    if (count > 0) {
        const LGLoggerNode& last = *h.loggers.back();
        auto flushLast = [&last] { callLogger("flush", [&] { last.logger()->flush(); }); };
        last.loggerQueue()->sync(std::ref(flushLast));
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

void LGLog::logFormatted(bool asynchronous, std::int32_t level, std::int32_t flag,
                         std::int32_t context, const char* file, const char* function,
                         std::int32_t line, pf::Value tag, std::string_view format,
                         std::span<const pf::FormatArg> args) {
    Hub& h = hub();
    const LGLogMessage::PoolKey key;
    PooledRecord* record = h.pool.take(key);
    try {
        record->message.refill(key, format, args, level, flag, context, file, function, line,
                               std::move(tag), 0);
    } catch (...) {
        h.pool.give(record);
        throw;
    }
    std::shared_ptr<const LGLogMessage> message(&record->message, KeepRecord{},
                                                RecordAllocator<char>(record));
    if (!asynchronous) {
        queueLogMessage(std::move(message), false);
        return;
    }
    h.units.take();
    h.queue->queueRecord(*record, std::move(message));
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
