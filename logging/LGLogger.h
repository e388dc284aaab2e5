#pragma once

// The two extension points of the logging framework: a log destination
// (LGLogger) and a formatter (LGLogFormatter). The hub calls a logger only on the
// logger's own serial queue; a formatter is called on the queue of the logger it is
// attached to. Optional operations have default bodies that do nothing.

#include <memory>
#include <optional>
#include <string>

#include "logging/LGLogMessage.h"

namespace pf {
class DispatchQueue;
}

class LGLogger;

class LGLogFormatter {
public:
    virtual ~LGLogFormatter() = default;

    // Returns the text to write for the record, or nothing to drop the record for this
    // logger. Returning a text equal to the record's logMsg keeps a logger's default layout.
    virtual std::optional<std::string> formatLogMessage(const LGLogMessage& logMessage) = 0;
    // Called on the logger's queue when the formatter is attached to, or detached from,
    // a logger. Keep only a weak_ptr to the logger: the logger owns its formatter.
    virtual void didAddToLogger(const std::shared_ptr<LGLogger>& /*logger*/) {}
    virtual void willRemoveFromLogger(const std::shared_ptr<LGLogger>& /*logger*/) {}
};

class LGLogger {
public:
    virtual ~LGLogger() = default;

    // Writes one record; called only on the logger's queue.
    virtual void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) = 0;
    virtual std::shared_ptr<LGLogFormatter> logFormatter() = 0;
    virtual void setLogFormatter(std::shared_ptr<LGLogFormatter> logFormatter) = 0;

    // Called on the logger's queue after the hub added it / before the hub drops it.
    virtual void didAddLogger() {}
    virtual void willRemoveLogger() {}
    // Writes out what the logger buffers; called on the logger's queue by LGLog::flushLog().
    virtual void flush() {}
    // The serial queue the hub should call this logger on; null lets the hub make one.
    virtual std::shared_ptr<pf::DispatchQueue> loggerQueue() { return nullptr; }
    // The label of the queue the hub makes for this logger; empty for none.
    virtual std::string loggerName() { return {}; }
};
