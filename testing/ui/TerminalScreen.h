#pragma once

// Test support for the terminal presenter (header only): TerminalScreen replays what a terminal
// is sent (cursor moves, 24-bit colours, text, clears) into a grid of cells; PseudoTerminal is a
// terminal for the code under test whose far side a thread reads, so writes to it never stall,
// and whose screen a test can look at.
//
// Example:
//   PseudoTerminal terminal(40, 20);
//   ... the presenter draws on terminal.fd() ...
//   ASSERT_TRUE(terminal.waitForOutputEndingWith(presenter.draw().render()));
//   EXPECT_TRUE(terminal.screen().cell(0, 19).isBlank());

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ScopedFd.h"

namespace ui::testing {

class TerminalScreen {
public:
    struct Rgb {
        int red = 0;
        int green = 0;
        int blue = 0;
        friend bool operator==(const Rgb&, const Rgb&) = default;
    };
    struct Cell {
        std::string glyph = " ";
        Rgb foreground{255, 255, 255};
        Rgb background{};
        // Nothing to see: a space on black.
        bool isBlank() const { return glyph == " " && background == Rgb{}; }
        friend bool operator==(const Cell&, const Cell&) = default;
    };

    TerminalScreen(int columns, int rows) { resize(columns, rows); }

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    const Cell& cell(int column, int row) const { return cells_[row][column]; }
    // The glyphs of one row.
    std::string row(int r) const {
        std::string out;
        for (const Cell& c : cells_[r]) out += c.glyph;
        return out;
    }
    std::string text() const {
        std::string out;
        for (int r = 0; r < rows_; ++r) out += row(r) + "\n";
        return out;
    }

    // Keeps the cells that still fit, as terminals do on the alternate screen.
    void resize(int columns, int rows) {
        columns_ = columns;
        rows_ = rows;
        cells_.resize(rows);
        for (auto& r : cells_) r.resize(columns);
        column_ = std::min(column_, columns_ - 1);
        row_ = std::min(row_, rows_ - 1);
    }

    // Handles CSI H (cursor position), CSI 2 J, SGR 0 and 24-bit colours, CR, LF and text (one
    // code point a cell, wrapping at the right edge and scrolling at the bottom); other
    // sequences change nothing shown. A sequence cut short waits for the next call.
    void replay(std::string_view bytes) {
        pending_ += bytes;
        std::size_t i = 0;
        while (i < pending_.size()) {
            const unsigned char b = static_cast<unsigned char>(pending_[i]);
            if (b == 0x1b) {
                if (i + 1 >= pending_.size()) break;
                if (pending_[i + 1] != '[') {
                    i += 2;
                    continue;
                }
                std::size_t end = i + 2;
                while (end < pending_.size() && !(pending_[end] >= 0x40 && pending_[end] <= 0x7e)) {
                    ++end;
                }
                if (end >= pending_.size()) break;
                control(pending_.substr(i + 2, end - i - 2), pending_[end]);
                i = end + 1;
            } else if (b == '\r') {
                column_ = 0;
                ++i;
            } else if (b == '\n') {
                lineFeed();
                ++i;
            } else if (b < 0x20 || b == 0x7f) {
                ++i;
            } else {
                std::size_t n = 1;
                while (i + n < pending_.size() &&
                       (static_cast<unsigned char>(pending_[i + n]) & 0xC0) == 0x80) {
                    ++n;
                }
                if (i + n >= pending_.size() && n < sequenceLength(b)) break;
                put(pending_.substr(i, n));
                i += n;
            }
        }
        pending_.erase(0, i);
    }

    friend bool operator==(const TerminalScreen& a, const TerminalScreen& b) {
        return a.cells_ == b.cells_;
    }

private:
    static std::size_t sequenceLength(unsigned char lead) {
        return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    }

