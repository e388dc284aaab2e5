#pragma once

// The file logger's default line: the record's time, two spaces and its text
// ("2024/05/01 09:03:07:042  text"). Shared; may serve several loggers at once.

#include <memory>
#include <optional>
#include <string>

#include "logging/LGLogger.h"
#include "platform/DateFormatter.h"

class LGLogFileFormatterDefault final : public LGLogFormatter {
public:
    // With no formatter: "yyyy/MM/dd HH:mm:ss:SSS" in the local time zone and locale.
    explicit LGLogFileFormatterDefault(std::shared_ptr<pf::DateFormatter> dateFormatter = nullptr);

    std::optional<std::string> formatLogMessage(const LGLogMessage& logMessage) override;

private:
    const std::shared_ptr<pf::DateFormatter> dateFormatter_;  // locks itself
};
