/*
 * Formats each record as its date, a bracketed queue or thread label and its text. Dates come from
 * one shared date formatter while the formatter serves at most one logger, and from a formatter
 * per thread once it serves more; the count is kept by didAddToLogger and willRemoveFromLogger.
 * Labels fall back from queue label to thread name to thread id, then pass through the
 * lock-guarded replacement map and are cut or padded to the configured lengths.
 */
#include "logging/LGDispatchQueueLogFormatter.h"

#include <unicode/uloc.h>

#include <array>
#include <string_view>
#include <utility>

#include "logging/LGLogMessage.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace {

// The global queues' labels say nothing about the code that logged: the thread tells more.
constexpr std::array<std::string_view, 6> kGlobalQueueLabels = {
    "com.apple.root.low-priority",
    "com.apple.root.default-priority",
    "com.apple.root.high-priority",
    "com.apple.root.low-overcommit-priority",
    "com.apple.root.default-overcommit-priority",
    "com.apple.root.high-overcommit-priority"};

// The process's locale with the Gregorian calendar, whatever calendar the locale prefers.
std::string gregorianLocale() {
    std::string locale = uloc_getDefault();
    // ICU keeps keywords after one '@', separated by ';': "de_DE" becomes
    // "de_DE@calendar=gregorian", while "th_TH@numbers=thai" becomes
    // "th_TH@numbers=thai;calendar=gregorian".
    locale += locale.find('@') == std::string::npos ? "@calendar=gregorian" : ";calendar=gregorian";
    return locale;
}

std::unique_ptr<pf::DateFormatter> makeDateFormatter(const std::string& format) {
    return std::make_unique<pf::DateFormatter>(
        pf::DateFormatterOptions{.dateFormat = format, .localeIdentifier = gregorianLocale()});
}

// The head of the label that fits in maxUnits UTF-16 units, ending between composed characters.
std::string cutToUnits(const std::string& label, std::size_t maxUnits) {
    std::string head;
    std::size_t units = 0;
    // Whole composed characters are taken until the next one would pass the limit, so the result
    // may be shorter than maxUnits.
    for (const auto& character : pf::text::composedCharacterSequences(label)) {
        units += pf::text::utf16Length(character);
        if (units > maxUnits) break;
        head += character;
    }
    return head;
}

}  // namespace

LGDispatchQueueLogFormatter::LGDispatchQueueLogFormatter() {
    replacements_["com.apple.main-thread"] = "main";
}

std::optional<std::string> LGDispatchQueueLogFormatter::replacementStringForQueueLabel(
    const std::string& label) const {
    std::lock_guard lock(lock_);
    auto found = replacements_.find(label);
    if (found == replacements_.end()) return std::nullopt;
    return found->second;
}

void LGDispatchQueueLogFormatter::setReplacementString(std::optional<std::string> replacement,
                                                       const std::string& label) {
    std::lock_guard lock(lock_);
    if (replacement) {
        replacements_[label] = std::move(*replacement);
    } else {
        replacements_.erase(label);
    }
}

std::string LGDispatchQueueLogFormatter::stringFromDate(pf::Date date) {
    // With one logger, its serial queue serialises the calls, so one lazily built formatter is
    // enough; call_once keeps that build to one.
    if (atomicLoggerCount_.load() <= 1) {
        std::call_once(dateOnce_, [this] {
            threadUnsafeDateFormatter_ = makeDateFormatter(dateFormatString_);
        });
        return threadUnsafeDateFormatter_->stringFromDate(date);
    }
    // Function-local, so one per thread, shared by every instance of this class on that thread;
    // all build it from the same fixed format string.
    thread_local std::unique_ptr<pf::DateFormatter> perThread;
    if (!perThread) perThread = makeDateFormatter(dateFormatString_);
    return perThread->stringFromDate(date);
}

std::string LGDispatchQueueLogFormatter::queueThreadLabelForLogMessage(
    const LGLogMessage& logMessage) const {
    const std::uint64_t minLength = minQueueLength();
    const std::uint64_t maxLength = maxQueueLength();

    std::optional<std::string> label;
    const char* queueLabel = logMessage.queueLabel();
    bool globalQueue = false;
    if (queueLabel != nullptr) {
        // Exact comparison of the whole label; a record on a global queue then shows its thread's
        // name or id instead.
        for (auto global : kGlobalQueueLabels) globalQueue = globalQueue || global == queueLabel;
    }
    if (queueLabel != nullptr && !globalQueue) {
        label = queueLabel;
    } else if (!logMessage.threadName().empty()) {
        label = logMessage.threadName();
    }
    if (label) {
        // Replacement applies only to a queue label or thread name, never to the hexadecimal
        // thread id.
        if (auto replacement = replacementStringForQueueLabel(*label)) label = replacement;
    } else {
        label = pf::format("%x", logMessage.machThreadID());
    }

    const std::size_t units = pf::text::utf16Length(*label);
    // Cutting wins over padding, and a cut label is not padded: with maximum 3, "worker" becomes
    // "wor"; with minimum 6 and no maximum, "main" (4 units) becomes "main" plus two spaces.
    if (maxLength > 0 && units > maxLength) return cutToUnits(*label, maxLength);
    if (units < minLength) label->append(minLength - units, ' ');
    return *label;
}

std::optional<std::string> LGDispatchQueueLogFormatter::formatLogMessage(
    const LGLogMessage& logMessage) {
    // Yields the "date [label] text" line shown in the header; a record is never dropped here.
    return pf::format("%@ [%@] %@", stringFromDate(logMessage.timestamp()),
                      queueThreadLabelForLogMessage(logMessage), logMessage.logMsg());
}

void LGDispatchQueueLogFormatter::didAddToLogger(const std::shared_ptr<LGLogger>& /*logger*/) {
    atomicLoggerCount_.fetch_add(1);
}

void LGDispatchQueueLogFormatter::willRemoveFromLogger(
    const std::shared_ptr<LGLogger>& /*logger*/) {
    atomicLoggerCount_.fetch_sub(1);
}
