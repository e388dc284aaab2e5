#pragma once

// A formatter that runs a chain of formatters: each gets the record with the text the one
// before it made, and a formatter that drops the record ends the chain. Shared; formatting
// and reads wait for the formatter's own serial queue "lg.logging.multiformatter", changes
// are queued there and seen by the formatting submitted after them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/LGLogger.h"
#include "platform/DispatchQueue.h"

class LGMultiFormatter final : public LGLogFormatter {
public:
    LGMultiFormatter();
    LGMultiFormatter(const LGMultiFormatter&) = delete;
    LGMultiFormatter& operator=(const LGMultiFormatter&) = delete;

    // Runs the chain; an empty chain gives the record's text unchanged.
    std::optional<std::string> formatLogMessage(const LGLogMessage& logMessage) override;
    // Returns a copy of the record carrying `line` as its text.
    static LGLogMessage logMessageForLine(std::string line, const LGLogMessage& originalMessage);

    // A copy of the chain, in order.
    std::vector<std::shared_ptr<LGLogFormatter>> formatters();
    // Appends a formatter (null is ignored).
    void addFormatter(std::shared_ptr<LGLogFormatter> formatter);
    // Removes every entry of that formatter.
    void removeFormatter(const std::shared_ptr<LGLogFormatter>& formatter);
    void removeAllFormatters();
    bool isFormattingWithFormatter(const std::shared_ptr<LGLogFormatter>& formatter);

private:
    using Chain = std::vector<std::shared_ptr<LGLogFormatter>>;
    const std::shared_ptr<pf::DispatchQueue> queue_;
    const std::shared_ptr<Chain> chain_;  // touched on queue_ only
};
