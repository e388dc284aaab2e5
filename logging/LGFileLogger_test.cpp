#include "logging/LGFileLogger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/LGLog.h"
#include "logging/LGLogFileFormatterDefault.h"
#include "logging/LGLogFileManagerDefault.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "testing/TemporaryContainer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// What `body` prints to standard error.
std::string captureStandardError(const std::function<void()>& body) {
    const std::string path = std::string(KX_TEST_BINARY_DIR) + "/lgfile-errors.XXXXXX";
    std::string name = path;
    const int file = mkstemp(name.data());
    const int saved = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    std::string errors = readFile(name);
    unlink(name.c_str());
    return errors;
}

// Formats a record as prefix, text, suffix.
class Wrap : public LGLogFormatter {
public:
    explicit Wrap(std::string prefix, std::string suffix = "")
        : prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}
    std::optional<std::string> formatLogMessage(const LGLogMessage& m) override {
        return prefix_ + m.logMsg() + suffix_;
    }

private:
    std::string prefix_, suffix_;
};

// Hands a record to the logger on its queue, without the hub: loggers used so stand for
// processes that ended without removing them.
void writeDirectly(const std::shared_ptr<LGFileLogger>& logger, const std::string& text) {
    auto record =
        std::make_shared<const LGLogMessage>(text, -1, 4, 0, "f", "fn", 1, pf::Value(), 0);
    logger->loggerQueue()->sync([&] { logger->logMessage(record); });
}

// A logs folder in a fresh folder below `base`, removed afterwards.
class LogsFolder {
public:
    explicit LogsFolder(const std::string& base) {
        EXPECT_TRUE(folder_.createIn(base, "lgfile"));
        path_ = folder_.path() + "/Logs";  // made by the manager, 0700
    }
    const std::string& path() const { return path_; }

private:
    kxtest::TemporaryFolder folder_;
    std::string path_;
};

// The folders the tests run in: the build folder on disk, and /dev/shm when it is a tmpfs.
std::vector<std::string> baseFolders() {
    std::vector<std::string> folders = {KX_TEST_BINARY_DIR};
    struct statfs info {};
    if (statfs("/dev/shm", &info) == 0 && info.f_type == TMPFS_MAGIC &&
        access("/dev/shm", W_OK) == 0) {
        folders.push_back("/dev/shm");
    }
    return folders;
}

