/*
 * Checks the KX_LOG switch against a recording logger: the mask starts at zero, a statement whose
 * flag is off evaluates none of its arguments, and a written record carries the mask, flag,
 * context 1 and the caller's position.
 */
#include "logging/KXLogging.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "logging/LGAbstractLogger.h"

namespace {

// Keeps every record it is handed behind a mutex, so the test thread can read a copy while the hub
// writes.
class RecordingLogger : public LGAbstractLogger {
public:
    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override {
        std::lock_guard lock(mutex_);
        records_.push_back(logMessage);
    }
    std::vector<std::shared_ptr<const LGLogMessage>> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const LGLogMessage>> records_;  // guarded by mutex_
};

int evaluations = 0;
int countedArgument() { return ++evaluations; }

// The statements of an SDK operation, one per flag.
void sdkOperation() {
    KX_LOG(kLGLogFlagError, "error %d", countedArgument());
    KX_LOG(kLGLogFlagWarning, "warning %d", countedArgument());
    KX_LOG(kLGLogFlagInfo, "info %d", countedArgument());
}

class KXLoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        evaluations = 0;
        LGLog::addLogger(logger_);
    }
    // Resetting the mask to 0 keeps MaskStartsAtZero true whatever test ran before it.
    void TearDown() override {
        KXLogging::setLogLevel(0);
        LGLog::removeAllLoggers();
        LGLog::flushLog();
    }
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
};

TEST_F(KXLoggingTest, MaskStartsAtZero) { EXPECT_EQ(sdkLogLevel.load(), 0); }

TEST_F(KXLoggingTest, StatementsWhoseFlagIsNotInTheMaskDoNothing) {
    struct Case {
        std::int32_t mask;
        std::vector<std::string> texts;
    };
    // Each number in a text is the count of evaluations so far: with mask 5, error evaluates to 1,
    // warning is skipped unevaluated, and info gets 2.
    const Case cases[] = {
        {0, {}},         {1, {"error 1"}},           {2, {"warning 1"}},
        {4, {"info 1"}}, {5, {"error 1", "info 2"}}, {7, {"error 1", "warning 2", "info 3"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        evaluations = 0;
        // Records from earlier cases stay in the logger, so only those after this index are
        // compared.
        const std::size_t before = logger_->records().size();
        KXLogging::setLogLevel(c.mask);
        sdkOperation();  // synchronous: written when it returns
        const auto records = logger_->records();
        std::vector<std::string> texts;
        for (std::size_t i = before; i < records.size(); ++i) texts.push_back(records[i]->logMsg());
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(evaluations, static_cast<int>(c.texts.size()));
    }
}

TEST_F(KXLoggingTest, RecordCarriesMaskContextAndSourcePosition) {
    KXLogging::setLogLevel(7);
    const int line = __LINE__ + 1;
    KX_LOG(kLGLogFlagInfo, "%@ answered", std::string("bridge"));
    const auto records = logger_->records();
    ASSERT_EQ(records.size(), 1u);
    const auto& record = *records[0];
    EXPECT_EQ(record.logMsg(), "bridge answered");
    // The level is the whole mask, 7, while the flag is the statement's own.
    EXPECT_EQ(record.logLevel(), 7);
    EXPECT_EQ(record.logFlag(), kLGLogFlagInfo);
    EXPECT_EQ(record.logContext(), 1);
    EXPECT_STREQ(record.file(), __FILE__);
    // Inside TEST_F the body runs in a method named TestBody, which is what __func__ yields.
    EXPECT_STREQ(record.function(), "TestBody");
    EXPECT_EQ(record.lineNumber(), line);
    EXPECT_TRUE(record.tag().isNull());
}

}  // namespace
