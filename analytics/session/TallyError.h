#pragma once

// One logged error of a session: ids, type, date, the host's texts and an
// optional raw live crash report. Archivable with the running session; never
// changes after creation. Created on the SDK queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Coding.h"
#include "platform/Date.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Object.h"
#include "platform/Value.h"

class TallyError : public pf::Object, public pf::Coding {
public:
    static constexpr const char* kClassName = "TallyError";
    // The error id counter of TallyAutoIncrement.
    static constexpr std::int32_t kErrorIdCounter = 1;
    // Error types: an error object, an exception, a crash of the previous run.
    static constexpr std::int32_t kTypeError = 1;
    static constexpr std::int32_t kTypeException = 2;
    static constexpr std::int32_t kTypeCrash = 3;

    static void registerClass();

    // A new error with a fresh id and the current date.
    static std::shared_ptr<TallyError> errorWithString(std::optional<std::string> errorString,
                                                       std::optional<std::string> message,
                                                       std::optional<std::string> exceptionString,
                                                       std::int32_t errorType, pf::Data reportData);
    static std::shared_ptr<TallyError> initWithCoder(pf::KeyedUnarchiver& coder);
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    std::string className() const override { return kClassName; }

    TallyError() = default;
    TallyError(const TallyError&) = delete;
    TallyError& operator=(const TallyError&) = delete;

    std::int32_t errorID() const { return errorID_; }
    std::int32_t errorType() const { return errorType_; }
    std::optional<pf::Date> date() const { return date_; }
    const std::optional<std::string>& errorString() const { return errorString_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::optional<std::string>& exceptionString() const { return exceptionString_; }
    const pf::Data& reportData() const { return reportData_; }

    // Appends the binary record (id, date, texts, type, report flag and report).
    void appendToData(pf::Data& data) const;
    // "errorLogId[%d] errorTime[%@] errorId[%@] errorMessage[%@] exception[%@] type[%d]".
    std::string description() const;

private:
    std::int32_t errorID_ = 0;
    std::int32_t errorType_ = 0;
    std::optional<pf::Date> date_;
    std::optional<std::string> errorString_;
    std::optional<std::string> errorMessage_;
    std::optional<std::string> exceptionString_;
    pf::Data reportData_;
};