// The virtual clock starts at the real date: file birth times are real.
pf::Date realNow() {
    return pf::Date::fromUnixTime(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

class LGFileLoggerTest : public ::testing::TestWithParam<std::string> {
protected:
    void TearDown() override {
        LGLog::removeAllLoggers();
        LGLog::flushLog();
        // A removed logger rolls on its own queue: let it finish before the folder goes.
        for (const auto& logger : added_) logger->loggerQueue()->sync([] {});
    }
    std::shared_ptr<LGFileLogger> addLogger() {
        auto logger = std::make_shared<LGFileLogger>(manager);
        LGLog::addLogger(logger);
        added_.push_back(logger);
        return logger;
    }
    // Removes the logger and waits for its roll.
    static void removeLogger(const std::shared_ptr<LGFileLogger>& logger) {
        LGLog::removeLogger(logger);
        LGLog::flushLog();
        logger->loggerQueue()->sync([] {});
    }
    static void log(const std::string& text) {
        LGLog::log(false, kLGLogLevelAll, kLGLogFlagInfo, 0, __FILE__, __func__, __LINE__, {}, "%@",
                   text);
    }
    // Every file in the folder is 0600 and the folder is 0700.
    void expectPrivateFiles() {
        struct stat info {};
        ASSERT_EQ(stat(folder.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
        }
    }
    std::string name(const std::string& suffix = "") {
        return LGLogFileManagerDefault::applicationName() + " " +
               LGLogFileManagerDefault::logFileDateFormatter().stringFromDate(pf::Date::now()) +
               suffix + ".log";
    }
    std::string pathOf(const std::string& fileName) { return folder.path() + "/" + fileName; }

    std::shared_ptr<pf::VirtualClock> clock = std::make_shared<pf::VirtualClock>(realNow());
    pf::ScopedClock useClock{clock};
    LogsFolder folder{GetParam()};
    std::shared_ptr<LGLogFileManagerDefault> manager =
        std::make_shared<LGLogFileManagerDefault>(folder.path());
    std::vector<std::shared_ptr<LGFileLogger>> added_;
};

INSTANTIATE_TEST_SUITE_P(OnDiskAndTmpfs, LGFileLoggerTest, ::testing::ValuesIn(baseFolders()),
                         [](const auto& info) {
                             return info.param == "/dev/shm" ? std::string("tmpfs")
                                                             : std::string("disk");
                         });

TEST(LGLogFileManagerDefaultTest, TellsLogFilesByName) {
    LGLogFileManagerDefault manager("/nonexistent");
    const std::string app = LGLogFileManagerDefault::applicationName();
    const std::pair<std::string, bool> cases[] = {
        {app + " 2015-06-01 10-30.log", true},
        {app + " 2015-06-01 10-30 2.log", true},
        {app + " 2015-06-01.log", false},        // date without time
        {app + " not-a-date 10-30.log", false},  // no date
        {app + " 2015-06-01 10-30.txt", false},
        {app + "  2015-06-01 10-30.log", false},        // double space: five pieces
        {"._" + app + " 2015-06-01 10-30.log", false},  // the archived mark's sidecar
        {"other 2015-06-01 10-30.log", app.starts_with("other")},
    };
    for (const auto& [fileName, isLog] : cases) {
        SCOPED_TRACE(fileName);
        EXPECT_EQ(manager.isLogFile(fileName), isLog);
    }
}

TEST_P(LGFileLoggerTest, RollsBySizeWithACounterWithinOneMinute) {
    auto logger = addLogger();
    logger->setMaximumFileSize(30);
    for (int i = 0; i < 5; ++i) log("line " + std::to_string(i) + " of twenty bytes");
    LGLog::flushLog();

    // Each line is 24 bytes: two per file, the third file still open.
    EXPECT_EQ(manager->sortedLogFileNames(),
              (std::vector<std::string>{name(" 3"), name(" 2"), name()}));
    EXPECT_EQ(readFile(pathOf(name())), "line 0 of twenty bytes\nline 1 of twenty bytes\n");
    EXPECT_EQ(readFile(pathOf(name(" 3"))), "line 4 of twenty bytes\n");
    const auto infos = manager->sortedLogFileInfos();
    EXPECT_FALSE(infos[0]->isArchived());
    EXPECT_TRUE(infos[1]->isArchived());
    EXPECT_TRUE(infos[2]->isArchived());
    expectPrivateFiles();
}

TEST_P(LGFileLoggerTest, RollsByAgeOnTheVirtualClock) {
    auto logger = addLogger();
    logger->setRollingFrequency(60);
    log("first");
    LGLog::flushLog();
    const auto first = manager->sortedLogFileInfos();
    ASSERT_EQ(first.size(), 1u);

    clock->advance(30s);
    EXPECT_FALSE(first[0]->isArchived());
    clock->advance(40s);  // the age timer fires on the logger's queue (birth times are real)
    EXPECT_TRUE(first[0]->isArchived());
    log("second");
    LGLog::flushLog();
    const auto now = manager->sortedLogFileInfos();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(readFile(now[0]->filePath()), "second\n");
    EXPECT_EQ(readFile(now[1]->filePath()), "first\n");
}

TEST_P(LGFileLoggerTest, RetentionByCountAndQuotaKeepsTheFileBeingWritten) {
    manager->setMaximumNumberOfLogFiles(0);
    manager->setLogFilesDiskQuota(0);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(manager->createNewLogFile());
    LGLog::flushLog();
    ASSERT_EQ(manager->sortedLogFileNames().size(), 7u);

    manager->setMaximumNumberOfLogFiles(5);  // a pass on the logging queue
    LGLog::flushLog();
    EXPECT_EQ(
        manager->sortedLogFileNames(),
        (std::vector<std::string>{name(" 7"), name(" 6"), name(" 5"), name(" 4"), name(" 3")}));

    std::ofstream(pathOf(name(" 7"))) << std::string(100, 'x');
    manager->setLogFilesDiskQuota(50);  // smaller than the newest file alone
    LGLog::flushLog();
    EXPECT_EQ(manager->sortedLogFileNames(), std::vector<std::string>{name(" 7")});

    // The same quota again runs no pass: a file written meanwhile stays.
    const std::string other = LGLogFileManagerDefault::applicationName() + " 2001-01-01 00-00.log";
    std::ofstream(pathOf(other)) << "other";
    manager->setLogFilesDiskQuota(50);
    LGLog::flushLog();
    EXPECT_EQ(manager->sortedLogFileNames().size(), 2u);
}

TEST_P(LGFileLoggerTest, FileDeletedOrRenamedFromOutsideRollsAtTheNextRecord) {
    auto logger = addLogger();
    log("one");
    LGLog::flushLog();
    ASSERT_EQ(manager->sortedLogFilePaths().size(), 1u);
    const std::string first = manager->sortedLogFilePaths()[0];
    ASSERT_EQ(unlink(first.c_str()), 0);

    log("two");
    LGLog::flushLog();
    ASSERT_EQ(manager->sortedLogFilePaths().size(), 1u);
    const std::string second = manager->sortedLogFilePaths()[0];  // a new file, maybe same name
    EXPECT_EQ(readFile(second), "two\n");

    const std::string moved = folder.path() + "/moved.txt";
    ASSERT_EQ(rename(second.c_str(), moved.c_str()), 0);
    log("three");
    LGLog::flushLog();
    ASSERT_EQ(manager->sortedLogFilePaths().size(), 1u);
    EXPECT_EQ(readFile(manager->sortedLogFilePaths()[0]), "three\n");
    EXPECT_EQ(readFile(moved), "two\n");
    expectPrivateFiles();
}

// Between flushes the logger checks at most once per 100 ms of the process clock that its path
// still names its file: writes within that time go on into the open file (no look at the path
// per write), the first write after it, and the first after a flush, goes to a new file.
TEST_P(LGFileLoggerTest, FileTakenAwayBetweenFlushesIsFoundWithin100Milliseconds) {
    enum class TakenAway { moved, deleted, replaced };
    const std::pair<TakenAway, const char*> cases[] = {{TakenAway::moved, "moved"},
                                                       {TakenAway::deleted, "deleted"},
                                                       {TakenAway::replaced, "replaced"}};
    for (const auto& [how, caseName] : cases) {
        SCOPED_TRACE(caseName);
        for (const auto& path : manager->unsortedLogFilePaths()) unlink(path.c_str());
        // Not added to the hub: each record is written at once and only the test flushes.
        auto logger = std::make_shared<LGFileLogger>(manager);
        std::vector<std::string> foreign;  // files put at a taken path by someone else
        auto takeAway = [&](const std::string& path, const std::string& to) {
            if (how == TakenAway::deleted) {
                ASSERT_EQ(unlink(path.c_str()), 0);
                return;
            }
            ASSERT_EQ(rename(path.c_str(), pathOf(to).c_str()), 0);
            if (how == TakenAway::replaced) {
                std::ofstream(path) << "foreign\n";
                foreign.push_back(path);
            }
        };
        // The logger's files at log file paths, newest first.
        auto ours = [&] {
            auto paths = manager->sortedLogFilePaths();
            std::erase_if(paths, [&](const std::string& path) {
                return std::find(foreign.begin(), foreign.end(), path) != foreign.end();
            });
            return paths;
        };
        auto movedHolds = [&](const std::string& to, const std::string& text) {
            if (how != TakenAway::deleted) {
                EXPECT_EQ(readFile(pathOf(to)), text) << to;
            }
        };

        writeDirectly(logger, "1");  // opening the file counts as a check
        ASSERT_EQ(ours().size(), 1u);
        const std::string first = ours()[0];
        takeAway(first, "away-1");
        clock->advance(99ms);
        writeDirectly(logger, "2");  // within the interval: into the file taken away
        EXPECT_TRUE(ours().empty());
        movedHolds("away-1", "1\n2\n");

        clock->advance(1ms);
        writeDirectly(logger, "3");  // the interval is over: a new file
        ASSERT_EQ(ours().size(), 1u);
        const std::string second = ours()[0];
        EXPECT_EQ(readFile(second), "3\n");
        movedHolds("away-1", "1\n2\n");

        takeAway(second, "away-2");
        logger->loggerQueue()->sync([&] { logger->flush(); });
        writeDirectly(logger, "4");  // right after a flush: a new file at once
        ASSERT_EQ(ours().size(), 1u);
        const std::string third = ours()[0];
        EXPECT_EQ(readFile(third), "4\n");
        movedHolds("away-2", "3\n");

        takeAway(third, "away-3");
        writeDirectly(logger, "5");  // that check began a new interval
        EXPECT_TRUE(ours().empty());
        movedHolds("away-3", "4\n5\n");

        // Someone else's file at a taken path is left as it was.
        for (const auto& path : foreign) EXPECT_EQ(readFile(path), "foreign\n") << path;
        logger->loggerQueue()->sync([&] { logger->rollLogFileNow(); });
        for (const char* to : {"away-1", "away-2", "away-3"}) unlink(pathOf(to).c_str());
    }
}

TEST_P(LGFileLoggerTest, RestartReusesTheNewestUnarchivedFileUnlessTold) {
    writeDirectly(std::make_shared<LGFileLogger>(manager), "first run");
    writeDirectly(std::make_shared<LGFileLogger>(manager), "second run");
    ASSERT_EQ(manager->sortedLogFilePaths().size(), 1u);
    EXPECT_EQ(readFile(manager->sortedLogFilePaths()[0]), "first run\nsecond run\n");
    // A line torn by a killed writer is cut off before the next run appends.
    std::ofstream(manager->sortedLogFilePaths()[0], std::ios::app) << "tor";
    writeDirectly(std::make_shared<LGFileLogger>(manager), "third run");
    EXPECT_EQ(readFile(manager->sortedLogFilePaths()[0]), "first run\nsecond run\nthird run\n");

    auto fresh = std::make_shared<LGFileLogger>(manager);
    fresh->setDoNotReuseLogFiles(true);
    writeDirectly(fresh, "fourth run");
    EXPECT_EQ(manager->sortedLogFilePaths().size(), 2u);
    EXPECT_EQ(readFile(manager->sortedLogFilePaths()[0]), "fourth run\n");
}

TEST_P(LGFileLoggerTest, ReopeningKeepsRecordsThatEndWithoutALineEnd) {
    // A run whose formatter ends no line, then a later run with or without line ends.
    const std::pair<bool, std::string> cases[] = {{false, "[a][b][c][d]"},
                                                  {true, "[a][b][c][d]\n"}};
    for (const auto& [laterEndsLines, written] : cases) {
        SCOPED_TRACE(written);
        auto makeLogger = [&](bool endsLines) {
            auto logger = std::make_shared<LGFileLogger>(manager);
            logger->setAutomaticallyAppendNewlineForCustomFormatters(endsLines);
            logger->setLogFormatter(std::make_shared<Wrap>("[", "]"));
            LGLog::flushLog();  // the formatter is set before the first record
            return logger;
        };
        auto earlier = makeLogger(false);
        earlier->setDoNotReuseLogFiles(true);  // a file for each case
        for (const char* text : {"a", "b", "c"}) writeDirectly(earlier, text);
        writeDirectly(makeLogger(laterEndsLines), "d");
        EXPECT_EQ(readFile(manager->sortedLogFilePaths()[0]), written);
    }
}

TEST_P(LGFileLoggerTest, ATornLastLineGoesWholeHoweverLong) {
    const std::string longLine(100 * 1024, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"whole\n" + longLine, "whole\nnext\n"},
        {longLine, "next\n"},
        {"whole\n" + std::string(64 * 1024, 'x'), "whole\nnext\n"},  // a line end one block back
    };
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(before.size());
        const auto path = manager->createNewLogFile();
        ASSERT_TRUE(path);
        std::ofstream(*path, std::ios::binary) << before;
        writeDirectly(std::make_shared<LGFileLogger>(manager), "next");
        EXPECT_EQ(readFile(*path), after);
    }
}

// Files as earlier versions left them: lines of the default format, no marks but the archived
// one; the newer file ends in a line torn by a killed writer.
TEST_P(LGFileLoggerTest, ContinuesFilesOfEarlierVersions) {
    const std::string older = pathOf(name()), newer = pathOf(name(" 2"));
    const std::string olderText =
        "2026/12/13 09:15:02:125  started\n2026/12/13 09:15:02:431  paired with the bridge\n";
    manager->logsDirectory();
    std::ofstream(older) << olderText;
    ASSERT_TRUE(pf::FileManager::setExtendedAttribute(older, kLGLogFileArchivedAttribute, {}));
    std::ofstream(newer) << "2026/12/13 09:16:40:002  heartbeat\n2026/12/13 09:16:41:9";

    writeDirectly(std::make_shared<LGFileLogger>(manager), "resumed");
    EXPECT_EQ(manager->sortedLogFilePaths(), (std::vector<std::string>{newer, older}));
    EXPECT_EQ(readFile(newer), "2026/12/13 09:16:40:002  heartbeat\nresumed\n");
    EXPECT_EQ(readFile(older), olderText);
    EXPECT_TRUE(LGLogFileInfo(older).isArchived());
    EXPECT_FALSE(LGLogFileInfo(newer).isArchived());
}

TEST_P(LGFileLoggerTest, LineEndsByFormatter) {
    struct Case {
        const char* name;
        std::shared_ptr<LGLogFormatter> formatter;
        bool appendNewline;
        std::string text, written;
    };
    const Case cases[] = {
        {"plain", nullptr, false, "x", "x\n"},
        {"plain, ended", nullptr, true, "x\n", "x\n"},
        {"formatted", std::make_shared<Wrap>("> "), true, "x", "> x\n"},
        {"formatted, no line end wanted", std::make_shared<Wrap>("> "), false, "x", "> x"},
        {"formatter passing the text", std::make_shared<Wrap>(""), false, "x", "x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto logger = addLogger();
        logger->setAutomaticallyAppendNewlineForCustomFormatters(c.appendNewline);
        logger->setLogFormatter(c.formatter);
        log(c.text);
        removeLogger(logger);  // rolls: each case gets its own file
        EXPECT_EQ(readFile(manager->sortedLogFilePaths()[0]), c.written);
    }
    // The default line: the time, two spaces, the text.
    LGLogFileFormatterDefault formatter;
    auto record = LGLogMessage("text", -1, 4, 0, "f", "fn", 1, pf::Value(), 0,
                               pf::Date::fromUnixTime(1714554187.25));
    const auto line = formatter.formatLogMessage(record);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->substr(line->size() - 13), ":07:250  text");
}

TEST_P(LGFileLoggerTest, MarkingAFileThatIsGoneIsNoFailure) {
    const auto path = manager->createNewLogFile();
    ASSERT_TRUE(path);
    LGLogFileInfo info(*path);
    ASSERT_EQ(unlink(path->c_str()), 0);
    EXPECT_EQ(captureStandardError([&] { info.setIsArchived(true); }), "");
    EXPECT_FALSE(info.isArchived());
}

// Hands the logger /dev/full, where every write fails.
class FullDiskManager : public LGLogFileManager {
public:
    std::string logsDirectory() override { return "/dev"; }
    std::vector<std::string> unsortedLogFilePaths() override { return {}; }
    std::vector<std::string> unsortedLogFileNames() override { return {}; }
    std::vector<std::shared_ptr<LGLogFileInfo>> unsortedLogFileInfos() override { return {}; }
    std::vector<std::string> sortedLogFilePaths() override { return {}; }
    std::vector<std::string> sortedLogFileNames() override { return {}; }
    std::vector<std::shared_ptr<LGLogFileInfo>> sortedLogFileInfos() override { return {}; }
    std::optional<std::string> createNewLogFile() override { return "/dev/full"; }
    std::uint64_t maximumNumberOfLogFiles() override { return 0; }
    void setMaximumNumberOfLogFiles(std::uint64_t) override {}
    std::uint64_t logFilesDiskQuota() override { return 0; }
    void setLogFilesDiskQuota(std::uint64_t) override {}
};

TEST(LGFileLoggerFailureTest, ReportsTheFirstTenWriteFailuresThenFallsSilent) {
    auto logger = std::make_shared<LGFileLogger>(std::make_shared<FullDiskManager>());
    const auto reported = lines(captureStandardError([&] {
        for (int i = 0; i < 12; ++i) writeDirectly(logger, "x");
    }));
    ASSERT_EQ(reported.size(), 11u);
    EXPECT_EQ(reported[0].rfind("LGFileLogger.logMessage: write to full failed: ", 0), 0u)
        << reported[0];
    EXPECT_EQ(reported[10],
              "LGFileLogger.logMessage: Too many exceptions -- will not log any more of them.");
}

// kill -9: a child (this program again) logs numbered lines through the hub until it is
// killed; a second child appends after them.
constexpr const char* kChildFolder = "LG_FILE_LOGGER_CHILD_FOLDER";
constexpr const char* kChildRun = "LG_FILE_LOGGER_CHILD_RUN";

TEST(LGFileLoggerChild, LogsNumberedLines) {
    const char* folder = std::getenv(kChildFolder);
    const char* run = std::getenv(kChildRun);
    if (folder == nullptr || run == nullptr) GTEST_SKIP() << "run by KilledWriterLeavesWholeLines";
    // An endless writer must not outlive a parent that died before killing it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) _exit(1);
    auto logger = std::make_shared<LGFileLogger>(std::make_shared<LGLogFileManagerDefault>(folder));
    logger->setMaximumFileSize(0);
    LGLog::addLogger(logger);
    const int lines = std::string(run) == "1" ? 1 << 30 : 100;  // the first run is killed
    for (int i = 0; i < lines; ++i) {
        LGLog::log(true, kLGLogLevelAll, kLGLogFlagInfo, 0, __FILE__, __func__, __LINE__, {},
                   "run %s line %d", run, i);
    }
    LGLog::flushLog();
    _exit(0);  // as a process ends: the file is left unarchived
}

// This program again, running only the child test LGFileLoggerChild.<test>, in `folder`.
std::vector<std::string> childArguments(const char* test) {
    return {fs::read_symlink("/proc/self/exe").string(),
            std::string("--gtest_filter=LGFileLoggerChild.") + test};
}
pf::SpawnOptions childOptions(const std::string& folder, const char* run) {
    pf::SpawnOptions options;
    options.extraEnvironment = {std::string(kChildFolder) + "=" + folder,
                                std::string(kChildRun) + "=" + run};
    return options;
}

// Starts the child test without waiting; the caller reaps it.
pid_t startChild(const char* test, const std::string& folder, const char* run) {
    const pid_t pid = pf::spawnProcess(childArguments(test), childOptions(folder, run));
    EXPECT_GT(pid, 0) << test;
    return pid;
}

// Runs the child test to its end; returns what it printed to standard error (through a pipe,
// which no file size limit of the child cuts short).
std::string runChild(const char* test, const std::string& folder) {
    const pf::ProcessRun run =
        pf::runProcess(childArguments(test), childOptions(folder, ""), pf::Capture::Error);
    EXPECT_TRUE(run.pid > 0 && run.exitCode == 0) << test;
    return run.output;
}

TEST(LGFileLoggerKillTest, KilledWriterLeavesWholeLinesAndARestartAppends) {
    LogsFolder folder(KX_TEST_BINARY_DIR);
    LGLogFileManagerDefault manager(folder.path());
    const pid_t first = startChild("LogsNumberedLines", folder.path(), "1");
    // Kill it once it wrote a good number of lines (a safety net bounds the wait).
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        const auto paths = manager.sortedLogFilePaths();
        if (!paths.empty() && fs::file_size(paths[0]) > 64 * 1024) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child wrote nothing";
        std::this_thread::yield();
    }
    kill(first, SIGKILL);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));

    const pid_t second = startChild("LogsNumberedLines", folder.path(), "2");
    waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const auto paths = manager.sortedLogFilePaths();
    ASSERT_EQ(paths.size(), 1u);
    const std::string text = readFile(paths[0]);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto written = lines(text);
    int expectedRun = 1;
    int expectedLine = 0;
    for (const auto& line : written) {
        int run = 0;
        int number = 0;
        char end = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "run %d line %d%c", &run, &number, &end), 2) << line;
        if (run == 2 && expectedRun == 1) {
            ASSERT_GT(expectedLine, 0);
            expectedRun = 2;
            expectedLine = 0;
        }
        ASSERT_EQ(run, expectedRun) << line;
        ASSERT_EQ(number, expectedLine) << line;
        ++expectedLine;
    }
    EXPECT_EQ(expectedRun, 2);
    EXPECT_EQ(expectedLine, 100);
}

