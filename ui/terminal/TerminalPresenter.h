#pragma once

// Shows a window's view tree in a terminal and takes its input: raw mode (TerminalSession),
// stdin read on the main run loop, redraws coalesced (at most one pending; 10 a second while
// something animates), the size followed on SIGWINCH. Each cell covers at least 4 points
// across and 8 down. SGR mouse reports become touches; the arrow keys move a focus among the
// tappable views, Enter taps it, "d" double taps, "l" long presses, "q" (or Ctrl-C) quits;
// other keys go to the host's handler. A status line under the window says what the last key
// did (the host sets it). Touches go through the window's hit-testing and recognizers, timed
// on pf::Clock. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/RunLoop.h"
#include "ui/Window.h"
#include "ui/terminal/TerminalCanvas.h"
#include "ui/terminal/TerminalInputParser.h"
#include "ui/terminal/TerminalSession.h"

namespace pf {
class Timer;
}

namespace ui {

class TerminalPresenter {
public:
    struct Options {
        int inputFd = 0;
        int outputFd = 1;
        double minimumPointsPerColumn = 4;
        double minimumPointsPerRow = 8;
        // Used when the terminal's size cannot be read.
        int columns = 80;
        int rows = 24;
    };
    enum class Direction { Up, Down, Left, Right };

    TerminalPresenter(std::shared_ptr<Window> window, Options options);
    ~TerminalPresenter();
    TerminalPresenter(const TerminalPresenter&) = delete;
    TerminalPresenter& operator=(const TerminalPresenter&) = delete;

    // Enters raw mode and starts reading and drawing; false when the input is no terminal.
    bool start();
    // Restores the terminal and stops reading; idempotent.
    void stop();
    bool isRunning() const { return running_; }

    void setQuitHandler(std::function<void()> handler) { quitHandler_ = std::move(handler); }
    void setKeyHandler(std::function<void(const TerminalInputEvent&)> handler) {
        keyHandler_ = std::move(handler);
    }

    // The line drawn under the window (one row; cut at the terminal's width).
    void setStatus(std::string text);
    const std::string& status() const { return status_; }

    // Handles input bytes as if read from the terminal.
    void handleInput(std::string_view bytes);

    // Draws the window into cells of the given size (the current size when 0). A frame covers
    // the whole terminal: the cells outside the window are blank but for the status line.
    TerminalCanvas draw(int columns = 0, int rows = 0) const;
    // Draws and writes a frame now, whole (when it differs from the last one written).
    void redrawNow();
    void requestRedraw();
    // Stops on the next pass of the run loop and calls the quit handler.
    void requestQuit();
    int framesWritten() const { return frames_; }

    std::shared_ptr<View> focusedView() const { return focus_.lock(); }
    void moveFocus(Direction direction);
    // Points per cell for the current size.
    Size cellSize() const;

private:
    void readInput();
    void onResize();
    void tick();
    void handleEvent(const TerminalInputEvent& e);
    void tapFocus(int taps, double holdSeconds);
    void sendTouch(TouchPhase phase, Point point);
    Point pointOfCell(int column, int row) const;
    double now() const;

    std::shared_ptr<Window> window_;
    Options options_;
    TerminalSession session_;
    TerminalInputParser parser_;
    int columns_;
    int rows_;
    bool running_ = false;
    bool redrawPending_ = false;
    int frames_ = 0;
    std::string lastFrame_;
    std::uint64_t lastGeneration_ = 0;
    std::unique_ptr<pf::RunLoop::FdSource> input_;
    std::unique_ptr<pf::RunLoop::FdSource> resize_;
    int resizePipe_[2] = {-1, -1};
    std::shared_ptr<pf::Timer> ticker_;
    std::shared_ptr<Touch> mouseTouch_;
    std::shared_ptr<Touch> keyTouch_;
    std::weak_ptr<View> focus_;
    std::string status_;
    std::function<void()> quitHandler_;
    std::function<void(const TerminalInputEvent&)> keyHandler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
