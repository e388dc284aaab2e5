#pragma once

// The logging hub: process-wide, class operations only. Any thread hands it
// records; on one global serial queue ("lg.logging") the hub passes each record to
// every added logger whose level contains the record's flag, calling each logger on
// the logger's own serial queue. At most 8192 records are queued or being handed out
// at once: a caller that finds none left waits, also when it logs asynchronously.
//
// Example:
//   LGLog::addLogger(LGTTYLogger::sharedInstance());
//   LGLog::log(true, kLGLogLevelAll, kLGLogFlagInfo, 0, __FILE__, __func__, __LINE__, {},
//              "%d lights", count);
//
// Code that runs on the logging queue or on a logger's queue must not log with
// asynchronous false, nor call allLoggers(), flushLog() or the loggers' property readers.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/LGLogMessage.h"
#include "logging/LGLogger.h"
#include "platform/ClassRegistry.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

inline constexpr std::int32_t kLGLogFlagError = 1;
inline constexpr std::int32_t kLGLogFlagWarning = 2;
inline constexpr std::int32_t kLGLogFlagInfo = 4;
// The level of a logger added with LGLog::addLogger(logger): every flag.
inline constexpr std::int32_t kLGLogLevelAll = -1;
// The context that stands for every context in the console logger's colour matching.
inline constexpr std::int32_t kLGLogContextAll = 0x7FFFFFFF;

// A class takes part in per-class log levels when its own pf::ClassInfo::classOperations
// hold both of these (inherited operations do not count).
inline constexpr std::string_view kLGLogLevelSelector = "lgLogLevel";
inline constexpr std::string_view kLGSetLogLevelSelector = "lgSetLogLevel:";
using LGClassLogLevelGetter = std::function<std::int32_t()>;
using LGClassLogLevelSetter = std::function<void(std::int32_t)>;

// The platform's application-will-terminate notification, on which the hub flushes.
inline constexpr std::string_view kLGApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";

class LGLog {
public:
    LGLog() = delete;

    // The global serial logging queue, labelled "lg.logging".
    static std::shared_ptr<pf::DispatchQueue> loggingQueue();
    // True when the calling code runs on the logging queue.
    static bool isOnGlobalLoggingQueue();

    // Adds the logger with every flag. A null logger is ignored. Asynchronous: the logger
    // receives the records queued after this call. Adding a logger twice makes two nodes.
    static void addLogger(std::shared_ptr<LGLogger> logger);
    // Adds the logger with the given level (a mask of flags); fixed until it is removed.
    static void addLogger(std::shared_ptr<LGLogger> logger, std::int32_t logLevel);
    // Removes the first node of that logger, if any; asynchronous. A null logger is ignored.
    static void removeLogger(const std::shared_ptr<LGLogger>& logger);
    // Removes every logger; asynchronous.
    static void removeAllLoggers();
    // Returns the added loggers in order of addition (waits for the logging queue).
    static std::vector<std::shared_ptr<LGLogger>> allLoggers();

    // Builds one record from a printf-style format (with "%@") and its arguments, and
    // queues it. With asynchronous false the call returns after every matching logger's
    // logMessage() returned. A null format logs nothing.
    template <typename... Args>
    static void log(bool asynchronous, std::int32_t level, std::int32_t flag, std::int32_t context,
                    const char* file, const char* function, std::int32_t line, pf::Value tag,
                    const char* format, const Args&... args);
    // Queues the given record unchanged. A null record is ignored.
    static void log(bool asynchronous, std::shared_ptr<const LGLogMessage> logMessage);

    // Returns after every record queued before the call has reached its loggers and every
    // logger's flush() has returned.
    static void flushLog();

    // Per-class levels, kept by the classes themselves (see kLGLogLevelSelector).
    static bool isRegisteredClass(const pf::ClassInfo& classInfo);
    // The registered classes, in the class registry's order.
    static std::vector<std::shared_ptr<const pf::ClassInfo>> registeredClasses();
    static std::vector<std::string> registeredClassNames();
    // Returns the class's level, or -1 for a class that does not take part.
    static std::int32_t logLevelForClass(const pf::ClassInfo& classInfo);
    static std::int32_t logLevelForClassWithName(std::string_view className);
    // Sets the class's level; does nothing for a class that does not take part.
    static void setLogLevel(std::int32_t logLevel, const pf::ClassInfo& forClass);
    static void setLogLevelForClassWithName(std::int32_t logLevel, std::string_view className);

    // Flushes every logger. The hub observes kLGApplicationWillTerminateNotification from its
    // start and calls this on the posting thread.
    static void applicationWillTerminate(const pf::Notification& notification);

private:
    // Formats the text straight into a record of the hub's pool.
    static void logFormatted(bool asynchronous, std::int32_t level, std::int32_t flag,
                             std::int32_t context, const char* file, const char* function,
                             std::int32_t line, pf::Value tag, std::string_view format,
                             std::span<const pf::FormatArg> args);
    static void queueLogMessage(std::shared_ptr<const LGLogMessage> logMessage,
                                bool asynchronously);
};

template <typename... Args>
void LGLog::log(bool asynchronous, std::int32_t level, std::int32_t flag, std::int32_t context,
                const char* file, const char* function, std::int32_t line, pf::Value tag,
                const char* format, const Args&... args) {
    if (format == nullptr) return;
    const auto converted = pf::convertFormatArgs(args...);
    logFormatted(asynchronous, level, flag, context, file, function, line, std::move(tag), format,
                 std::span<const pf::FormatArg>(converted.data(), sizeof...(Args)));
}
