// The demo and the widget host as a user runs them: `tools/widget-host/demo` without a
// terminal (the scripted tour), and the host in a pseudo-terminal driven by its keys.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/ScopedFd.h"
#include "testing/TemporaryContainer.h"
#include "testing/ui/TerminalScreen.h"
#include "tools/companion/CompanionContainer.h"
#include "ui/cairo/Install.h"

namespace {

namespace fs = std::filesystem;

const std::string kBuild = std::string(KX_TEST_BINARY_DIR) + "/../..";
const std::string kDemo = std::string(KX_SOURCE_DIR) + "/tools/widget-host/demo";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program with stdin from /dev/null and stdout and stderr into `log`; its exit status,
// or -1 when it did not exit.
int runToEnd(const std::vector<std::string>& args, const std::string& log) {
    pf::ScopedFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    pf::ScopedFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!in || !out) return -1;
    pf::SpawnOptions options;
    options.standardInput = in.get();
    options.standardOutput = out.get();
    options.standardError = out.get();
    return pf::waitForExit(pf::spawnProcess(args, options));
}

bool isPng(const std::string& bytes) { return bytes.size() > 8 && bytes.compare(1, 3, "PNG") == 0; }

std::vector<fs::path> filesNamed(const fs::path& folder, const std::string& prefix,
                                 const std::string& suffix = "") {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.create("kx-demo")); }
    kxtest::TemporaryContainer folder_;
};

// Each state of the tour in a picture of its own, and the log saying what each one shows:
// the state the host reads back from the widget, so a picture taken at the wrong moment
// (the spinner already gone, the toast not yet shown) fails here.
TEST_F(DemoTest, TheTourShowsEveryStateInADistinctPicture) {
    const std::string out = folder_.path() + "/demo";
    const std::string log = folder_.path() + "/demo.log";
    ASSERT_EQ(runToEnd({"/bin/sh", kDemo, kBuild, out}, log), 0) << readFile(log);
    const std::string text = readFile(log);

    struct Picture {
        const char* file;
        std::vector<const char*> shows;
        std::vector<const char*> notShown;
    };
    const std::vector<Picture> tour = {
        {"01-tiles.png", {"6 tiles", "compact, 110 pt high"}, {"busy", "marker", "toast"}},
        {"02-tap.png", {"tile 1 busy"}, {"marker"}},
        {"03-scene-on.png", {"marker on tile 1"}, {"busy"}},
        {"04-scene-off.png", {"6 tiles"}, {"busy", "marker"}},
        {"05-expanded.png", {"expanded, 276 pt high"}, {"marker"}},
        {"06-concentrate-on.png", {"marker on tile 2"}, {"busy"}},
        {"07-all-off.png", {"6 tiles"}, {"busy", "marker"}},
        {"08-bridge-stopped.png", {"toast \"No connection to Bridge\""}, {"busy", "marker"}},
        {"09-bridge-back.png", {"marker on tile 3"}, {"busy", "toast"}},
        {"10-not-configured.png", {"not configured"}, {"tiles"}},
    };
    std::vector<std::string> expected, written;
    for (const Picture& p : tour) expected.push_back(p.file);
    for (const auto& path : filesNamed(out, "", ".png")) {
        written.push_back(path.filename().string());
    }
    ASSERT_EQ(written, expected);
    std::string previous;
    for (const Picture& p : tour) {
        SCOPED_TRACE(p.file);
        const std::string png = readFile(fs::path(out) / p.file);
        EXPECT_TRUE(isPng(png));
        EXPECT_NE(png, previous) << "the same picture as the one before";
        previous = png;
        // "wrote PATH: what it shows" and, on the next line, "    widget: state".
        const std::string wrote = "wrote " + out + "/" + p.file + ": ";
        const auto at = text.find(wrote);
        ASSERT_NE(at, std::string::npos) << text;
        const auto captionEnd = text.find('\n', at);
        EXPECT_GT(captionEnd, at + wrote.size() + 10) << "no words on what it shows";
        const auto stateEnd = text.find('\n', captionEnd + 1);
        const std::string state = text.substr(captionEnd + 1, stateEnd - captionEnd - 1);
        ASSERT_EQ(state.rfind("    widget: ", 0), 0u) << state;
        for (const char* shown : p.shows) EXPECT_NE(state.find(shown), std::string::npos) << state;
        for (const char* absent : p.notShown) {
            EXPECT_EQ(state.find(absent), std::string::npos) << state;
        }
    }
    EXPECT_NE(text.find("opened URL: kxiosappl://widget"), std::string::npos);
    EXPECT_TRUE(filesNamed(out, "run.").empty()) << "the run's folder was left behind";
}

