/*
 * Turns a record into one file line: its timestamp, formatted by a shared date formatter, then two
 * spaces and the record's text.
 */
#include "logging/LGLogFileFormatterDefault.h"

#include <utility>

#include "logging/LGLogMessage.h"
#include "platform/Format.h"

// A null formatter is replaced by one built here, so dateFormatter_ is never null after
// construction.
LGLogFileFormatterDefault::LGLogFileFormatterDefault(
    std::shared_ptr<pf::DateFormatter> dateFormatter)
    : dateFormatter_(dateFormatter ? std::move(dateFormatter)
                                   : std::make_shared<pf::DateFormatter>(pf::DateFormatterOptions{
                                         .dateFormat = "yyyy/MM/dd HH:mm:ss:SSS"})) {}

std::optional<std::string> LGLogFileFormatterDefault::formatLogMessage(
    const LGLogMessage& logMessage) {
    return pf::format("%@  %@", dateFormatter_->stringFromDate(logMessage.timestamp()),
                      logMessage.logMsg());
}
