/*
 * Checks the console logger's output byte for byte in each colour mode. The mode is fixed once per
 * process, so each case re-runs this test binary with chosen environment variables; only the child
 * test then runs. The child logs a fixed scenario to standard error, which the parent captures.
 * The parent compares it with text built from the expected escape codes of that mode. Other tests
 * check the one-instance rule, the logger's defaults and a profile's bytes and description.
 */
#include "logging/LGTTYLogger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logging/LGLog.h"
#include "platform/Process.h"
#include "platform/ProcessInfo.h"
#include "platform/ScopedFd.h"

extern char** environ;

namespace {

// The colour mode is read once per process, so each mode runs in a child process (this
// program again, filtered to LGTTYLoggerChild) whose standard error is a pipe.
constexpr const char* kChildVariable = "KX_TTY_LOGGER_CHILD";

// 2024-05-01 09:03:07.125 UTC; the fraction is exact in binary.
const pf::Date kWhen = pf::Date::fromUnixTime(1714554187.125);

// Same byte-to-component mapping as the logger's palette, so these colours compare equal to
// palette entries.
LGColor rgb(int red, int green, int blue) { return {red / 255.0, green / 255.0, blue / 255.0}; }

// Colours that the 256-colour palette holds exactly: 196, 46, 21, 231 and 16.
const LGColor kRed = rgb(255, 61, 30);
const LGColor kGreen = rgb(27, 254, 30);
const LGColor kBlue = rgb(88, 51, 255);
const LGColor kWhite = rgb(254, 255, 255);
const LGColor kDark = rgb(47, 49, 49);

// "drop" is dropped, text starting with "keep" comes back unchanged (so the default layout is
// kept), and anything else gets the "custom " prefix.
class ReplacingFormatter : public LGLogFormatter {
public:
    std::optional<std::string> formatLogMessage(const LGLogMessage& logMessage) override {
        if (logMessage.logMsg() == "drop") return std::nullopt;
        if (logMessage.logMsg().starts_with("keep")) return logMessage.logMsg();
        return "custom " + logMessage.logMsg();
    }
};

// Every record carries the fixed time kWhen, so the child's timestamps match the expected prefix.
void emit(const std::string& text, std::int32_t flag, std::int32_t context = 0,
          pf::Value tag = {}) {
    LGLog::log(false,
               std::make_shared<const LGLogMessage>(text, kLGLogLevelAll, flag, context, __FILE__,
                                                    __func__, __LINE__, std::move(tag), 0, kWhen));
}

// What the child writes: the same records in every mode.
void writeScenario() {
    auto logger = LGTTYLogger::sharedInstance();
    LGLog::addLogger(logger);
    emit("plain", kLGLogFlagInfo);
    emit("ends with newline\n", kLGLogFlagError);
    emit("", kLGLogFlagInfo);
    emit(std::string(5000, 'x'), kLGLogFlagInfo);
    // Colours are off by default, so even an error line is written without escapes.
    emit("colours still off", kLGLogFlagError);

    logger->setColorsEnabled(true);  // no flag profiles yet: loads the defaults
    emit("error", kLGLogFlagError);
    emit("warning", kLGLogFlagWarning);
    // The defaults cover only flags 1 and 2, so an info line stays uncoloured.
    emit("info", kLGLogFlagInfo);

    logger->setForegroundColor(kBlue, std::nullopt, kLGLogFlagError | kLGLogFlagInfo);
    logger->setForegroundColor(kRed, std::nullopt, kLGLogFlagInfo, 5);
    logger->setForegroundColor(kGreen, std::nullopt, kLGLogFlagInfo);
    // Info/5 (red) is an exact-context match. Context 6 falls back to the last all-contexts Info
    // match (green) rather than blue.
    emit("context 5", kLGLogFlagInfo, 5);
    emit("context 6", kLGLogFlagInfo, 6);
    logger->setForegroundColorForTag(kWhite, kDark, pf::Value("tagged"));
    // A tag profile wins over the red context-5 profile; a tag without a profile falls back to
    // flag matching.
    emit("tagged", kLGLogFlagInfo, 5, pf::Value("tagged"));
    emit("other tag", kLGLogFlagInfo, 5, pf::Value("other"));

    // Clearing Info leaves the Error|Info profile, so context 6 turns blue.
    logger->clearColorsForFlag(kLGLogFlagInfo);  // takes the green all-contexts profile
    emit("after clear", kLGLogFlagInfo, 6);
    logger->clearColorsForTag(pf::Value("tagged"));
    emit("tag cleared", kLGLogFlagInfo, 5, pf::Value("tagged"));

    logger->setLogFormatter(std::make_shared<ReplacingFormatter>());
    // Unchanged output keeps the timestamp prefix and the warning colour. The next lines are
    // written bare, a dropped record writes nothing, and a text already ending with a newline gets
    // no extra one.
    emit("keep default layout", kLGLogFlagWarning);
    emit("line", kLGLogFlagWarning);
    emit("drop", kLGLogFlagWarning);
    emit("line ending\n", kLGLogFlagWarning);
    logger->setAutomaticallyAppendNewlineForCustomFormatters(false);
    emit("without newline", kLGLogFlagWarning);
    logger->setLogFormatter(nullptr);
    logger->clearAllColors();
    // Colours stay enabled but no profile remains, so the line is plain. A leading newline does
    // not suppress the prefix.
    emit("\nall cleared", kLGLogFlagError);
    // Waits for the queued records, so the whole scenario is on standard error before the child
    // exits.
    LGLog::flushLog();
}

struct Codes {
    std::string error, warning, red, green, blue, white, darkBackground, reset;
};

// Rebuilds the child's output. The line helper adds a newline unless the text has one and a reset
// only when some code is present. The custom-formatter lines are spelled out because they have no
// prefix. The pid is written in hex in the thread-ID slot.
std::string expectedOutput(const Codes& c, int pid) {
    const std::string prefix = "2024-05-01 09:03:07:125 " +
                               pf::ProcessInfo::processInfo().processName() + "[" +
                               std::to_string(pid) + ":" +
                               [&] {
                                   char hex[16];
                                   std::snprintf(hex, sizeof hex, "%x", pid);
                                   return std::string(hex);
                               }() +
                               "] ";
    auto line = [&](const std::string& fg, const std::string& bg, const std::string& text) {
        const bool coloured = !fg.empty() || !bg.empty();
        return fg + bg + prefix + text + (text.ends_with("\n") ? "" : "\n") +
               (coloured ? c.reset : "");
    };
    return line("", "", "plain") + line("", "", "ends with newline\n") + line("", "", "") +
           line("", "", std::string(5000, 'x')) + line("", "", "colours still off") +
           line(c.error, "", "error") + line(c.warning, "", "warning") + line("", "", "info") +
           line(c.red, "", "context 5") + line(c.green, "", "context 6") +
           line(c.white, c.darkBackground, "tagged") + line(c.red, "", "other tag") +
           line(c.blue, "", "after clear") + line(c.red, "", "tag cleared") +
           line(c.warning, "", "keep default layout") + c.warning + "custom line\n" + c.reset +
           c.warning + "custom line ending\n" + c.reset + c.warning + "custom without newline" +
           c.reset + line("", "", "\nall cleared");
}

struct ChildResult {
    int pid = 0;
    int status = -1;
    std::string errorOutput;
};

// Runs this program's child test with the given environment changes, TZ=UTC.
ChildResult runChild(const std::vector<std::string>& variables) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("TERM=") || text.starts_with("XcodeColors=") ||
            text.starts_with("TZ=") || text.starts_with("GTEST_")) {
            continue;
        }
        environment.emplace_back(text);
    }
    environment.push_back("TZ=UTC");
    environment.push_back(std::string(kChildVariable) + "=1");
    for (const auto& variable : variables) environment.push_back(variable);

    // Standard output goes nowhere; standard error is what the test reads.
    pf::ScopedFd devNull(open("/dev/null", O_WRONLY | O_CLOEXEC));
    pf::SpawnOptions options;
    options.environment = std::move(environment);
    options.standardOutput = devNull.get();
    const pf::ProcessRun run = pf::runProcess(
        {"/proc/self/exe", "--gtest_filter=LGTTYLoggerChild.*"}, options, pf::Capture::Error);
    ChildResult result;
    // A failed spawn leaves pid 0, which the caller's ASSERT_GT reports.
    if (run.pid < 0) return result;
    result.pid = run.pid;
    result.status = run.waitStatus;
    result.errorOutput = run.output;
    return result;
}

