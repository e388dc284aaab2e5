#pragma once

// A logger for tests of what the SDK logs: keeps the text of every message it is handed.
// Messages arrive on the logger's own queue; lines() may be read on any thread (after
// LGLog::flushLog() to see everything logged so far). Header-only, so tests of any module
// above logging use it without linking `testing`.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/LGAbstractLogger.h"
#include "logging/LGLogMessage.h"

namespace kxtest {

// Example:
//   auto logger = std::make_shared<kxtest::RecordingLogger>();
//   LGLog::addLogger(logger);
//   ...; LGLog::flushLog();
//   EXPECT_EQ(logger->lines()[0], "...");
class RecordingLogger : public LGAbstractLogger {
public:
    RecordingLogger() : LGAbstractLogger("RecordingLogger") {}

    void logMessage(const std::shared_ptr<const LGLogMessage>& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(message->logMsg());
    }

    // Returns the texts received so far, oldest first.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;  // guarded by mutex_
};

}  // namespace kxtest
