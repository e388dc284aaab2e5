#pragma once

// One log record: the text with its level, flag, context, source position, the
// creating thread's identity and an optional tag. Built on the calling thread,
// then shared read-only (std::shared_ptr<const LGLogMessage>) across the hub's and
// the loggers' queues. Owns every text it holds.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Date.h"
#include "platform/Format.h"
#include "platform/Value.h"

// Record options: kept with the record for loggers that look at them. The record
// owns its file and function texts whatever the options say, so a record that
// outlives the logging call never reads the caller's buffers.
inline constexpr std::int32_t kLGLogMessageCopyFile = 1;
inline constexpr std::int32_t kLGLogMessageCopyFunction = 2;

class LGLogMessage {
public:
    // Fills the record; the time stamp is the given one or, when none is given, now
    // (pf::Date::now()). The creating thread's kernel id, its queue's label and its name
    // are taken from the calling thread. Null file or function texts leave them absent.
    LGLogMessage(std::string logMsg, std::int32_t level, std::int32_t flag, std::int32_t context,
                 const char* file, const char* function, std::int32_t line, pf::Value tag,
                 std::int32_t options, std::optional<pf::Date> timestamp = std::nullopt);

    // Copies share nothing mutable: every text is a value.
    LGLogMessage(const LGLogMessage&) = default;
    LGLogMessage& operator=(const LGLogMessage&) = default;

    std::int32_t logLevel() const { return logLevel_; }
    std::int32_t logFlag() const { return logFlag_; }
    std::int32_t logContext() const { return logContext_; }
    const std::string& logMsg() const { return logMsg_; }
    // Replaces the text; for formatters that hand a changed copy down a chain.
    void setLogMsg(std::string logMsg) { logMsg_ = std::move(logMsg); }
    pf::Date timestamp() const { return timestamp_; }
    // The source file path, or null when absent.
    const char* file() const { return hasFile_ ? texts_.c_str() : nullptr; }
    // The function name, or null when absent.
    const char* function() const {
        return hasFunction_ ? texts_.c_str() + functionOffset_ : nullptr;
    }
    std::int32_t lineNumber() const { return lineNumber_; }
    // The kernel id of the thread that created the record.
    std::uint32_t machThreadID() const { return machThreadID_; }
    // The label of the dispatch queue the record was created on, or null off any queue.
    const char* queueLabel() const {
        return hasQueueLabel_ ? texts_.c_str() + queueLabelOffset_ : nullptr;
    }
    // The creating thread's name (may be empty).
    const std::string& threadName() const { return threadName_; }
    // The caller's tag; null when there is none.
    const pf::Value& tag() const { return tag_; }
    std::int32_t options() const { return options_; }

    // The hub keeps the records it builds in a pool and refills a spent one in place, so that
    // its texts keep their buffers; only the hub makes the key these calls take.
    class PoolKey {
        friend class LGLog;
        PoolKey() = default;
    };
    // An empty record for the pool.
    explicit LGLogMessage(PoolKey /*key*/) {}
    // Refills every field as the constructor does, the text formatted from `format` and `args`,
    // the time stamp now.
    void refill(PoolKey key, std::string_view format, std::span<const pf::FormatArg> args,
                std::int32_t level, std::int32_t flag, std::int32_t context, const char* file,
                const char* function, std::int32_t line, pf::Value tag, std::int32_t options);

    // Returns machThreadID as lower-case hexadecimal without leading zeros.
    std::string threadID() const;
    // Returns the file's name without directory and extension; absent without a file.
    std::optional<std::string> fileName() const;
    // Returns the function text; absent without one.
    std::optional<std::string> methodName() const;

private:
    // Fills the creating thread's facts and the file, function and queue label texts.
    void fillOrigin(const char* file, const char* function);

    std::int32_t logLevel_ = 0;
    std::int32_t logFlag_ = 0;
    std::int32_t logContext_ = 0;
    std::string logMsg_;
    pf::Date timestamp_;
    // File, function and queue label, each ended by a zero byte: one allocation for all three.
    std::string texts_;
    std::uint32_t functionOffset_ = 0;
    std::uint32_t queueLabelOffset_ = 0;
    bool hasFile_ = false;
    bool hasFunction_ = false;
    bool hasQueueLabel_ = false;
    std::int32_t lineNumber_ = 0;
    std::uint32_t machThreadID_ = 0;
    std::string threadName_;
    pf::Value tag_;
    std::int32_t options_ = 0;
};

// Returns the file name of a path without its directory and its last extension:
// "/a/b/File.m" gives "File", "/x/archive.tar.gz" gives "archive.tar", "/a/b/" and
// ".profile" give "". A null path gives nothing. The result always owns its bytes;
// `copy` is accepted for callers written against the borrowing form.
std::optional<std::string> LGExtractFileNameWithoutExtension(const char* filePath, bool copy);