// A file size limit stands for a full disk: past it writes fail (EFBIG), the signal ignored.
TEST(LGFileLoggerChild, WritesUnderAFileSizeLimit) {
    const char* folder = std::getenv(kChildFolder);
    if (folder == nullptr) GTEST_SKIP() << "run by AWriteThatFailsPartWayIsCutOff";
    auto logger = std::make_shared<LGFileLogger>(std::make_shared<LGLogFileManagerDefault>(folder));
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 30;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(1);
    writeDirectly(logger, "first line");
    writeDirectly(logger, "second line, longer than the room that is left");
    writeDirectly(logger, "third line");
    _exit(0);
}

TEST(LGFileLoggerFailureTest, AWriteThatFailsPartWayIsCutOff) {
    LogsFolder folder(KX_TEST_BINARY_DIR);
    const auto errors = lines(runChild("WritesUnderAFileSizeLimit", folder.path()));
    const auto paths = LGLogFileManagerDefault(folder.path()).sortedLogFilePaths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(readFile(paths[0]), "first line\nthird line\n");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("failed: File too large"), std::string::npos) << errors[0];
}

// The folder's path runs through a file until the child removes it.
TEST(LGFileLoggerChild, LogsWhileItsFolderCannotBeMade) {
    const char* folder = std::getenv(kChildFolder);
    if (folder == nullptr) GTEST_SKIP() << "run by AFolderThatCannotBeMadeIsToldOnce";
    auto clock = std::make_shared<pf::VirtualClock>(realNow());
    pf::ScopedClock useClock(clock);
    auto logger = std::make_shared<LGFileLogger>(
        std::make_shared<LGLogFileManagerDefault>(std::string(folder) + "/Today"));
    for (int i = 0; i < 50; ++i) writeDirectly(logger, "lost");
    unlink(folder);
    clock->advance(5s);
    writeDirectly(logger, "after");
    _exit(0);
}

