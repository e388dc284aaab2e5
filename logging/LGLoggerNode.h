#pragma once

// The hub's bookkeeping for one added logger: the logger, the serial queue the hub
// calls it on and the level it was added with. Built and read on the logging queue.

#include <cstdint>
#include <memory>

#include "logging/LGLogger.h"
#include "platform/DispatchQueue.h"

class LGLoggerNode {
public:
    LGLoggerNode(std::shared_ptr<LGLogger> logger, std::shared_ptr<pf::DispatchQueue> loggerQueue,
                 std::int32_t logLevel)
        : logger_(std::move(logger)), loggerQueue_(std::move(loggerQueue)), logLevel_(logLevel) {}
    LGLoggerNode(const LGLoggerNode&) = delete;
    LGLoggerNode& operator=(const LGLoggerNode&) = delete;

    static std::shared_ptr<LGLoggerNode> nodeWithLogger(
        std::shared_ptr<LGLogger> logger, std::shared_ptr<pf::DispatchQueue> loggerQueue,
        std::int32_t logLevel) {
        return std::make_shared<LGLoggerNode>(std::move(logger), std::move(loggerQueue), logLevel);
    }

    const std::shared_ptr<LGLogger>& logger() const { return logger_; }
    // Null when the node was built without a queue.
    const std::shared_ptr<pf::DispatchQueue>& loggerQueue() const { return loggerQueue_; }
    // Fixed at addition: remove the logger and add it again to change it.
    std::int32_t logLevel() const { return logLevel_; }

private:
    const std::shared_ptr<LGLogger> logger_;
    const std::shared_ptr<pf::DispatchQueue> loggerQueue_;
    const std::int32_t logLevel_;
};
