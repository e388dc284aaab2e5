/*
 * Runs a Window inside a terminal. start opens the session, watches the input fd and a SIGWINCH
 * self-pipe on the main run loop and starts a 100 ms ticker. Input bytes go through
 * TerminalInputParser and become focus moves, synthetic touches, quit requests or calls to
 * keyHandler_. Frames are drawn into a TerminalCanvas and written only when their escape text
 * differs from lastFrame_. Every deferred callback checks a weak_ptr to alive_, and redrawPending_
 * merges many redraw requests into one posted redrawNow.
 */
#include "ui/terminal/TerminalPresenter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/Clock.h"
#include "platform/Timer.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/CollectionView.h"
#include "ui/Control.h"
#include "ui/TableView.h"

namespace ui {

namespace {

// The ticker period: the tick checks for changes and animations ten times a second.
constexpr auto kTick = std::chrono::milliseconds(100);
// The hold, in seconds, of a tap made from the keyboard.
constexpr double kTouchDuration = 0.05;
// The pause, in seconds, between the taps of a multi-tap.
constexpr double kBetweenTaps = 0.1;
// The hold, in seconds, of a long press made with the 'l' key.
constexpr double kLongPress = 0.6;

// This is a global because the handler has no object to reach. It names the write end of the
// current presenter's pipe, and -1 disables writing.
int resizeWriteFd = -1;  // read by the signal handler

// The handler only writes one byte to a non-blocking pipe and restores errno, so the code it
// interrupted sees its own errno unchanged.
void onWindowChange(int) {
    int saveErrno = errno;
    if (resizeWriteFd >= 0) {
        char byte = 1;
        (void)::write(resizeWriteFd, &byte, 1);
    }
    errno = saveErrno;
}

// A view counts as visible only if it and every ancestor are not hidden, have an alpha of at least
// 0.01 and accept user interaction.
bool visibleInTree(const View& v) {
    for (const View* p = &v; p; p = p->superview().get()) {
        if (p->isHidden() || p->alpha() < 0.01 || !p->isUserInteractionEnabled()) return false;
    }
    return true;
}

// Targets are collected depth-first in tree order, so the first entry is the earliest in the tree.
// Controls count only when enabled, cells always count, and the whole subtree of a hidden or
// non-interacting view is skipped.
void collectTargets(const std::shared_ptr<View>& v, std::vector<std::shared_ptr<View>>& out) {
    if (v->isHidden() || !v->isUserInteractionEnabled()) return;
    if (dynamic_cast<Control*>(v.get()) || dynamic_cast<CollectionViewCell*>(v.get()) ||
        dynamic_cast<TableViewCell*>(v.get())) {
        if (auto* c = dynamic_cast<Control*>(v.get()); !c || c->isEnabled()) out.push_back(v);
    }
    for (const auto& sub : v->subviews()) collectTargets(sub, out);
}

// The view counts as animating when it or any visible descendant has layer animations or is an
// animating activity indicator.
bool animating(const View& v) {
    if (v.isHidden()) return false;
    if (v.layer().hasAnimations()) return true;
    if (auto* spinner = dynamic_cast<const ActivityIndicatorView*>(&v);
        spinner && spinner->isAnimating()) {
        return true;
    }
    for (const auto& sub : v.subviews()) {
        if (animating(*sub)) return true;
    }
    return false;
}

// One glyph a code point.
std::vector<std::string> glyphs(std::string_view text) {
    // Each lead byte is grouped with the continuation bytes that follow it. Control bytes and DEL
    // become a space, so the status line never writes terminal control bytes.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        const unsigned char first = static_cast<unsigned char>(text[i]);
        out.emplace_back(first < 0x20 || first == 0x7f ? " " : text.substr(i, n));
        i += n;
    }
    return out;
}

Point centerInWindow(const View& v) {
    Rect b = v.bounds();
    return v.convertPointToView({b.midX(), b.midY()}, nullptr);
}

// Whether the frame shows the view: its centre lies inside the window and every clipping
// view above it. A tile a shrunken widget no longer shows is neither focused nor tapped.
bool shownInWindow(const View& v) {
    if (!visibleInTree(v)) return false;
    const Point centre = centerInWindow(v);
    for (const View* p = v.superview().get(); p; p = p->superview().get()) {
        // The root view (the one without a superview) always counts as clipping, so the window's
        // own bounds apply even when clipsToBounds is off.
        if ((p->clipsToBounds() || !p->superview()) &&
            !p->convertRectToView(p->bounds(), nullptr).containsPoint(centre)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// columns_ and rows_ hold the configured size until onResize reads the session's real size.
TerminalPresenter::TerminalPresenter(std::shared_ptr<Window> window, Options options)
    : window_(std::move(window)),
      options_(options),
      session_(options.inputFd, options.outputFd),
      columns_(options.columns),
      rows_(options.rows) {}

// stop restores the terminal first. Resetting alive_ then expires every weak_ptr held by posted
// blocks and timers, so those do nothing after destruction.
TerminalPresenter::~TerminalPresenter() {
    stop();
    alive_.reset();
}

double TerminalPresenter::now() const {
    return std::chrono::duration<double>(pf::Clock::current()->now().time_since_epoch()).count();
}

// The window's width and height are divided among the columns and rows, with per-cell minimums;
// for example, 320 points over 80 columns gives 4. A count of zero is treated as 1.
Size TerminalPresenter::cellSize() const {
    Rect b = window_->bounds();
    return {std::max(options_.minimumPointsPerColumn, b.width() / std::max(1, columns_)),
            std::max(options_.minimumPointsPerRow, b.height() / std::max(1, rows_))};
}

bool TerminalPresenter::start() {
    if (running_) return true;
    // When the session cannot begin, nothing is watched and false is returned.
    if (!session_.begin()) return false;
    // running_ is set before onResize, because requestRedraw does nothing while the presenter is
    // not running.
    running_ = true;
    onResize();
    std::weak_ptr<bool> alive = alive_;
    input_ = std::make_unique<pf::RunLoop::FdSource>(pf::RunLoop::main(), options_.inputFd,
                                                     pf::RunLoop::FdSource::Event::Readable,
                                                     [this, alive] {
                                                         if (!alive.expired()) readInput();
                                                     });
    // If the pipe cannot be made, the presenter runs without following resizes.
    if (::pipe2(resizePipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
        resizeWriteFd = resizePipe_[1];
        struct sigaction action {};
        action.sa_handler = onWindowChange;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets system calls interrupted by the signal resume instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGWINCH, &action, nullptr);
        resize_ = std::make_unique<pf::RunLoop::FdSource>(
            pf::RunLoop::main(), resizePipe_[0], pf::RunLoop::FdSource::Event::Readable,
            [this, alive] {
                if (alive.expired()) return;
                char buf[64];
                // The loop drains every pending byte, so several signals in a row cause only one
                // resize.
                while (::read(resizePipe_[0], buf, sizeof buf) > 0) {
                }
                onResize();
            });
    }
    ticker_ =
        pf::Timer::scheduledTimer(pf::RunLoop::main(), kTick, true, [this, alive](pf::Timer&) {
            if (!alive.expired()) tick();
        });
    // The first frame is written at once rather than waiting for a posted redraw.
    redrawNow();
    return true;
}

// The signal is reset and resizeWriteFd cleared before the pipe is closed, so the handler never
// writes to a closed descriptor. The session ends last, which restores the terminal.
void TerminalPresenter::stop() {
    if (!running_) return;
    running_ = false;
    if (ticker_) ticker_->invalidate();
    ticker_.reset();
    input_.reset();
    resize_.reset();
    if (resizePipe_[0] >= 0) {
        ::signal(SIGWINCH, SIG_DFL);
        resizeWriteFd = -1;
        ::close(resizePipe_[0]);
        ::close(resizePipe_[1]);
        resizePipe_[0] = resizePipe_[1] = -1;
    }
    session_.end();
}

void TerminalPresenter::onResize() {
    int c, r;
    // If the size cannot be read, the previous size is kept.
    if (session_.size(c, r)) {
        columns_ = c;
        rows_ = r;
    }
    // Clearing lastFrame_ forces the next frame to be written in full, even if its text is
    // unchanged.
    lastFrame_.clear();
    requestRedraw();
}

void TerminalPresenter::readInput() {
    char buf[512];
    ssize_t n = ::read(options_.inputFd, buf, sizeof buf);
    // End of file means the terminal went away, so a quit is requested. Read errors are ignored
    // and the next readable event tries again.
    if (n <= 0) {
        if (n == 0) requestQuit();  // the terminal went away
        return;
    }
    handleInput(std::string_view(buf, static_cast<std::size_t>(n)));
    // A lone ESC that nothing follows within one read is the Escape key.
    if (parser_.hasPending() && parser_.feed("").empty()) {
        for (const auto& e : parser_.flush()) handleEvent(e);
    }
}

// A redraw is requested after every batch, even one that produced no events.
void TerminalPresenter::handleInput(std::string_view bytes) {
    for (const auto& e : parser_.feed(bytes)) handleEvent(e);
    requestRedraw();
}

// Arrow keys move focus; Enter taps; 'd' double-taps; 'l' long-presses; 'q' and Ctrl-C quit. These
// keys never reach keyHandler_, and every other key does. Mouse events never reach it either.
void TerminalPresenter::handleEvent(const TerminalInputEvent& e) {
    using Kind = TerminalInputEvent::Kind;
    using Action = TerminalInputEvent::MouseAction;
    switch (e.kind) {
        case Kind::Up:
            moveFocus(Direction::Up);
            return;
        case Kind::Down:
            moveFocus(Direction::Down);
            return;
        case Kind::Left:
            moveFocus(Direction::Left);
            return;
        case Kind::Right:
            moveFocus(Direction::Right);
            return;
        case Kind::Enter:
            tapFocus(1, kTouchDuration);
            return;
        case Kind::Mouse: {
            Point p = pointOfCell(e.column, e.row);
            // Only a left-button press starts a touch, and it cancels any unfinished one first.
            // Wheel, move and other-button events are ignored.
            if (e.action == Action::Press && e.button == 0) {
                if (mouseTouch_) sendTouch(TouchPhase::Cancelled, p);
                mouseTouch_ = Window::makeTouch(p, 1, now());
                window_->sendTouches(TouchPhase::Began, {mouseTouch_}, now());
            } else if (e.action == Action::Drag && mouseTouch_) {
                sendTouch(TouchPhase::Moved, p);
            } else if (e.action == Action::Release && mouseTouch_) {
                sendTouch(TouchPhase::Ended, p);
            }
            return;
        }
        case Kind::Control:
            if (e.text == "c") {
                requestQuit();
                return;
            }
            break;
        case Kind::Character:
            if (e.text == "q") {
                requestQuit();
                return;
            }
            if (e.text == "d") {
                tapFocus(2, kTouchDuration);
                return;
            }
            if (e.text == "l") {
                tapFocus(1, kLongPress);
                return;
            }
            break;
        default:
            break;
    }
    if (keyHandler_) keyHandler_(e);
}

// The touch is moved, then cleared on Ended or Cancelled before it is sent, so the touch is gone
// by the time the window receives the event. The copy in t keeps it alive for the send.
void TerminalPresenter::sendTouch(TouchPhase phase, Point p) {
    if (!mouseTouch_) return;
    Window::moveTouch(*mouseTouch_, p, now());
    auto t = mouseTouch_;
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) mouseTouch_.reset();
    window_->sendTouches(phase, {t}, now());
}

// Gives the centre of the cell in window points; for example, column 2 with 4-point columns gives
// x = 10.
Point TerminalPresenter::pointOfCell(int column, int row) const {
    Size s = cellSize();
    return {(column + 0.5) * s.width, (row + 0.5) * s.height};
}

void TerminalPresenter::setStatus(std::string text) {
    // Setting the same text again does not request a redraw.
    if (text == status_) return;
    status_ = std::move(text);
    requestRedraw();
}

void TerminalPresenter::tapFocus(int taps, double hold) {
    auto view = focus_.lock();
    if (!view || !shownInWindow(*view)) {
        setStatus("nothing chosen: the arrow keys move to a tile first");
        return;
    }
    // A new keyboard tap is refused while an earlier one still holds its touch.
    if (keyTouch_) return;
    Point p = centerInWindow(*view);
    std::weak_ptr<bool> alive = alive_;
    auto after = [](double seconds) {
        return std::chrono::duration_cast<pf::Clock::Duration>(
            std::chrono::duration<double>(seconds));
    };
    // Each tap: down, then up after the hold; the next after a short pause.
    for (int k = 0; k < taps; ++k) {
        // Tap k starts at k * (hold + 0.1) seconds. For a double tap with a 0.05 hold, that is
        // down at 0, up at 0.05, down at 0.15 and up at 0.2. Each touch carries its tap count, k +
        // 1.
        double start = k * (hold + kBetweenTaps);
        auto down = [this, alive, p, k] {
            if (alive.expired()) return;
            keyTouch_ = Window::makeTouch(p, k + 1, now());
            window_->sendTouches(TouchPhase::Began, {keyTouch_}, now());
        };
        auto up = [this, alive] {
            if (alive.expired() || !keyTouch_) return;
            // Moving keyTouch_ out clears it, so the next tap, or a later tapFocus call, can
            // start.
            auto t = std::move(keyTouch_);
            window_->sendTouches(TouchPhase::Ended, {t}, now());
            requestRedraw();
        };
        if (k == 0) {
            down();
        } else {
            pf::Timer::scheduledTimer(pf::RunLoop::main(), after(start), false,
                                      [down](pf::Timer&) { down(); });
        }
        pf::Timer::scheduledTimer(pf::RunLoop::main(), after(start + hold), false,
                                  [up](pf::Timer&) { up(); });
    }
}

void TerminalPresenter::moveFocus(Direction direction) {
    window_->layoutIfNeeded();
    std::vector<std::shared_ptr<View>> targets;
    collectTargets(window_, targets);
    std::erase_if(targets, [](const auto& t) { return !shownInWindow(*t); });
    if (targets.empty()) return;
    auto current = focus_.lock();
    // When there is no current focus, or it is no longer a shown target, focus goes to the first
    // target in tree order.
    if (!current || std::find(targets.begin(), targets.end(), current) == targets.end()) {
        focus_ = targets.front();
        requestRedraw();
        return;
    }
    Point from = centerInWindow(*current);
    std::shared_ptr<View> best;
    double bestScore = 0;
    for (const auto& t : targets) {
        if (t == current) continue;
        Point to = centerInWindow(*t);
        double along = 0, across = 0;
        switch (direction) {
            case Direction::Right:
                along = to.x - from.x, across = to.y - from.y;
                break;
            case Direction::Left:
                along = from.x - to.x, across = to.y - from.y;
                break;
            case Direction::Down:
                along = to.y - from.y, across = to.x - from.x;
                break;
            case Direction::Up:
                along = from.y - to.y, across = to.x - from.x;
                break;
        }
        // Targets that are not more than half a point ahead in the chosen direction are excluded.
        if (along <= 0.5) continue;
        // Sideways distance costs double. For example, going right, a target 10 across and 3 down
        // scores 16 and beats one 20 straight across, which scores 20.
        double score = along + 2 * std::fabs(across);
        if (!best || score < bestScore) best = t, bestScore = score;
    }
    // When nothing lies in that direction, focus stays where it is.
    if (best) focus_ = best;
    requestRedraw();
}

TerminalCanvas TerminalPresenter::draw(int columns, int rows) const {
    // A zero or negative argument uses the current terminal size. The cell size uses the same
    // formula as cellSize.
    int c = columns > 0 ? columns : columns_, r = rows > 0 ? rows : rows_;
    Rect b = window_->bounds();
    Size s{std::max(options_.minimumPointsPerColumn, b.width() / std::max(1, c)),
           std::max(options_.minimumPointsPerRow, b.height() / std::max(1, r))};
    TerminalCanvas canvas(c, r, s.width, s.height);
    window_->layoutIfNeeded();
    // Only the window's cells show its tree: views past its bounds (tiles a shrunken widget
    // no longer shows, the focus on one of them) stay blank, and as every frame covers the
    // whole terminal, that clears whatever a larger window drew there before.
    canvas.saveGState();
    canvas.clipToRect(Rect(0, 0, b.width(), b.height()));
    window_->layer().renderInContext(canvas);
    if (auto focus = focus_.lock();
        focus && focus->window() == window_.get() && visibleInTree(*focus)) {
        Rect f = focus->convertRectToView(focus->bounds(), nullptr);
        canvas.strokeBorder(f, 0, 1, Color::colorWithRed(1, 0.85, 0, 1));
    }
    canvas.restoreGState();
    if (!status_.empty() && r > 0) {
        // The first row the window does not cover (a cell is the window's when its centre
        // is), or the last one when the window fills the terminal.
        int row = 0;
        while (row < r - 1 && (row + 0.5) * s.height < b.height()) ++row;
        auto text = glyphs(status_);
        for (int col = 0; col < c; ++col) {
            TerminalCell& cell = canvas.cell(col, row);
            // The cell is reset to its default, a space white on black, so the status replaces
            // what the window drew there. Text beyond the last column is dropped.
            cell = TerminalCell{};
            if (static_cast<std::size_t>(col) < text.size()) cell.glyph = text[col];
        }
    }
    return canvas;
}

void TerminalPresenter::redrawNow() {
    // The pending flag is cleared first, so any redraw already posted finds it false and does
    // nothing.
    redrawPending_ = false;
    if (!running_) return;
    // The generation is recorded even when the frame text turns out identical, so tick does not
    // redraw the same state again.
    lastGeneration_ = Layer::displayGeneration();
    std::string frame = draw().render();
    if (frame == lastFrame_) return;
    const char* p = frame.data();
    std::size_t left = frame.size();
    while (left > 0) {
        ssize_t n = ::write(options_.outputFd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The output is often the same open file as stdin, which the run loop's watch
            // made non-blocking: wait for room rather than leave half a frame on the screen.
            pollfd room{options_.outputFd, POLLOUT, 0};
            // When poll fails for any reason other than EINTR, execution falls through to the
            // branch below, which abandons the frame.
            if (::poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
        }
        if (n <= 0) {
            // What the terminal shows is unknown now: the next frame is written whole.
            lastFrame_.clear();
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Only a frame written completely becomes lastFrame_.
    lastFrame_ = std::move(frame);
    ++frames_;
}

void TerminalPresenter::requestQuit() {
    // Later, not from inside the input source's own callback.
    std::weak_ptr<bool> alive = alive_;
    // stop runs from the posted block, and the quit handler is called after the terminal has been
    // restored.
    pf::RunLoop::main().post([this, alive] {
        if (alive.expired()) return;
        stop();
        if (quitHandler_) quitHandler_();
    });
}

void TerminalPresenter::requestRedraw() {
    // At most one redraw is posted at a time, and none is posted while the presenter is stopped.
    if (redrawPending_ || !running_) return;
    redrawPending_ = true;
    std::weak_ptr<bool> alive = alive_;
    pf::RunLoop::main().post([this, alive] {
        if (!alive.expired() && redrawPending_) redrawNow();
    });
}

void TerminalPresenter::tick() {
    window_->layoutIfNeeded();
    // While anything is animating, a frame is drawn every tick; redrawNow still skips writing
    // frames whose text is unchanged.
    if (Layer::displayGeneration() != lastGeneration_ || animating(*window_)) redrawNow();
}

}  // namespace ui
