#pragma once

// A formatter that puts the date and a short queue or thread label before each line:
// "2024-05-01 09:03:07:042 [main] text". Shared: it may serve several loggers, whose queues
// call it at the same time; replacements and lengths may be changed from any thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "logging/LGLogger.h"
#include "platform/Date.h"
#include "platform/DateFormatter.h"

class LGDispatchQueueLogFormatter : public LGLogFormatter {
public:
    // The main queue's label starts out replaced by "main".
    LGDispatchQueueLogFormatter();
    LGDispatchQueueLogFormatter(const LGDispatchQueueLogFormatter&) = delete;
    LGDispatchQueueLogFormatter& operator=(const LGDispatchQueueLogFormatter&) = delete;

    // Labels are padded with spaces to the minimum and cut to the maximum, both counted in
    // UTF-16 units; 0 means none. A cut never splits a composed character.
    std::uint64_t minQueueLength() const { return minQueueLength_.load(); }
    void setMinQueueLength(std::uint64_t length) { minQueueLength_.store(length); }
    std::uint64_t maxQueueLength() const { return maxQueueLength_.load(); }
    void setMaxQueueLength(std::uint64_t length) { maxQueueLength_.store(length); }

    std::optional<std::string> replacementStringForQueueLabel(const std::string& label) const;
    // Stores the replacement shown for a label; no replacement removes the label's entry.
    void setReplacementString(std::optional<std::string> replacement, const std::string& label);

    // "yyyy-MM-dd HH:mm:ss:SSS" in the local time zone, Gregorian calendar.
    std::string stringFromDate(pf::Date date);
    // The label shown for the record: its queue's label (unless a global queue's), else its
    // thread's name, each after replacement, else its thread id in hexadecimal.
    std::string queueThreadLabelForLogMessage(const LGLogMessage& logMessage) const;

    std::optional<std::string> formatLogMessage(const LGLogMessage& logMessage) override;
    void didAddToLogger(const std::shared_ptr<LGLogger>& logger) override;
    void willRemoveFromLogger(const std::shared_ptr<LGLogger>& logger) override;

private:
    const std::string dateFormatString_ = "yyyy-MM-dd HH:mm:ss:SSS";
    std::atomic<std::int32_t> atomicLoggerCount_{0};
    // Used while the formatter serves at most one logger (whose queue serialises the calls);
    // with more, each thread uses its own.
    std::unique_ptr<pf::DateFormatter> threadUnsafeDateFormatter_;  // made once, under dateOnce_
    std::once_flag dateOnce_;
    mutable std::mutex lock_;
    std::atomic<std::uint64_t> minQueueLength_{0};
    std::atomic<std::uint64_t> maxQueueLength_{0};
    std::map<std::string, std::string> replacements_;  // guarded by lock_
};
