/*
 * Builds session errors from host text or from a keyed archive, writes them back to an archive,
 * and serialises them as a binary protocol record. Ids come from the process-wide counter, and
 * text is made valid at creation, so archiving and serialisation work on fields that do not change
 * afterwards.
 */
#include "analytics/session/TallyError.h"

#include <mutex>

#include "analytics/session/TallyArchivable.h"
#include "analytics/session/TallyAutoIncrement.h"
#include "analytics/support/TallyDateText.h"
#include "analytics/support/TallyProtocolData.h"
#include "analytics/support/TallyUtil.h"
#include "platform/Format.h"
#include "platform/KeyedArchiver.h"

// Registration runs once per process, however many times this is called.
void TallyError::registerClass() { registerTallyArchivableClass<TallyError>(); }

std::shared_ptr<TallyError> TallyError::errorWithString(std::optional<std::string> errorString,
                                                        std::optional<std::string> message,
                                                        std::optional<std::string> exceptionString,
                                                        std::int32_t errorType,
                                                        pf::Data reportData) {
    auto error = std::make_shared<TallyError>();
    // Ids are shared by every error in the process and restart at 1 only after
    // TallyAutoIncrement::resetAll.
    error->errorID_ = TallyAutoIncrement::instance()->nextCountFor(kErrorIdCounter);
    error->errorType_ = errorType;
    error->date_ = pf::Date::now();
    error->errorString_ = std::move(errorString);
    error->errorMessage_ = std::move(message);
    error->exceptionString_ = std::move(exceptionString);
    // Host text is made valid here, so the running-session file can always hold the error.
    TallyUtil::makeValid(error->errorString_);
    TallyUtil::makeValid(error->errorMessage_);
    TallyUtil::makeValid(error->exceptionString_);
    error->reportData_ = std::move(reportData);
    return error;
}

// Missing integers decode as 0, missing report data as empty bytes, and missing texts or date as
// nothing; a coder failure on any key is checked only after all the decodes and gives nullptr.
std::shared_ptr<TallyError> TallyError::initWithCoder(pf::KeyedUnarchiver& coder) {
    auto error = std::make_shared<TallyError>();
    error->errorID_ = coder.decodeInt32ForKey("errorID").value_or(0);
    error->date_ = coder.decodeDateForKey("date");
    error->errorString_ = coder.decodeStringForKey("errorString");
    error->errorMessage_ = coder.decodeStringForKey("errorMessage");
    error->exceptionString_ = coder.decodeStringForKey("exceptionString");
    error->errorType_ = coder.decodeInt32ForKey("errorType").value_or(0);
    error->reportData_ = coder.decodeDataForKey("reportData").value_or(pf::Data{});
    if (coder.failed()) return nullptr;
    return error;
}

// Absent optional fields are not written, so decoding them later yields nothing rather than an
// empty value.
void TallyError::encodeWithCoder(pf::KeyedArchiver& coder) const {
    coder.encodeInt32(errorID_, "errorID");
    if (date_) coder.encodeDate(*date_, "date");
    if (errorString_) coder.encodeString(*errorString_, "errorString");
    if (errorMessage_) coder.encodeString(*errorMessage_, "errorMessage");
    if (exceptionString_) coder.encodeString(*exceptionString_, "exceptionString");
    coder.encodeInt32(errorType_, "errorType");
    coder.encodeData(reportData_, "reportData");
}

void TallyError::appendToData(pf::Data& data) const {
    using P = TallyProtocolData;
    // The id is cut to 16 bits: 70000 goes out as 4464.
    P::appendUshort(static_cast<std::uint16_t>(errorID_), data);
    P::appendTimestamp(date_, data);
    // Absent texts are written as empty strings, so every record has the same layout.
    P::appendString(errorString_.value_or(""), data);
    P::appendString(errorMessage_.value_or(""), data);
    P::appendString(exceptionString_.value_or(""), data);
    P::appendByte(errorType_, data);
    // A one-byte flag tells the reader whether a report follows: 0 ends the record, and 1 is
    // followed by the report written as large data.
    if (reportData_.empty()) {
        P::appendByte(0, data);
        return;
    }
    P::appendByte(1, data);
    P::appendLargeData(reportData_, data);
}

std::string TallyError::description() const {
    return pf::format(
        "errorLogId[%d] errorTime[%@] errorId[%@] errorMessage[%@] exception[%@] type[%d]",
        errorID_, tallyDateDescription(date_), errorString_, errorMessage_, exceptionString_,
        errorType_);
}
