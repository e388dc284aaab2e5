/*
 * Checks the log formatters: a chain that passes each formatter's output to the next and stops at
 * the first that returns no text, filters that keep or drop records by their context number, and a
 * formatter that labels each record by the queue or thread that made it and can cut, pad or
 * replace that label. record() builds a record where only the text and context vary. recordOn()
 * builds one on a new named thread, inside a synchronous block of the given queue, so the record
 * carries that queue and thread.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "logging/LGContextFilterLogFormatter.h"
#include "logging/LGDispatchQueueLogFormatter.h"
#include "logging/LGLogMessage.h"
#include "logging/LGMultiFormatter.h"
#include "platform/DispatchQueue.h"

namespace {

LGLogMessage record(std::string text, std::int32_t context = 0) {
    return LGLogMessage(std::move(text), -1, 4, context, "f.cpp", "fn", 1, {}, 0);
}

// A record made on a new thread of the given name, inside a block of the given queue.
LGLogMessage recordOn(const std::shared_ptr<pf::DispatchQueue>& queue, const char* threadName) {
    // Filled inside the block. The join below orders that write before the read on the returning
    // line.
    std::optional<LGLogMessage> made;
    std::thread thread([&] {
        // On Linux the name is cut to 15 bytes. An empty name gives the unnamed-thread case tested
        // below.
        prctl(PR_SET_NAME, threadName, 0, 0, 0);
        queue->sync([&] { made = record("text"); });
    });
    thread.join();
    return *made;
}

// Returns its prefix plus the incoming text. It also counts its calls and appends each record's
// context as digits, so a test can see how often it ran and on which record.
class PrefixFormatter : public LGLogFormatter {
public:
    explicit PrefixFormatter(std::string prefix) : prefix_(std::move(prefix)) {}
    std::optional<std::string> formatLogMessage(const LGLogMessage& logMessage) override {
        ++calls;
        contexts += std::to_string(logMessage.logContext());
        return prefix_ + logMessage.logMsg();
    }
    std::atomic<int> calls{0};
    std::string contexts;

private:
    std::string prefix_;
};

TEST(LGMultiFormatterTest, ChainsInOrderAndStopsAtAFilterThatDrops) {
    LGMultiFormatter chain;
    EXPECT_EQ(chain.formatLogMessage(record("text")), "text");  // empty chain

    auto a = std::make_shared<PrefixFormatter>("a:");
    auto b = std::make_shared<PrefixFormatter>("b:");
    chain.addFormatter(a);
    chain.addFormatter(b);
    chain.addFormatter(a);
    // `a` runs twice, so the text gains two prefixes. Each step gets the previous step's text but
    // the same record.
    EXPECT_EQ(chain.formatLogMessage(record("text", 7)), "a:b:a:text");
    // Two sevens, one for each run of `a`: the context reaches every step unchanged.
    EXPECT_EQ(a->contexts, "77");  // every step sees the record's other fields
    EXPECT_EQ(chain.formatters().size(), 3u);

    // Both entries of `a` go, as the next check shows.
    chain.removeFormatter(a);  // every entry of it
    EXPECT_FALSE(chain.isFormattingWithFormatter(a));
    EXPECT_TRUE(chain.isFormattingWithFormatter(b));
    EXPECT_EQ(chain.formatLogMessage(record("text")), "b:text");

    chain.removeAllFormatters();
    auto whitelist = std::make_shared<LGContextWhitelistFilterLogFormatter>();
    auto date = std::make_shared<PrefixFormatter>("date ");
    chain.addFormatter(whitelist);
    chain.addFormatter(date);
    // The whitelist is still empty, so it drops context 3. The chain stops there and returns
    // nullopt.
    EXPECT_EQ(chain.formatLogMessage(record("text", 3)), std::nullopt);
    // Zero calls proves that a dropped record never reaches the later formatters.
    EXPECT_EQ(date->calls, 0);
    whitelist->addToWhitelist(3);
    EXPECT_EQ(chain.formatLogMessage(record("text", 3)), "date text");
}

TEST(LGContextFilterTest, WhiteAndBlackListsPassTheRecordsOwnText) {
    LGContextWhitelistFilterLogFormatter white;
    LGContextBlacklistFilterLogFormatter black;
    // Empty lists: the whitelist drops everything, the blacklist passes everything.
    EXPECT_EQ(white.formatLogMessage(record("x", 1)), std::nullopt);
    EXPECT_EQ(black.formatLogMessage(record("x", 1)), "x");

    white.addToWhitelist(1);
    white.addToWhitelist(5);
    black.addToBlacklist(1);
    EXPECT_EQ(white.formatLogMessage(record("one", 1)), "one");
    EXPECT_EQ(white.formatLogMessage(record("two", 2)), std::nullopt);
    EXPECT_EQ(black.formatLogMessage(record("one", 1)), std::nullopt);
    EXPECT_EQ(black.formatLogMessage(record("two", 2)), "two");
    EXPECT_TRUE(white.isOnWhitelist(5));
    white.removeFromWhitelist(5);
    // Only 1 is left, since 5 was removed.
    EXPECT_EQ(white.whitelist(), std::vector<std::int32_t>{1});
    black.removeFromBlacklist(1);
    EXPECT_TRUE(black.blacklist().empty());
}

TEST(LGDispatchQueueLogFormatterTest, LabelsByQueueThreadAndReplacement) {
    auto global = pf::DispatchQueue::global();
    const LGLogMessage onMain = record("text");  // the test runs on the main thread
    const LGLogMessage onSerial =
        recordOn(pf::DispatchQueue::createSerial("com.example.work"), "x");
    const LGLogMessage onWorker = recordOn(global, "worker");
    const LGLogMessage unnamed = recordOn(global, "");
    // An unnamed thread on a global queue is labelled with its thread ID in lowercase hex, with no
    // prefix.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", unnamed.machThreadID());

    struct Case {
        const char* name;
        const LGLogMessage& message;
        std::uint64_t min, max;
        std::string label;
    };
    // A min or max of 0 means no limit. In the last case min 30 and max 3 give "com": the cut wins
    // over the padding.
    const Case cases[] = {
        {"main queue", onMain, 0, 0, "main"},
        {"serial queue", onSerial, 0, 0, "com.example.work"},
        {"global queue, named thread", onWorker, 0, 0, "worker"},
        {"global queue, unnamed thread", unnamed, 0, 0, hex},
        {"short label kept", onMain, 0, 4, "main"},
        {"long label cut", onSerial, 0, 4, "com."},
        {"short label padded", onMain, 6, 0, "main  "},
        {"the maximum wins", onSerial, 30, 3, "com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LGDispatchQueueLogFormatter formatter;
        formatter.setMinQueueLength(c.min);
        formatter.setMaxQueueLength(c.max);
        EXPECT_EQ(formatter.queueThreadLabelForLogMessage(c.message), c.label);
    }

    LGDispatchQueueLogFormatter formatter;
    formatter.setReplacementString("work", "com.example.work");
    EXPECT_EQ(formatter.queueThreadLabelForLogMessage(onSerial), "work");
    // Setting nullopt removes the mapping for that label. Before this, the main queue showed as
    // "main", so that mapping was built in.
    formatter.setReplacementString(std::nullopt, "com.apple.main-thread");
    EXPECT_EQ(formatter.replacementStringForQueueLabel("com.apple.main-thread"), std::nullopt);
    EXPECT_EQ(formatter.queueThreadLabelForLogMessage(onMain), "com.apple.main-thread");
}

TEST(LGDispatchQueueLogFormatterTest, CutsAndPadsInUtf16UnitsWithoutSplittingCharacters) {
    struct Case {
        const char* label;
        std::uint64_t min, max;
        std::string shown;
    };
    // Lengths are counted in UTF-16 units, and a cut never splits a character. With max 4, e plus
    // the accent would need units 4 and 5, so the cut falls after "abc". The emoji takes units 3
    // and 4, so max 3 keeps only "ab". For padding, é counts as one unit, so min 3 adds two
    // spaces.
    const Case cases[] = {
        {"abce\u0301fg", 0, 4, "abc"},  // e + combining accent stays whole
        {"abce\u0301fg", 0, 5, "abce\u0301"},
        {"ab\U0001F600cd", 0, 3, "ab"},  // a surrogate pair is two units
        {"ab\U0001F600cd", 0, 4, "ab\U0001F600"},
        {"\u00e9", 3, 0, "\u00e9  "},  // one unit, two UTF-8 bytes
        {"\U0001F600", 3, 0, "\U0001F600 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto queue = pf::DispatchQueue::createSerial(c.label);
        const LGLogMessage message = recordOn(queue, "x");
        LGDispatchQueueLogFormatter formatter;
        formatter.setMinQueueLength(c.min);
        formatter.setMaxQueueLength(c.max);
        EXPECT_EQ(formatter.queueThreadLabelForLogMessage(message), c.shown);
    }
}

TEST(LGDispatchQueueLogFormatterTest, LineHasDateLabelAndText) {
    LGDispatchQueueLogFormatter formatter;
    auto line = formatter.formatLogMessage(record("text"));
    ASSERT_TRUE(line);
    EXPECT_TRUE(std::regex_match(
        *line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[main\] text)")))
        << *line;
    // Shared by two loggers, each thread formats with its own formatter: same text.
    formatter.didAddToLogger(nullptr);
    // Called twice, as when two loggers share the formatter. This is the case in which another
    // thread's stringFromDate must give the same text as a fresh formatter.
    formatter.didAddToLogger(nullptr);
    const pf::Date date = pf::Date::fromUnixTime(1714554187.25);
    const std::string alone = LGDispatchQueueLogFormatter().stringFromDate(date);
    std::string shared;
    std::thread([&] { shared = formatter.stringFromDate(date); }).join();
    EXPECT_EQ(shared, alone);
    // The end of the string does not depend on the time zone: 1714554187 mod 60 is 7 seconds, and
    // .25 s is 250 ms.
    EXPECT_EQ(alone.substr(alone.size() - 6), "07:250");
}

}  // namespace
