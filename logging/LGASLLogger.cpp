#include "logging/LGASLLogger.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> sharedInstanceExists{false};

}  // namespace

std::shared_ptr<LGASLLogger> LGASLLogger::sharedInstance() {
    static const std::shared_ptr<LGASLLogger> instance = [] {
        auto logger = std::make_shared<LGASLLogger>(Passkey{});
        sharedInstanceExists.store(true);
        return logger;
    }();
    return instance;
}

std::shared_ptr<LGASLLogger> LGASLLogger::create() {
    if (sharedInstanceExists.load()) return nullptr;
    return std::make_shared<LGASLLogger>(Passkey{});
}

LGASLLogger::LGASLLogger(Passkey) : LGAbstractLogger("lg.logging.aslLogger") {}

pf::SystemLog::Level LGASLLogger::levelForFlag(std::int32_t flag) {
    switch (flag) {
        case 1:
            return pf::SystemLog::Level::Critical;
        case 2:
            return pf::SystemLog::Level::Error;
        case 4:
            return pf::SystemLog::Level::Warning;
        default:
            return pf::SystemLog::Level::Notice;
    }
}

void LGASLLogger::logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) {
    // Captured system-log messages must not go back into the system log.
    if (logMessage->file() != nullptr &&
        std::strcmp(logMessage->file(), kLGASLLogCaptureFile) == 0) {
        return;
    }
    std::optional<std::string> text = logMessage->logMsg();
    if (formatter_) text = formatter_->formatLogMessage(*logMessage);
    if (!text) return;
    // The text goes as data, never as a format; no read grant to another user is attached.
    pf::SystemLog::log(levelForFlag(logMessage->logFlag()), *text);
}