TEST(LGFileLoggerFailureTest, AFolderThatCannotBeMadeIsToldOnce) {
    LogsFolder folder(KX_TEST_BINARY_DIR);
    std::ofstream(folder.path()) << "a file where the folder should be";
    const std::string errors = runChild("LogsWhileItsFolderCannotBeMade", folder.path());
    // The folder's error (its description spans lines) once, the records' ten and the end.
    const std::string folderError = "LGFileLogManagerDefault: Error creating logsDirectory: ";
    EXPECT_EQ(errors.rfind(folderError, 0), 0u) << errors;
    EXPECT_EQ(errors.find(folderError, 1), std::string::npos) << errors;
    std::vector<std::string> recordErrors;
    for (const auto& line : lines(errors)) {
        if (line.starts_with("LGFile") && !line.starts_with(folderError)) {
            recordErrors.push_back(line);
        }
    }
    std::vector<std::string> expected(10, "LGFileLogger.logMessage: no log file could be opened");
    expected.push_back(
        "LGFileLogger.logMessage: Too many exceptions -- will not log any more of them.");
    EXPECT_EQ(recordErrors, expected);
    // Tried again after the pause, it finds the folder.
    const auto paths = LGLogFileManagerDefault(folder.path() + "/Today").sortedLogFilePaths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(readFile(paths[0]), "after\n");
}

}  // namespace
