#pragma once

// A logger that writes each record into the system log (pf::SystemLog: syslog datagrams,
// facility user) at a level chosen by the record's flag. One per process
// (sharedInstance()); records run on its queue "lg.logging.aslLogger". Records that the log
// capture made from the system log are not written back.

#include <cstdint>
#include <memory>
#include <string>

#include "logging/LGAbstractLogger.h"
#include "platform/SystemLog.h"

// The file text of records made by LGASLLogCapture.
inline constexpr const char* kLGASLLogCaptureFile = "LGASLLogCapture";

class LGASLLogger final : public LGAbstractLogger {
    struct Passkey {};

public:
    static std::shared_ptr<LGASLLogger> sharedInstance();
    // Returns a new logger, or null once the shared instance exists.
    static std::shared_ptr<LGASLLogger> create();
    explicit LGASLLogger(Passkey);

    // The system-log level of a record flag: 1 critical, 2 error, 4 warning, else notice.
    static pf::SystemLog::Level levelForFlag(std::int32_t flag);

    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override;
    std::string loggerName() override { return "lg.logging.aslLogger"; }
};
