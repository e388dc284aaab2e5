/*
 * Unit tests for LGLogMessage and LGExtractFileNameWithoutExtension. They cover the name helper
 * over a table of paths, field retention and text ownership after the sources are freed, and
 * absent texts. They also check the creating thread's id, name and queue label, and the default
 * time stamp.
 */
#include "logging/LGLogMessage.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/DispatchQueue.h"

namespace {

TEST(LGExtractFileNameWithoutExtensionTest, CutsDirectoryAndLastExtension) {
    struct Case {
        const char* path;
        const char* name;
    };
    // Each case runs with both values of copy, which must not change the result. The empty path
    // and a trailing slash both give an empty name rather than nothing.
    const Case cases[] = {
        {"/a/b/File.m", "File"},
        {"File", "File"},
        {"/x/archive.tar.gz", "archive.tar"},
        {"a.b/c", "c"},
        {"/a/b/", ""},
        {".profile", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LGExtractFileNameWithoutExtension(c.path, false), c.name);
        EXPECT_EQ(LGExtractFileNameWithoutExtension(c.path, true), c.name);
    }
    EXPECT_EQ(LGExtractFileNameWithoutExtension(nullptr, true), std::nullopt);
}

TEST(LGLogMessageTest, KeepsFieldsAndOwnsItsTexts) {
    // Longer than the small-string buffer, so a kept pointer would dangle under ASan; the second
    // path is too long to fit in the record beside the other texts.
    for (const std::string& path :
         {std::string("/work/sdk/model/KXLightStateSerializer.cpp"),
          "/work/" + std::string(300, 'd') + "/KXLightStateSerializer.cpp"}) {
        SCOPED_TRACE(path.size());
        auto file = std::make_unique<std::string>(path);
        auto function = std::make_unique<std::string>("createLightStatePacketForLightState");
        const pf::Date when = pf::Date::fromUnixTime(1714554187.125);
        auto record =
            std::make_unique<LGLogMessage>("text", 7, 4, 1, file->c_str(), function->c_str(), 12,
                                           pf::Value("tag"), kLGLogMessageCopyFunction, when);
        // The copy is taken before the file and function strings and the original record are
        // destroyed. Every check below reads only the copy, so any pointer into freed memory would
        // show.
        LGLogMessage copy = *record;
        file.reset();
        function.reset();
        record.reset();

        EXPECT_EQ(copy.logMsg(), "text");
        EXPECT_EQ(copy.logLevel(), 7);
        EXPECT_EQ(copy.logFlag(), 4);
        EXPECT_EQ(copy.logContext(), 1);
        EXPECT_EQ(copy.file(), path);
        EXPECT_EQ(copy.fileName(), "KXLightStateSerializer");
        EXPECT_EQ(copy.methodName(), "createLightStatePacketForLightState");
        EXPECT_EQ(copy.lineNumber(), 12);
        EXPECT_EQ(copy.tag(), pf::Value("tag"));
        EXPECT_EQ(copy.options(), kLGLogMessageCopyFunction);
        EXPECT_EQ(copy.timestamp(), when);
    }
}

TEST(LGLogMessageTest, AbsentTextsStayAbsent) {
    // Null file and function and a default pf::Value: the accessors must give null or nothing, not
    // empty strings.
    LGLogMessage record("", 0, 0, 0, nullptr, nullptr, 0, pf::Value(), 0);
    EXPECT_EQ(record.file(), nullptr);
    EXPECT_EQ(record.function(), nullptr);
    EXPECT_EQ(record.fileName(), std::nullopt);
    EXPECT_EQ(record.methodName(), std::nullopt);
    EXPECT_TRUE(record.tag().isNull());
}

TEST(LGLogMessageTest, RecordsTheCreatingThreadAndQueue) {
    auto queue = pf::DispatchQueue::createSerial("test.record.queue");
    std::shared_ptr<LGLogMessage> record;
    std::uint32_t tid = 0;
    // A new thread, named before its first record; the sync runs on the calling thread.
    std::thread([&] {
        // The name is set before the thread's first record, since a record keeps the name read at
        // its thread's first record.
        pthread_setname_np(pthread_self(), "recorder");
        // The kernel id is read here so that it can be compared with the record's.
        tid = static_cast<std::uint32_t>(syscall(SYS_gettid));
        queue->sync([&] {
            record =
                std::make_shared<LGLogMessage>("m", 0, 1, 0, nullptr, nullptr, 0, pf::Value(), 0);
        });
    }).join();
    EXPECT_EQ(record->machThreadID(), tid);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", tid);
    EXPECT_EQ(record->threadID(), hex);
    EXPECT_STREQ(record->queueLabel(), "test.record.queue");
    EXPECT_EQ(record->threadName(), "recorder");

    // Starts true, so the check fails unless the off-queue thread actually ran and found no label.
    bool labelledOffQueue = true;
    std::thread([&] {
        labelledOffQueue =
            LGLogMessage("m", 0, 1, 0, nullptr, nullptr, 0, pf::Value(), 0).queueLabel() != nullptr;
    }).join();
    EXPECT_FALSE(labelledOffQueue);
}

TEST(LGLogMessageTest, TimestampDefaultsToNow) {
    // The record's time must fall between two reads of now taken around its construction.
    const pf::Date before = pf::Date::now();
    LGLogMessage record("m", 0, 1, 0, nullptr, nullptr, 0, pf::Value(), 0);
    EXPECT_GE(record.timestamp(), before);
    EXPECT_LE(record.timestamp(), pf::Date::now());
}

}  // namespace
