/*
 * Tests the terminal presenter and session end to end: a view tree drawn into cells, arrow keys,
 * Enter and mouse reports turned into focus moves and taps, raw mode undone on quit and on
 * SIGTERM, and whole frames written to a pseudo-terminal. Input comes either through handleInput
 * or as bytes written to a pseudo-terminal's far side, which the presenter reads on the main run
 * loop. Taps started by keys are checked only after advance() has let them run. Every test that
 * needs a pseudo-terminal skips when none can be opened.
 */
#include "ui/terminal/TerminalPresenter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "testing/RerunTest.h"
#include "testing/ui/TerminalScreen.h"
#include "testing/ui/UiTestSupport.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/Label.h"

namespace ui {
namespace {

class TerminalCanvasTest : public testing::UiTest {};

// The window is 80 x 48 points and the canvas 20 x 6 cells, so each cell is 4 x 8 points. The box
// then spans columns 0 to 9 and rows 0 to 2, the label starts at column 10 of row 4, the image
// fills cell (0, 4) and the spinner covers columns 15 to 19 of rows 0 and 1.
TEST_F(TerminalCanvasTest, DrawsCellsFromTheViewTree) {
    window_->setFrame(Rect(0, 0, 80, 48));
    auto root = std::make_shared<View>(Rect(0, 0, 80, 48));
    root->setBackgroundColor(Color::whiteColor());
    window_->addSubview(root);
    auto box = std::make_shared<View>(Rect(0, 0, 40, 24));
    box->layer().setBorderWidth(1);
    box->layer().setBorderColor(Color::redColor());
    box->layer().setCornerRadius(3);
    root->addSubview(box);
    auto label = std::make_shared<Label>(Rect(40, 32, 40, 8));
    label->setFont(Font::systemFontOfSize(4));
    label->setText("Hi");
    root->addSubview(label);
    auto image = std::make_shared<ImageView>(Rect(0, 32, 4, 8));
    // Two pixels, red and blue, under one cell: the cell shows their mean.
    image->setImage(Image::create(2, 1, 1, {0xffff0000, 0xff0000ff}));
    root->addSubview(image);
    auto spinner = std::make_shared<ActivityIndicatorView>(Rect(60, 0, 20, 16));
    spinner->startAnimating();
    root->addSubview(spinner);
    advance(0.5);  // two quarter turns

    TerminalPresenter presenter(window_, {});
    TerminalCanvas canvas = presenter.draw(20, 6);  // 4 x 8 points a cell
    std::vector<std::string> rows;
    std::string text = canvas.text();
    // Splits the text into rows; this relies on every row, the last included, ending with a
    // newline, since a missing one makes nl npos and at wrap back to 0.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        rows.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(rows.size(), 6u);
    // Each border character is three bytes of UTF-8, so 30 bytes are the box's ten columns.
    EXPECT_EQ(rows[0].substr(0, 30),
              "\u256d\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256e");
    EXPECT_EQ(rows[1].substr(0, 3), "\u2502");
    EXPECT_EQ(rows[2].substr(0, 30),
              "\u2570\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256f");
    EXPECT_NE(rows[4].find("Hi"), std::string::npos);
    EXPECT_NE(rows[1].find("\u25d1"), std::string::npos);  // phase 2
    EXPECT_EQ(canvas.cell(0, 0).foreground, Color::redColor());
    Color mean = canvas.cell(0, 4).background;
    EXPECT_NEAR(mean.red, 0.5, 0.01);
    EXPECT_NEAR(mean.blue, 0.5, 0.01);
    // Cell (5, 5) is column 5, row 5: no subview covers it, so it shows the root's white.
    EXPECT_EQ(canvas.cell(5, 5).background, Color::whiteColor());
    // The rendered escape text carries white's 255, 255, 255 as the background colour.
    EXPECT_NE(canvas.render().find("\x1b[48;2;255;255;255m"), std::string::npos);
}

TEST_F(TerminalCanvasTest, ArrowsMoveTheFocusAndKeysTapIt) {
    auto left = Button::buttonWithType(ButtonType::System);
    left->setFrame(Rect(0, 0, 40, 20));
    auto right = Button::buttonWithType(ButtonType::System);
    right->setFrame(Rect(100, 0, 40, 20));
    window_->addSubview(left);
    window_->addSubview(right);
    int leftTaps = 0, rightTaps = 0;
    left->addTarget([&](Control&) { ++leftTaps; }, ControlEventTouchUpInside);
    right->addTarget([&](Control&) { ++rightTaps; }, ControlEventTouchUpInside);
    std::vector<std::string> keys;
    TerminalPresenter presenter(window_, {});
    presenter.setKeyHandler([&](const TerminalInputEvent& e) { keys.push_back(e.text); });
    // The first arrow key, with nothing focused yet, focuses the left button.
    presenter.handleInput("\x1b[C");  // first focus
    EXPECT_EQ(presenter.focusedView(), left);
    // The next arrow moves the focus to the right button and Enter taps it; the tap's count is
    // read only after advance(0.1).
    presenter.handleInput("\x1b[C\r");
    EXPECT_EQ(presenter.focusedView(), right);
    advance(0.1);
    EXPECT_EQ(rightTaps, 1);
    // The opposite arrow moves back to the left button; "x" is no presenter key, so it reaches the
    // key handler alone.
    presenter.handleInput("\x1b[Dx");
    advance(0.1);
    EXPECT_EQ(presenter.focusedView(), left);
    EXPECT_EQ(keys, std::vector<std::string>{"x"});
    // A mouse click is a touch where it lands.
    Size cell = presenter.cellSize();
    // Finds the cell holding the point (120, 10), inside the right button's frame of x 100 to 140
    // and y 0 to 20.
    int column = static_cast<int>(120 / cell.width), row = static_cast<int>(10 / cell.height);
    // Mouse reports number cells from 1, hence the + 1; the final "M" is the press and "m" the
    // release, which together make one tap.
    presenter.handleInput("\x1b[<0;" + std::to_string(column + 1) + ";" + std::to_string(row + 1) +
                          "M");
    presenter.handleInput("\x1b[<0;" + std::to_string(column + 1) + ";" + std::to_string(row + 1) +
                          "m");
    EXPECT_EQ(rightTaps, 2);
    EXPECT_EQ(leftTaps, 0);
}

// Only what the window shows takes the focus or a key's tap: a tile below a shrunken
// window is passed over, and one focused before the window shrank is not tapped blind.
TEST_F(TerminalCanvasTest, TheFocusStaysOnWhatTheWindowShows) {
    // The buttons' centres lie at y 18, 58 and 98, so in a 60-point window the third one is below
    // the bottom edge.
    window_->setFrame(Rect(0, 0, 160, 60));
    auto content = std::make_shared<View>(Rect(0, 0, 160, 200));
    content->setClipsToBounds(true);
    window_->addSubview(content);
    std::shared_ptr<Button> buttons[3];
    int taps[3] = {};
    for (int k = 0; k < 3; ++k) {
        buttons[k] = Button::buttonWithType(ButtonType::System);
        buttons[k]->setFrame(Rect(8, 8 + 40 * k, 40, 20));  // centres at 18, 58 and 98
        buttons[k]->addTarget([&taps, k](Control&) { ++taps[k]; }, ControlEventTouchUpInside);
        content->addSubview(buttons[k]);
    }
    TerminalPresenter presenter(window_, {});
    // The first Down focuses the first button, the second the second; the third finds nothing
    // shown further down and leaves the focus where it is.
    presenter.handleInput("\x1b[B\x1b[B\x1b[B");
    EXPECT_EQ(presenter.focusedView(), buttons[1]);  // the third lies below the window

    // The window grows but the content view shrinks to 50 points and clips, so the focused
    // button's centre at y 58 is no longer shown.
    window_->setFrame(Rect(0, 0, 160, 200));
    content->setFrame(Rect(0, 0, 160, 50));  // now the content view clips the second
    presenter.handleInput("\r");
    advance(0.1);
    EXPECT_EQ(taps[1], 0);
    EXPECT_EQ(presenter.status(), "nothing chosen: the arrow keys move to a tile first");
    // Only the first button is still shown, so Down lands on it and Enter taps it once.
    presenter.handleInput("\x1b[B\r");
    advance(0.1);
    EXPECT_EQ(presenter.focusedView(), buttons[0]);
    EXPECT_EQ(taps[0], 1);
}

// A pseudo-terminal whose far side the test reads.
class Pty {
public:
    // Opens a pseudo-terminal pair; a failure at any step leaves master or slave at -1, which the
    // tests check before going on.
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        const char* path = ::ptsname(master);
        if (!path) return;
        name = path;
        slave = ::open(name.c_str(), O_RDWR | O_NOCTTY);
        // A 20 x 4 size gives the presenter a size to read instead of its defaults.
        struct winsize ws {};
        ws.ws_col = 20;
        ws.ws_row = 4;
        ::ioctl(slave, TIOCSWINSZ, &ws);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    // Reads everything already written, polling with a zero timeout so it never waits for more.
    std::string drain() {
        std::string out;
        char buf[4096];
        while (true) {
            struct pollfd p {
                master, POLLIN, 0
            };
            if (::poll(&p, 1, 0) <= 0) break;
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Cooked means canonical input with echo, the pair that raw mode clears.
    bool cooked() const {
        struct termios t;
        return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    }
    int master = -1;
    int slave = -1;
    std::string name;
};

class TerminalSessionTest : public testing::UiTest {};

// The window is 80 x 32 points on a 20 x 4 terminal, so each cell is 4 x 8 points and "Relax" fits
// on the first row.
TEST_F(TerminalSessionTest, QuitRestoresThePseudoTerminal) {
    Pty pty;
    if (pty.master < 0 || pty.slave < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_TRUE(pty.cooked());
    auto label = std::make_shared<Label>(Rect(0, 0, 80, 8));
    label->setText("Relax");
    window_->setFrame(Rect(0, 0, 80, 32));
    window_->addSubview(label);
    TerminalPresenter::Options options;
    options.inputFd = options.outputFd = pty.slave;
    TerminalPresenter presenter(window_, options);
    bool quit = false;
    presenter.setQuitHandler([&] { quit = true; });
    ASSERT_TRUE(presenter.start());
    EXPECT_FALSE(pty.cooked());
    std::string shown = pty.drain();
    EXPECT_NE(shown.find("\x1b[?1006h"), std::string::npos);
    EXPECT_NE(shown.find("Relax"), std::string::npos);
    // Bytes written to the master arrive as input on the slave, where the presenter reads "q" as
    // quit.
    ASSERT_EQ(::write(pty.master, "q", 1), 1);
    // The quit handler runs only from the run loop, so the loop must spin until it sets the flag;
    // it gives up after 10 seconds.
    pf::RunLoop::main().runUntil([&] { return quit; }, std::chrono::seconds(10));
    ASSERT_TRUE(quit);
    EXPECT_TRUE(pty.cooked());
    EXPECT_NE(pty.drain().find("\x1b[?1049l"), std::string::npos);
}

TEST_F(TerminalSessionTest, SigtermRestoresThePseudoTerminal) {
    // In the child run, the variable names the pseudo-terminal: the child begins a session there
    // and raises SIGTERM, and the session's handler must restore the terminal before the signal
    // ends the process.
    if (const char* path = std::getenv("UI_TERMINAL_CHILD_PTY")) {
        int fd = ::open(path, O_RDWR | O_NOCTTY);
        TerminalSession session(fd, fd);
        // Exit code 3 marks a session that could not begin, which the parent sees as a status
        // other than -1.
        if (!session.begin()) std::_Exit(3);
        ::raise(SIGTERM);
        std::_Exit(4);  // not reached: SIGTERM ends the process
    }
    Pty pty;
    if (pty.master < 0 || pty.slave < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_TRUE(pty.cooked());
    // Reruns this same test in a child process with the variable set, and waits for it to end.
    int status = kxtest::rerunTest("TerminalSessionTest.SigtermRestoresThePseudoTerminal",
                                   {"UI_TERMINAL_CHILD_PTY=" + pty.name});
    EXPECT_EQ(status, -1);  // killed by the signal, not exited
    EXPECT_TRUE(pty.cooked());
    std::string out = pty.drain();
    // The child's output went to the slave side, so the parent reads both the enter and the
    // restore bytes from the master.
    EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);
}

using testing::PseudoTerminal;
using testing::TerminalScreen;

class TerminalScreenTest : public testing::UiTest {};

// Whatever the window covered before, a frame shows only what it covers now, with the status
// line right under it. The window is laid out as the widget host does it: its content view
// follows its size and clips two columns of buttons, the focused one at the bottom right
// (a compact widget's All-off tile), which a smaller window no longer shows.
TEST_F(TerminalScreenTest, CellsTheWindowNoLongerCoversAreCleared) {
    // Each change resizes the window, the terminal or both after a first frame has been written at
    // full size.
    struct Change {
        const char* what;
        Size window;  // before: 160 x 240 points
        int columns;  // the terminal; before: 40 x 40 cells of 4 x 8 points
        int rows;
    };
    const Change kChanges[] = {
        {"shorter (expanded to compact)", {160, 80}, 40, 40},
        {"shorter, ending inside a row", {160, 84}, 40, 40},
        {"narrower", {80, 240}, 40, 40},
        {"gone", {160, 0}, 40, 40},
        {"the terminal smaller (the window fills it)", {160, 240}, 30, 24},
        {"the terminal larger", {160, 240}, 48, 44},
    };
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.what);
        // Each change gets a fresh terminal, window and presenter, so nothing from an earlier
        // change stays on the screen.
        PseudoTerminal terminal(40, 40);
        if (!terminal.isOpen()) GTEST_SKIP() << "no pseudo-terminals here";
        auto window = std::make_shared<Window>(Rect(0, 0, 160, 240));
        auto content = std::make_shared<View>(window->bounds());
        content->setBackgroundColor(Color::whiteColor());
        content->setClipsToBounds(true);
        window->addSubview(content);
        std::shared_ptr<Button> last;
        for (int k = 0; k < 12; ++k) {
            last = Button::buttonWithType(ButtonType::System);
            // Even k go in the left column at x 8 and odd k in the right at x 96, two per 40-point
            // row, so the twelfth button (k 11) ends up bottom right at y 208.
            last->setFrame(Rect(k % 2 ? 96 : 8, 8 + 40 * (k / 2), 56, 24));
            last->setBackgroundColor(Color::grayColor());
            content->addSubview(last);
        }
        TerminalPresenter::Options options;
        options.inputFd = options.outputFd = terminal.fd();
        TerminalPresenter presenter(window, options);
        presenter.setStatus("status");
        ASSERT_TRUE(presenter.start());
        // The first Down focuses button 0, five more reach button 10 at the bottom left, and Right
        // moves to button 11.
        presenter.moveFocus(TerminalPresenter::Direction::Down);  // the first button
        for (int k = 0; k < 5; ++k) presenter.moveFocus(TerminalPresenter::Direction::Down);
        presenter.moveFocus(TerminalPresenter::Direction::Right);
        ASSERT_EQ(presenter.focusedView(), last);
        presenter.redrawNow();
        ASSERT_TRUE(terminal.waitForOutputEndingWith(presenter.draw().render()));

        window->setFrame(Rect(0, 0, change.window.width, change.window.height));
        content->setFrame(window->bounds());
        // A terminal resize reaches the presenter only through SIGWINCH, which it handles on the
        // run loop; the test waits for the frame that follows and checks that the new width was
        // taken up.
        if (change.columns != 40 || change.rows != 40) {
            terminal.resize(change.columns, change.rows);
            const int frames = presenter.framesWritten();
            ::raise(SIGWINCH);
            pf::RunLoop::main().runUntil([&] { return presenter.framesWritten() > frames; },
                                         std::chrono::seconds(10));
            ASSERT_EQ(presenter.draw().columns(), change.columns);
        } else {
            presenter.redrawNow();
        }
        ASSERT_TRUE(terminal.waitForOutputEndingWith(presenter.draw().render()));

        const TerminalScreen screen = terminal.screen();
        TerminalScreen drawn(change.columns, change.rows);
        drawn.replay(presenter.draw().render());
        // Replaying the frame onto an empty screen and comparing it with the terminal's screen
        // shows that the written bytes left nothing of the first frame behind.
        EXPECT_TRUE(screen == drawn) << "the last frame did not arrive whole:\n" << screen.text();
        // The cells the window covers: those whose centres it holds.
        const Size cell = presenter.cellSize();
        int columns = 0, rows = 0;
        // Counts the cells whose centres the window holds: with 8-point rows and a window 84
        // points high, rows 0 to 9 have centres below 84 and row 10's centre sits exactly at 84,
        // so rows is 10.
        while (columns < change.columns && (columns + 0.5) * cell.width < change.window.width) {
            ++columns;
        }
        while (rows < change.rows && (rows + 0.5) * cell.height < change.window.height) ++rows;
        // When the window fills the terminal, the status line takes the last row rather than a row
        // below the screen.
        const int statusRow = std::min(rows, change.rows - 1);
        EXPECT_EQ(screen.row(statusRow).substr(0, 6), "status") << screen.text();
        // The cell just above the status line must still show the content's white, so no blank row
        // lies between the window and the status line.
        if (statusRow > 0) {
            EXPECT_EQ(screen.cell(0, statusRow - 1).background,
                      (TerminalScreen::Rgb{255, 255, 255}))
                << "a gap between the window and its status line:\n"
                << screen.text();
        }
        // Counts the non-blank cells outside the window's covered rectangle, leaving out the
        // status row.
        int leftOver = 0;
        for (int r = 0; r < change.rows; ++r) {
            for (int c = 0; c < change.columns; ++c) {
                if (r != statusRow && (r >= rows || c >= columns) && !screen.cell(c, r).isBlank()) {
                    ++leftOver;
                }
            }
        }
        EXPECT_EQ(leftOver, 0) << "cells drawn outside the window and its status line:\n"
                               << screen.text();
    }
}

// A frame of many colours is larger than the terminal holds before its reader catches up, and
// the terminal's open file is non-blocking (the run loop's watch on stdin makes it so when
// stdin and stdout are one file): the frame still arrives whole.
TEST_F(TerminalScreenTest, AFrameLargerThanTheTerminalHoldsArrivesWhole) {
    PseudoTerminal terminal(200, 60);
    if (!terminal.isOpen()) GTEST_SKIP() << "no pseudo-terminals here";
    // Makes the terminal's file non-blocking, so a write into a full buffer returns early and the
    // rest of the frame has to be written later.
    ASSERT_EQ(::fcntl(terminal.fd(), F_SETFL, ::fcntl(terminal.fd(), F_GETFL) | O_NONBLOCK), 0);
    // A 200 x 60 image on 200 x 60 cells gives one pixel per cell.
    auto window = std::make_shared<Window>(Rect(0, 0, 800, 480));  // 4 x 8 points a cell
    std::vector<std::uint32_t> pixels(200 * 60);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Each pixel gets an opaque colour computed from its index, so the frame carries many
        // distinct colours.
        pixels[i] = 0xff000000u | ((static_cast<std::uint32_t>(i) * 2654435761u) & 0xffffffu);
    }
    auto image = std::make_shared<ImageView>(window->bounds());
    image->setImage(Image::create(200, 60, 1, std::move(pixels)));
    window->addSubview(image);
    TerminalPresenter::Options options;
    options.inputFd = options.outputFd = terminal.fd();
    TerminalPresenter presenter(window, options);
    ASSERT_TRUE(presenter.start());  // writes the first frame
    const std::string frame = presenter.draw().render();
    // Requires the frame to exceed 128 KiB, so the write cannot succeed at once in a single call.
    ASSERT_GT(frame.size(), 128u * 1024);
    ASSERT_TRUE(terminal.waitForOutputEndingWith(frame));
    TerminalScreen drawn(200, 60);
    drawn.replay(frame);
    EXPECT_TRUE(terminal.screen() == drawn);
}

}  // namespace
}  // namespace ui