    void control(const std::string& params, char final) {
        if (!params.empty() && params[0] == '?') return;  // modes
        std::vector<int> p;
        for (std::size_t at = 0; at <= params.size();) {
            std::size_t semi = std::min(params.find(';', at), params.size());
            p.push_back(semi > at ? std::atoi(params.substr(at, semi - at).c_str()) : 0);
            at = semi + 1;
        }
        if (final == 'H' || final == 'f') {
            row_ = std::clamp((p.size() > 0 && p[0] > 0 ? p[0] : 1) - 1, 0, rows_ - 1);
            column_ = std::clamp((p.size() > 1 && p[1] > 0 ? p[1] : 1) - 1, 0, columns_ - 1);
        } else if (final == 'J' && p[0] == 2) {
            for (auto& r : cells_) std::fill(r.begin(), r.end(), Cell{});
        } else if (final == 'm') {
            for (std::size_t k = 0; k < p.size(); ++k) {
                if (p[k] == 0) {
                    foreground_ = Cell{}.foreground;
                    background_ = Cell{}.background;
                } else if ((p[k] == 38 || p[k] == 48) && k + 4 < p.size() && p[k + 1] == 2) {
                    (p[k] == 38 ? foreground_ : background_) = Rgb{p[k + 2], p[k + 3], p[k + 4]};
                    k += 4;
                }
            }
        }
    }

    void lineFeed() {
        if (row_ + 1 < rows_) {
            ++row_;
            return;
        }
        cells_.erase(cells_.begin());
        cells_.emplace_back(columns_);
    }

    void put(std::string glyph) {
        if (column_ >= columns_) {  // the last column was written: wrap
            column_ = 0;
            lineFeed();
        }
        cells_[row_][column_] = Cell{std::move(glyph), foreground_, background_};
        ++column_;
    }

    int columns_ = 0;
    int rows_ = 0;
    std::vector<std::vector<Cell>> cells_;
    int column_ = 0;
    int row_ = 0;
    Rgb foreground_ = Cell{}.foreground;
    Rgb background_ = Cell{}.background;
    std::string pending_;
};

class PseudoTerminal {
public:
    PseudoTerminal(int columns, int rows) : columns_(columns), rows_(rows) {
        master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master_ || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) return;
        const char* name = ::ptsname(master_.get());
        if (!name) return;
        slave_.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        int wake[2];
        if (!slave_ || ::pipe2(wake, O_CLOEXEC) != 0) return;
        wakeRead_.reset(wake[0]);
        wakeWrite_.reset(wake[1]);
        setSize(columns, rows);
        reader_ = std::thread([this] { readLoop(); });
    }
    ~PseudoTerminal() {
        if (reader_.joinable()) {
            (void)::write(wakeWrite_.get(), "", 1);
            reader_.join();
        }
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool isOpen() const { return reader_.joinable(); }
    // The terminal as the code under test sees it.
    int fd() const { return slave_.get(); }

    // Sets the size the code under test reads; nothing is signalled (the terminal controls no
    // process). Call it once the output so far has been read: the screen changes size there.
    void resize(int columns, int rows) {
        std::lock_guard lock(mutex_);
        sizes_.push_back({output_.size(), columns, rows});
        setSize(columns, rows);
    }

    // Waits until what was read ends with the bytes; false after 10 s.
    bool waitForOutputEndingWith(std::string_view bytes) {
        std::unique_lock lock(mutex_);
        return read_.wait_for(lock, std::chrono::seconds(10), [&] {
            return output_.size() >= bytes.size() &&
                   std::string_view(output_).substr(output_.size() - bytes.size()) == bytes;
        });
    }

    // What the terminal shows after everything read so far.
    TerminalScreen screen() const {
        std::lock_guard lock(mutex_);
        TerminalScreen screen(columns_, rows_);
        std::size_t at = 0;
        for (const SizeChange& change : sizes_) {
            screen.replay(std::string_view(output_).substr(at, change.at - at));
            screen.resize(change.columns, change.rows);
            at = change.at;
        }
        screen.replay(std::string_view(output_).substr(at));
        return screen;
    }

private:
    struct SizeChange {
        std::size_t at;
        int columns;
        int rows;
    };

    void setSize(int columns, int rows) {
        struct winsize size {};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ::ioctl(master_.get(), TIOCSWINSZ, &size);
    }

    void readLoop() {
        char buffer[16384];
        while (true) {
            pollfd fds[2] = {{master_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
            if (n <= 0) continue;
            std::lock_guard lock(mutex_);
            output_.append(buffer, static_cast<std::size_t>(n));
            read_.notify_all();
        }
    }

    const int columns_;
    const int rows_;
    pf::ScopedFd master_;
    pf::ScopedFd slave_;
    pf::ScopedFd wakeRead_;
    pf::ScopedFd wakeWrite_;
    mutable std::mutex mutex_;
    std::condition_variable read_;
    std::string output_;             // guarded by mutex_
    std::vector<SizeChange> sizes_;  // guarded by mutex_
    std::thread reader_;             // last: it reads the members above
};

}  // namespace ui::testing
