/*
 * Gives each logger a serial queue named after it, tagged with the logger's own address so
 * isOnInternalLoggerQueue can tell whether code runs there. Reads pass synchronously through the
 * global logging queue and then the logger queue. Changes take the same path asynchronously,
 * holding a weak pointer, so a change queued for a released logger is skipped. reportFailure
 * writes straight to standard error.
 */
#include "logging/LGAbstractLogger.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "logging/LGLog.h"

LGAbstractLogger::LGAbstractLogger(std::string loggerName)
    : loggerName_(std::move(loggerName)),
      loggerQueue_(pf::DispatchQueue::createSerial(loggerName_)) {
    // Key and value are the logger's address; the value does not own the logger.
    loggerQueue_->setSpecific(this, std::shared_ptr<void>(std::shared_ptr<void>(), this));
}

void LGAbstractLogger::logMessage(const std::shared_ptr<const LGLogMessage>& /*logMessage*/) {}

bool LGAbstractLogger::isOnGlobalLoggingQueue() const { return LGLog::isOnGlobalLoggingQueue(); }

bool LGAbstractLogger::isOnInternalLoggerQueue() const {
    return pf::DispatchQueue::getCurrentSpecific(this).get() == this;
}

void LGAbstractLogger::readOnLoggerQueue(const std::function<void()>& read) {
    // Passing through the logging queue first orders the read after records already queued there.
    LGLog::loggingQueue()->sync([&] { loggerQueue_->sync(read); });
}

void LGAbstractLogger::changeOnLoggerQueue(std::function<void(LGAbstractLogger& self)> change,
                                           bool runNowWhenOnLoggerQueue) {
    if (runNowWhenOnLoggerQueue && isOnInternalLoggerQueue()) {
        change(*this);
        return;
    }
    LGLog::loggingQueue()->async(
        [weak = weak_from_this(), queue = loggerQueue_, change = std::move(change)]() mutable {
            queue->async([weak = std::move(weak), change = std::move(change)] {
                if (auto self = weak.lock()) change(*self);
            });
        });
}

std::shared_ptr<LGLogFormatter> LGAbstractLogger::logFormatter() {
    std::shared_ptr<LGLogFormatter> result;
    readOnLoggerQueue([&] { result = formatter_; });
    return result;
}

void LGAbstractLogger::setLogFormatter(std::shared_ptr<LGLogFormatter> logFormatter) {
    changeOnLoggerQueue([logFormatter = std::move(logFormatter)](LGAbstractLogger& self) {
        // A repeat of the current formatter is ignored; otherwise the old one hears of its removal
        // before the new one hears of its addition.
        if (logFormatter == self.formatter_) return;
        auto logger = std::static_pointer_cast<LGLogger>(self.shared_from_this());
        if (self.formatter_) self.formatter_->willRemoveFromLogger(logger);
        self.formatter_ = logFormatter;
        if (self.formatter_) self.formatter_->didAddToLogger(logger);
    });
}

void LGAbstractLogger::reportFailure(std::string_view text) {
    std::string line(text);
    // Ensures exactly one trailing newline when the text lacks one.
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        // Retries after a signal interruption; other errors or a zero write end the attempt, and
        // partial writes loop on the rest.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}