// A failing run keeps its folder (container, emulator log) and says where.
TEST_F(DemoTest, AFailedRunKeepsItsFolderAndSaysWhere) {
    // A build whose widget host fails.
    const fs::path build = folder_.path() + "/build";
    for (const char* tool : {"bridge-emulator", "companion"}) {
        fs::create_directories(build / "tools" / tool);
        fs::create_symlink(fs::path(kBuild) / "tools" / tool / tool, build / "tools" / tool / tool);
    }
    fs::create_directories(build / "tools/widget-host");
    const fs::path host = build / "tools/widget-host/widget-host";
    std::ofstream(host) << "#!/bin/sh\nexit 3\n";
    fs::permissions(host, fs::perms::owner_all);
    const std::string out = folder_.path() + "/demo";
    const std::string log = folder_.path() + "/demo.log";

    EXPECT_EQ(runToEnd({"/bin/sh", kDemo, build.string(), out}, log), 3);
    const auto kept = filesNamed(out, "run.");
    ASSERT_EQ(kept.size(), 1u) << readFile(log);
    EXPECT_NE(readFile(log).find("kept " + kept[0].string()), std::string::npos) << readFile(log);
    EXPECT_TRUE(fs::exists(kept[0] / "emulator.log"));
    EXPECT_TRUE(fs::exists(kept[0] / "container"));
}

// The host's far side: a pseudo-terminal whose output is replayed onto a grid of cells, as a
// terminal would show it.
class Terminal {
public:
    Terminal(int columns, int rows) : screen_(columns, rows) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const char* name = ::ptsname(master_);
        if (name) slaveName_ = name;
        struct winsize size {};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ::ioctl(master_, TIOCSWINSZ, &size);
    }
    ~Terminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    bool isOpen() const { return master_ >= 0 && !slaveName_.empty(); }

    bool start(const std::vector<std::string>& args) {
        // The terminal is the child's standard input, output and error, each opened on its
        // own as a login's are: with one open file shared by the three the host's screen
        // stalls.
        auto open = [&] {
            return pf::ScopedFd(::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        };
        pf::ScopedFd in = open(), out = open(), error = open();
        if (!in || !out || !error) return false;
        pf::SpawnOptions options;
        options.standardInput = in.get();
        options.standardOutput = out.get();
        options.standardError = error.get();
        pid_ = pf::spawnProcess(args, options);
        return pid_ > 0;
    }
    void type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads what the host draws until the screen satisfies the condition or the time passes.
    bool waitFor(const std::function<bool()>& shown) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!shown()) {
            if (std::chrono::steady_clock::now() > end) return false;
            readSome();
        }
        return true;
    }
    // The exit status once the host has ended (what it still writes is read meanwhile).
    int wait() {
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            readSome();
        }
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string screen() const { return screen_.text(); }
    bool shows(const std::string& text) const { return screen().find(text) != std::string::npos; }
    // The row holding the text, or -1.
    int rowOf(const std::string& text) const {
        for (int r = 0; r < screen_.rows(); ++r) {
            if (screen_.row(r).find(text) != std::string::npos) return r;
        }
        return -1;
    }

private:
    // Waits up to 0.1 s for output and replays it.
    void readSome() {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN)) return;
        char buffer[8192];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) screen_.replay(std::string_view(buffer, static_cast<std::size_t>(n)));
    }

    int master_ = -1;
    std::string slaveName_;
    pid_t pid_ = 0;
    ui::testing::TerminalScreen screen_;
};

// The keys a user presses in `make demo`: `e` switches to the expanded mode (the second row
// of tiles shows), `l` on a tile opens the companion app and `s` writes a PNG, each saying so
// in the status line under the widget.
TEST_F(DemoTest, TerminalKeysChangeTheWidgetAndSayWhatTheyDid) {
    const std::string container = folder_.path() + "/container";
    pf::FileManager::setContainerDirectory(container);
    ui::cairo::install();
    ASSERT_EQ(companion::seedContainer({}, companion::demoScenes()), std::nullopt);
    Terminal terminal(100, 45);
    if (!terminal.isOpen()) GTEST_SKIP() << "no pseudo-terminals here";
    const std::string pngs = folder_.path() + "/pngs";
    ASSERT_TRUE(terminal.start({kBuild + "/tools/widget-host/widget-host", "--container", container,
                                "--system-version", "10.0", "--png-dir", pngs}));

    ASSERT_TRUE(terminal.waitFor([&] {
        return terminal.shows("Relax") && terminal.shows("q quit");
    })) << terminal.screen();
    // Compact: the first row of tiles; the All-off tile is in the second.
    EXPECT_FALSE(terminal.shows("All off")) << terminal.screen();
    const int compactStatus = terminal.rowOf("q quit");

    terminal.type("e");
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.shows("expanded display mode"); }))
        << terminal.screen();
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.shows("All off"); })) << terminal.screen();
    EXPECT_GT(terminal.rowOf("expanded display mode"), compactStatus);  // under the taller widget
    EXPECT_LT(terminal.rowOf("All off"), terminal.rowOf("expanded display mode"));

    terminal.type("l");  // no tile chosen yet
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.shows("arrow keys"); }))
        << terminal.screen();
    terminal.type("\x1b[Cl");  // the first tile, pressed long
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.shows("opened kxiosappl://widget"); }))
        << terminal.screen();

    terminal.type("s");
    const std::string png = pngs + "/widget-1.png";
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.shows("wrote " + png); }))
        << terminal.screen();
    EXPECT_TRUE(isPng(readFile(png)));

    terminal.type("q");
    EXPECT_EQ(terminal.wait(), 0);
}

}  // namespace
