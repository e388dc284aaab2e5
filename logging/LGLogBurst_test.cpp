// A burst of records from several threads: every record arrives, in order per thread, and the
// hub's memory stays bounded however long the burst. This program replaces the global operator
// new and delete to count the heap bytes in use, so it is a test program of its own.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "logging/LGAbstractLogger.h"
#include "logging/LGLog.h"

namespace {

std::atomic<std::int64_t> heapInUse{0};
std::atomic<std::int64_t> heapPeak{0};

void* countedNew(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    const auto bytes = static_cast<std::int64_t>(malloc_usable_size(block));
    const std::int64_t now = heapInUse.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::int64_t peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return block;
}

void countedDelete(void* block) noexcept {
    if (block == nullptr) return;
    heapInUse.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)),
                        std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return countedNew(size); }
void* operator new[](std::size_t size) { return countedNew(size); }
void operator delete(void* block) noexcept { countedDelete(block); }
void operator delete[](void* block) noexcept { countedDelete(block); }
void operator delete(void* block, std::size_t) noexcept { countedDelete(block); }
void operator delete[](void* block, std::size_t) noexcept { countedDelete(block); }

namespace {

constexpr int kThreads = 4;
constexpr int kRecordsPerThread = 250'000;
// The hub keeps at most 8192 records queued or being handed out and at most 8192 spent ones
// for reuse, and makes a new record only when no spent one is at hand. A record here is well
// under 1 KiB with its texts, so the burst may grow the heap by no more than this; a hub that
// queued the whole burst would need hundreds of megabytes.
constexpr std::int64_t kHeapBound = 16 * 1024 * 1024;

// Checks that each producer's records arrive one after the other (the producer is the
// context, its sequence number the line) and keeps none of them.
class SequenceCheckingLogger : public LGAbstractLogger {
public:
    SequenceCheckingLogger() : LGAbstractLogger("test.sequence") {}

    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override {
        int& expected = next[static_cast<std::size_t>(logMessage->logContext())];
        if (logMessage->lineNumber() != expected) outOfOrder.fetch_add(1);
        expected = logMessage->lineNumber() + 1;
    }

    std::vector<int> next = std::vector<int>(kThreads, 0);  // logger queue only
    std::atomic<int> outOfOrder{0};
};

TEST(LGLogBurstTest, MillionRecordsFromFourThreadsArriveInOrderWithinTheHeapBound) {
    auto logger = std::make_shared<SequenceCheckingLogger>();
    LGLog::addLogger(logger);
    LGLog::flushLog();
    const std::int64_t before = heapInUse.load();
    heapPeak.store(before);

    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([t] {
            for (int i = 0; i < kRecordsPerThread; ++i) {
                LGLog::log(true, kLGLogLevelAll, kLGLogFlagInfo, t, __FILE__, __func__, i, {},
                           "record %d of producer %d", i, t);
            }
        });
    }
    for (auto& producer : producers) producer.join();
    LGLog::flushLog();
    const std::int64_t grown = heapPeak.load() - before;

    std::vector<int> next;
    logger->loggerQueue()->sync([&] { next = logger->next; });
    EXPECT_EQ(next, std::vector<int>(kThreads, kRecordsPerThread));
    EXPECT_EQ(logger->outOfOrder.load(), 0);
    EXPECT_LT(grown, kHeapBound) << "the heap grew by " << grown << " bytes during the burst";
    LGLog::removeLogger(logger);
    LGLog::flushLog();
}

}  // namespace
