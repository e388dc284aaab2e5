#pragma once

// Base of the framework's loggers: gives a logger its own serial queue (labelled
// with its name) and an optional formatter. Settings live on the logger's queue:
// readers go synchronously through the logging queue and then the logger's queue,
// changes asynchronously the same way, so a change takes effect after the records
// already queued. Loggers are shared objects: build them with std::make_shared.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "logging/LGLogger.h"
#include "platform/DispatchQueue.h"

class LGAbstractLogger : public LGLogger, public std::enable_shared_from_this<LGAbstractLogger> {
public:
    LGAbstractLogger(const LGAbstractLogger&) = delete;
    LGAbstractLogger& operator=(const LGAbstractLogger&) = delete;
    ~LGAbstractLogger() override = default;

    // Does nothing; subclasses write the record.
    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override;
    // Reads the formatter through the logging queue and the logger's queue. Must not be
    // called from either queue; there, read formatter_ directly.
    std::shared_ptr<LGLogFormatter> logFormatter() override;
    // Attaches a formatter (null detaches) after the records already queued.
    void setLogFormatter(std::shared_ptr<LGLogFormatter> logFormatter) override;
    std::shared_ptr<pf::DispatchQueue> loggerQueue() override { return loggerQueue_; }
    // The name given at construction; also the label of the logger's queue.
    std::string loggerName() override { return loggerName_; }

    // True when the calling code runs on the hub's logging queue.
    bool isOnGlobalLoggingQueue() const;
    // True when the calling code runs on this logger's own queue.
    bool isOnInternalLoggerQueue() const;

    // Writes a logger's own failure straight to standard error, never through the hub (a
    // logger that logs through the hub while the hub waits for it would deadlock).
    static void reportFailure(std::string_view text);

protected:
    // Subclasses pass their class name, or the label their queue should carry.
    explicit LGAbstractLogger(std::string loggerName = "LGAbstractLogger");

    // Runs `read` on the logger's queue, reached synchronously through the logging queue.
    void readOnLoggerQueue(const std::function<void()>& read);
    // Submits `change` asynchronously to the logging queue, which submits it asynchronously
    // to the logger's queue; it runs there with the logger if the logger still lives. With
    // runNowWhenOnLoggerQueue, a call made on the logger's queue runs the change at once.
    void changeOnLoggerQueue(std::function<void(LGAbstractLogger& self)> change,
                             bool runNowWhenOnLoggerQueue = false);

    std::shared_ptr<LGLogFormatter> formatter_;  // logger queue only

private:
    const std::string loggerName_;
    const std::shared_ptr<pf::DispatchQueue> loggerQueue_;
};