// Shows ESC as "\e", so mismatching escape sequences are readable in failure output.
std::string visible(const std::string& text) {
    std::string result;
    for (char ch : text) result += ch == '\033' ? std::string("\\e") : std::string(1, ch);
    return result;
}

TEST(LGTTYLoggerTest, WritesLinesByteForByteInEachColourMode) {
    struct Case {
        const char* name;
        std::vector<std::string> variables;
        Codes codes;
    };
    auto ansi = [](const char* code) { return std::string("\033[") + code; };
    // Cases without KX_TTY_LOGGER_PALETTE skip the palette checks. An empty Codes means no escapes
    // at all. In 16 colours the defaults map to indexes 1 and 3 ("31m", "33m") and the exact test
    // colours to bold codes.
    const Case cases[] = {
        {"no colour terminal", {"TERM=xterm", "KX_TTY_LOGGER_PALETTE=none"}, {}},
        {"no TERM at all", {}, {}},
        {"lower-case yes is not XcodeColors", {"XcodeColors=yes", "TERM=vt100"}, {}},
        {"16 colours",
         {"TERM=xterm-color", "KX_TTY_LOGGER_PALETTE=16"},
         {ansi("31m"), ansi("33m"), ansi("1;31m"), ansi("1;32m"), ansi("1;34m"), ansi("1;37m"),
          ansi("40m"), ansi("0m")}},
        {"16 colours, TERM in capitals",
         {"TERM=XTERM-COLOR"},
         {ansi("31m"), ansi("33m"), ansi("1;31m"), ansi("1;32m"), ansi("1;34m"), ansi("1;37m"),
          ansi("40m"), ansi("0m")}},
        {"256 colours",
         {"TERM=xterm-256color", "KX_TTY_LOGGER_PALETTE=256"},
         {ansi("38;5;124m"), ansi("38;5;130m"), ansi("38;5;196m"), ansi("38;5;46m"),
          ansi("38;5;21m"), ansi("38;5;231m"), ansi("48;5;16m"), ansi("0m")}},
        {"XcodeColors",
         {"XcodeColors=YES", "TERM=xterm-256color"},
         {ansi("fg214,57,30;"), ansi("fg204,121,32;"), ansi("fg255,61,30;"), ansi("fg27,254,30;"),
          ansi("fg88,51,255;"), ansi("fg254,255,255;"), ansi("bg47,49,49;"), ansi(";")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult child = runChild(c.variables);
        ASSERT_GT(child.pid, 0);
        EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
            << "child failed; its standard error:\n"
            << visible(child.errorOutput);
        const std::string expected = expectedOutput(c.codes, child.pid);
        EXPECT_EQ(visible(child.errorOutput), visible(expected));
    }
}

// Palette facts of the child's mode, checked before it writes its lines.
void checkPalette(std::string_view palette) {
    struct Case {
        const char* name;
        LGColor color;
        std::uint64_t index16;
        std::uint64_t index256;  // terminal colour number minus 16
    };
    const Case cases[] = {
        {"default error", rgb(214, 57, 30), 1, 124 - 16},
        {"default warning", rgb(204, 121, 32), 3, 130 - 16},
        {"pure red", {1, 0, 0}, 9, 0},
        {"pure green", {0, 1, 0}, 10, 0},
        {"pure blue", {0, 0, 1}, 4, 0},
        {"white", {1, 1, 1}, 15, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (palette == "16") {
            EXPECT_EQ(LGTTYLogger::codeIndexForColor(c.color), c.index16);
        }
        if (palette == "256" && c.index256 != 0) {
            EXPECT_EQ(LGTTYLogger::codeIndexForColor(c.color), c.index256);
        }
    }
    if (palette == "16") {
        LGTTYLogger::initialize_colors_256();  // a palette exists: does nothing
        EXPECT_EQ(LGTTYLogger::foregroundCodeAtIndex(9), "1;31m");
        EXPECT_EQ(LGTTYLogger::backgroundCodeAtIndex(4), "44m");
        EXPECT_EQ(LGTTYLogger::foregroundCodeAtIndex(16), "");
        LGTTYLoggerColorProfile profile(rgb(214, 57, 30), std::nullopt, 1, kLGLogContextAll);
        EXPECT_TRUE(profile.description().ends_with(" fgCode:31m bgCode:(null)>"))
            << profile.description();
    }
    if (palette == "none") {
        EXPECT_EQ(LGTTYLogger::codeIndexForColor({1, 0, 0}), 0u);  // no palette
    }
}

// Skipped in a normal run; sharedInstance() must come first, because it installs the palette that
// checkPalette reads.
TEST(LGTTYLoggerChild, WritesScenario) {
    if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs as a child process only";
    LGTTYLogger::sharedInstance();  // reads the colour mode
    if (const char* palette = std::getenv("KX_TTY_LOGGER_PALETTE")) checkPalette(palette);
    writeScenario();
}

// Runs in the parent, where the shared instance may already exist. create() must return null, and
// colours start off.
TEST(LGTTYLoggerTest, IsOneLoggerPerProcess) {
    auto logger = LGTTYLogger::sharedInstance();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(LGTTYLogger::sharedInstance(), logger);
    EXPECT_EQ(LGTTYLogger::create(), nullptr);
    EXPECT_EQ(logger->loggerName(), "lg.logging.ttyLogger");
    EXPECT_EQ(logger->loggerQueue()->label(), "lg.logging.ttyLogger");
    EXPECT_FALSE(logger->colorsEnabled());
    EXPECT_TRUE(logger->automaticallyAppendNewlineForCustomFormatters());
}

TEST(LGTTYLoggerColorProfileTest, StoresBytesAndDescribesItself) {
    LGTTYLoggerColorProfile profile(rgb(214, 57, 30), std::nullopt, 1, kLGLogContextAll);
    EXPECT_EQ(profile.mask(), 1);
    EXPECT_EQ(profile.context(), kLGLogContextAll);
    EXPECT_EQ(profile.fg_r(), 214);
    EXPECT_EQ(profile.fg_g(), 57);
    EXPECT_EQ(profile.fg_b(), 30);
    EXPECT_EQ(profile.bg_r() + profile.bg_g() + profile.bg_b(), 0);
    const std::string description = profile.description();
    EXPECT_TRUE(description.starts_with("<LGTTYLoggerColorProfile: 0x")) << description;
    EXPECT_NE(description.find(" mask:1 ctxt:2147483647 fg:214,57,30 bg:0,0,0 fgCode:"),
              std::string::npos)
        << description;
    // Passing null for green checks that a null out-parameter is skipped while the others are
    // still filled.
    double red = -1, blue = -1;
    LGTTYLogger::getRed(&red, nullptr, &blue, {0.25, 0.5, 0.75});
    EXPECT_EQ(red, 0.25);
    EXPECT_EQ(blue, 0.75);
}

}  // namespace
