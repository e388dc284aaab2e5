/*
 * Runs a chain of formatters in order, giving each one a copy of the record whose text is the
 * previous formatter's output. The chain is touched only on a private serial queue. Formatting and
 * queries run there with sync and changes with async, so a change made before a format call is
 * applied before that call.
 */
#include "logging/LGMultiFormatter.h"

#include <algorithm>
#include <utility>

LGMultiFormatter::LGMultiFormatter()
    : queue_(pf::DispatchQueue::createSerial("lg.logging.multiformatter")),
      chain_(std::make_shared<Chain>()) {}

std::optional<std::string> LGMultiFormatter::formatLogMessage(const LGLogMessage& logMessage) {
    std::optional<std::string> line = logMessage.logMsg();
    queue_->sync([&] {
        for (const auto& formatter : *chain_) {
            // For a chain A then B, the result is B(A(text)).
            line = formatter->formatLogMessage(logMessageForLine(std::move(*line), logMessage));
            // A formatter that returns nothing drops the line: the loop stops and the empty result
            // is returned.
            if (!line) return;
        }
    });
    return line;
}

LGLogMessage LGMultiFormatter::logMessageForLine(std::string line,
                                                 const LGLogMessage& originalMessage) {
    LGLogMessage copy(originalMessage);
    copy.setLogMsg(std::move(line));
    return copy;
}

std::vector<std::shared_ptr<LGLogFormatter>> LGMultiFormatter::formatters() {
    std::vector<std::shared_ptr<LGLogFormatter>> result;
    queue_->sync([&] { result = *chain_; });
    return result;
}

// Queued changes hold the chain, not the formatter: they may run after it is gone.
void LGMultiFormatter::addFormatter(std::shared_ptr<LGLogFormatter> formatter) {
    // A null formatter is ignored.
    if (!formatter) return;
    queue_->async([chain = chain_, formatter = std::move(formatter)]() mutable {
        chain->push_back(std::move(formatter));
    });
}

void LGMultiFormatter::removeFormatter(const std::shared_ptr<LGLogFormatter>& formatter) {
    queue_->async([chain = chain_, formatter] { std::erase(*chain, formatter); });
}

void LGMultiFormatter::removeAllFormatters() {
    queue_->async([chain = chain_] { chain->clear(); });
}

bool LGMultiFormatter::isFormattingWithFormatter(const std::shared_ptr<LGLogFormatter>& formatter) {
    bool found = false;
    queue_->sync(
        [&] { found = std::find(chain_->begin(), chain_->end(), formatter) != chain_->end(); });
    return found;
}
