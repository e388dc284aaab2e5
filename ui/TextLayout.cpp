#include "ui/TextLayout.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

namespace ui {

namespace {

constexpr const char* kEllipsis = "\u2026";

struct BreakIteratorCloser {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};
struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};
using BreakIterator = std::unique_ptr<UBreakIterator, BreakIteratorCloser>;
using Text = std::unique_ptr<UText, UTextCloser>;

// An ICU break iterator of one kind, opened once and pointed at one text after another (opening
// one costs far more than a short paragraph's breaks).
class Breaks {
public:
    explicit Breaks(UBreakIteratorType type) {
        UErrorCode status = U_ZERO_ERROR;
        iterator_.reset(ubrk_open(type, "en", nullptr, 0, &status));
        if (U_FAILURE(status)) iterator_.reset();
    }

    // Points the iterator at the text; false when ICU cannot (then there are no breaks).
    bool setText(std::string_view text) {
        // ICU's offsets are 32-bit.
        if (!iterator_ || text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
        UErrorCode status = U_ZERO_ERROR;
        text_.reset(utext_openUTF8(text_.release(), text.data(), static_cast<int64_t>(text.size()),
                                   &status));
        if (U_FAILURE(status)) return false;
        ubrk_setUText(iterator_.get(), text_.get(), &status);
        return U_SUCCESS(status);
    }

    // The next break after byte offset `from`, or UBRK_DONE.
    int32_t following(std::size_t from) {
        return ubrk_following(iterator_.get(), static_cast<int32_t>(from));
    }
    // The last break before byte offset `to`, or UBRK_DONE.
    int32_t preceding(std::size_t to) {
        return ubrk_preceding(iterator_.get(), static_cast<int32_t>(to));
    }

private:
    BreakIterator iterator_;
    Text text_;
};

// Composed characters (grapheme clusters) of a text, one after another, by byte range; with
// their widths, each distinct character asked of the metrics once. The metrics advance text
// character by character without kerning (the fixed advances and Cairo's alike), so a run's
// width is the sum of its characters' widths and a growing line costs an addition per
// character instead of measuring the whole line again.
class Characters {
public:
    explicit Characters(const Font& font) : font_(font), breaks_(UBRK_CHARACTER) {
        ascii_.fill(-1);
    }

    void setText(std::string_view text) {
        text_ = text;
        icu_ = false;
        for (char c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                icu_ = breaks_.setText(text);
                break;
            }
        }
    }

    // End of the composed character that starts at `from` (< the text's size).
    std::size_t endOf(std::size_t from) {
        const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
        if (text_.substr(from, 2) == "\r\n") return from + 2;
        // An ASCII character followed by another (or by the end) stands alone.
        if (byte(from) < 0x80 && (from + 1 == text_.size() || byte(from + 1) < 0x80)) {
            return from + 1;
        }
        if (!icu_) return from + 1;
        const int32_t end = breaks_.following(from);
        return end == UBRK_DONE ? text_.size() : std::max(static_cast<std::size_t>(end), from + 1);
    }

    // Start of the composed character that ends at `to` (> 0).
    std::size_t startOf(std::size_t to) {
        const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
        if (to >= 2 && text_.substr(to - 2, 2) == "\r\n") return to - 2;
        if (byte(to - 1) < 0x80 && (to == 1 || byte(to - 2) < 0x80)) return to - 1;
        if (!icu_) return to - 1;
        const int32_t start = breaks_.preceding(to);
        return start == UBRK_DONE ? 0 : std::min(static_cast<std::size_t>(start), to - 1);
    }

    double width(std::string_view character) {
        if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
            double& known = ascii_[static_cast<unsigned char>(character[0])];
            if (known < 0) known = font_.widthOfText(character);
            return known;
        }
        auto [it, added] = other_.try_emplace(std::string(character), 0);
        if (added) it->second = font_.widthOfText(character);
        return it->second;
    }

private:
    const Font& font_;
    Breaks breaks_;
    std::string_view text_;
    bool icu_ = false;
    std::array<double, 0x80> ascii_;
    std::unordered_map<std::string, double> other_;
};

bool isBlank(std::string_view character) { return character == " " || character == "\t"; }

std::string_view trimTrailingSpace(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The line being filled: a byte range of the text, its width, and the width up to its
// last character that is not a blank (the line is shown without its trailing blanks).
struct Line {
    std::size_t start = 0;
    std::size_t end = 0;
    double width = 0;
    double trimmedWidth = 0;

    bool empty() const { return end == start; }
    void restartAt(std::size_t at) { *this = {at, at, 0, 0}; }
    // Its trimmed width were a run with this trimmed width appended.
    double trimmedWidthWith(double runTrimmedWidth, bool runHasInk) const {
        return runHasInk ? width + runTrimmedWidth : trimmedWidth;
    }
    void append(std::size_t runEnd, double runWidth, double runTrimmedWidth, bool runHasInk) {
        if (runHasInk) trimmedWidth = width + runTrimmedWidth;
        width += runWidth;
        end = runEnd;
    }
};

// Wraps the paragraphs of one text, adding lines until `limit` lines exist. Positions are byte
// offsets into the whole text: one line breaker runs over all of it (a hard break ends every
// paragraph, so the breaks inside one are those of the paragraph alone).
class Wrapper {
public:
    Wrapper(std::string_view text, const Font& font, double maxWidth, std::size_t limit,
            std::vector<TextLine>& out)
        : text_(text),
          maxWidth_(maxWidth),
          limit_(limit),
          out_(out),
          characters_(font),
          lineBreaks_(UBRK_LINE) {
        characters_.setText(text);
        breaks_ = lineBreaks_.setText(text);
    }

    bool full() const { return out_.size() >= limit_; }

    void wrap(std::string_view para, LineBreakMode mode) {
        if (full()) return;
        if (para.empty()) {
            out_.push_back({"", 0});
            return;
        }
        const std::size_t from = static_cast<std::size_t>(para.data() - text_.data());
        const std::size_t to = from + para.size();
        Line line{from, from, 0, 0};
        if (mode == LineBreakMode::CharWrap) {
            charWrap(to, line);
        } else {
            for (std::size_t start = from; start < to && !full();) {
                std::size_t b = to;
                if (breaks_) {
                    const int32_t next = lineBreaks_.following(start);
                    if (next != UBRK_DONE) b = std::min(static_cast<std::size_t>(next), to);
                }
                const Run run = measure(start, b);
                if (line.trimmedWidthWith(run.trimmedWidth, run.hasInk) <= maxWidth_) {
                    line.append(b, run.width, run.trimmedWidth, run.hasInk);
                } else {
                    if (!line.empty()) emit(line);
                    line.restartAt(start);
                    if (run.trimmedWidth <= maxWidth_) {
                        line.append(b, run.width, run.trimmedWidth, run.hasInk);
                    } else {
                        charWrap(b, line);
                    }
                }
                start = b;
            }
        }
        if (!full())
            out_.push_back({std::string(trimTrailingSpace(text(line))), line.trimmedWidth});
    }

private:
    struct Run {
        double width = 0;
        double trimmedWidth = 0;
        bool hasInk = false;  // holds a character that is not a blank
    };

    std::string_view text(const Line& line) const {
        return text_.substr(line.start, line.end - line.start);
    }

    Run measure(std::size_t from, std::size_t to) {
        Run run;
        for (std::size_t at = from; at < to;) {
            const std::size_t end = std::min(characters_.endOf(at), to);
            const std::string_view character = text_.substr(at, end - at);
            run.width += characters_.width(character);
            if (!isBlank(character)) {
                run.trimmedWidth = run.width;
                run.hasInk = true;
            }
            at = end;
        }
        return run;
    }

    // Emits the line without its trailing blanks, unless nothing is left of it.
    void emit(const Line& line) {
        std::string_view t = trimTrailingSpace(text(line));
        if (!t.empty() && !full()) out_.push_back({std::string(t), line.trimmedWidth});
    }

    // Fills the line from its end up to `to` character by character, breaking where the next
    // character no longer fits; a blank that does not fit starts no line.
    void charWrap(std::size_t to, Line& line) {
        for (std::size_t at = line.end; at < to && !full();) {
            const std::size_t end = std::min(characters_.endOf(at), to);
            const std::string_view character = text_.substr(at, end - at);
            const double width = characters_.width(character);
            const bool ink = !isBlank(character);
            if (!line.empty() && line.trimmedWidthWith(width, ink) > maxWidth_) {
                emit(line);
                line.restartAt(ink ? at : end);
                if (ink) line.append(end, width, width, true);
            } else {
                line.append(end, width, width, ink);
            }
            at = end;
        }
    }

    std::string_view text_;
    double maxWidth_;
    std::size_t limit_;
    std::vector<TextLine>& out_;
    Characters characters_;
    Breaks lineBreaks_;
    bool breaks_ = false;
};

// The paragraph that starts at `start`, without its line end ("\n" or "\r\n"), and where the
// next one starts (npos after the last).
std::pair<std::string_view, std::size_t> paragraphAt(std::string_view text, std::size_t start) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) return {text.substr(start), std::string_view::npos};
    const std::size_t end = (newline > start && text[newline - 1] == '\r') ? newline - 1 : newline;
    return {text.substr(start, end - start), newline + 1};
}

// Lays the paragraphs out until `limit` lines exist: the lines after them change nothing a
// caller keeps.
TextLayout wrapText(std::string_view text, const Font& font, double maxWidth, std::size_t limit,
                    LineBreakMode mode) {
    TextLayout layout;
    layout.lineHeight = font.lineHeight();
    Wrapper wrapper(text, font, std::max(maxWidth, 0.0), limit, layout.lines);
    // Paragraph by paragraph, so that a line limit also ends the search for line ends.
    for (std::size_t start = 0; start != std::string_view::npos && !wrapper.full();) {
        const auto [para, next] = paragraphAt(text, start);
        wrapper.wrap(para, mode == LineBreakMode::CharWrap ? mode : LineBreakMode::WordWrap);
        start = next;
    }
    return layout;
}

}  // namespace

Size TextLayout::size() const {
    double w = 0;
    for (const TextLine& l : lines) w = std::max(w, l.width);
    return {w, lineHeight * static_cast<double>(lines.size())};
}

std::string truncateLine(std::string_view line, const Font& font, double maxWidth,
                         LineBreakMode mode) {
    if (font.widthOfText(line) <= maxWidth) return std::string(line);
    // A candidate keeps some of the line's characters (fewer than all) beside the ellipsis, and
    // widens as it keeps more: the one kept is the widest that fits. It is found by walking in
    // from the end the line keeps, only as far as the line fits, so a long line costs what its
    // shown part does.
    Characters characters(font);
    characters.setText(line);
    const double ellipsis = characters.width(kEllipsis);
    if (ellipsis > maxWidth) return kEllipsis;
    if (mode == LineBreakMode::TruncatingTail) {
        double width = 0;
        std::size_t kept = 0;  // the bytes of the line that fit
        for (std::size_t at = 0;;) {
            const std::size_t end = characters.endOf(at);
            if (end == line.size()) break;  // never all of them
            const std::string_view character = line.substr(at, end - at);
            width += characters.width(character);
            if (!isBlank(character)) {
                if (width + ellipsis > maxWidth) break;
            }
            kept = at = end;
        }
        return std::string(trimTrailingSpace(line.substr(0, kept))) + kEllipsis;
    }
    if (mode == LineBreakMode::TruncatingHead) {
        double width = 0;
        std::size_t kept = line.size();
        for (std::size_t at = line.size();;) {
            const std::size_t start = characters.startOf(at);
            if (start == 0) break;
            width += characters.width(line.substr(start, at - start));
            if (ellipsis + width > maxWidth) break;
            kept = at = start;
        }
        return kEllipsis + std::string(line.substr(kept));
    }
    // The middle: the first half of the kept characters before the ellipsis, the rest after it.
    std::vector<std::size_t> ends{0};
    std::vector<double> head{0};
    for (std::size_t at = 0; at < line.size(); at = ends.back()) {
        ends.push_back(characters.endOf(at));
        head.push_back(head.back() + characters.width(line.substr(at, ends.back() - at)));
    }
    const std::size_t n = ends.size() - 1;
    std::vector<double> tail(n + 1, 0);  // tail[k]: the last k characters
    for (std::size_t k = 0; k < n; ++k) {
        tail[k + 1] =
            characters.width(line.substr(ends[n - 1 - k], ends[n - k] - ends[n - 1 - k])) + tail[k];
    }
    auto halves = [](std::size_t keep) { return std::pair{(keep + 1) / 2, keep - (keep + 1) / 2}; };
    auto fits = [&](std::size_t keep) {
        auto [first, last] = halves(keep);
        return head[first] + ellipsis + tail[last] <= maxWidth;
    };
    std::size_t low = 0, high = n - 1;
    while (low < high) {
        const std::size_t mid = low + (high - low + 1) / 2;
        if (fits(mid)) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    auto [first, last] = halves(low);
    return std::string(line.substr(0, ends[first])) + kEllipsis +
           std::string(line.substr(ends[n - last]));
}

TextLayout layoutText(std::string_view text, const Font& font, double maxWidth, int numberOfLines,
                      LineBreakMode mode) {
    if (maxWidth <= 0) maxWidth = 0;
    bool truncating = mode == LineBreakMode::TruncatingHead ||
                      mode == LineBreakMode::TruncatingTail ||
                      mode == LineBreakMode::TruncatingMiddle;
    if (numberOfLines == 1) {
        // One line: the first paragraph only, never wrapped.
        TextLayout layout;
        layout.lineHeight = font.lineHeight();
        const std::string_view first = paragraphAt(text, 0).first;
        bool more = first.size() < text.size();
        std::string line(first);
        if (truncating && (more || font.widthOfText(line) > maxWidth)) {
            line = truncateLine(more ? line + kEllipsis : line, font, maxWidth, mode);
        }
        layout.lines.push_back({line, font.widthOfText(line)});
        return layout;
    }
    // With a limit, one line past it tells whether text is left over.
    const std::size_t limit = numberOfLines > 0 ? static_cast<std::size_t>(numberOfLines) + 1
                                                : std::numeric_limits<std::size_t>::max();
    TextLayout layout = wrapText(text, font, maxWidth, limit, mode);
    if (numberOfLines > 0 && layout.lines.size() > static_cast<std::size_t>(numberOfLines)) {
        layout.lines.resize(static_cast<std::size_t>(numberOfLines));
        if (truncating) {
            TextLine& last = layout.lines.back();
            last.text =
                truncateLine(last.text + kEllipsis, font, maxWidth, LineBreakMode::TruncatingTail);
            last.width = font.widthOfText(last.text);
        }
    }
    return layout;
}

Size sizeOfText(std::string_view text, const Font& font, Size constraint, LineBreakMode mode) {
    if (text.empty()) return {0, 0};
    // Only the whole lines that fit the height count (at least one).
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    const double lineHeight = font.lineHeight();
    if (constraint.height < kUnbounded && lineHeight > 0) {
        const double fit = std::floor(constraint.height / lineHeight);
        if (fit < 1e15)
            limit = std::max<std::size_t>(static_cast<std::size_t>(std::max(fit, 0.0)), 1);
    }
    TextLayout layout = wrapText(text, font, std::max(constraint.width, 0.0), limit,
                                 mode == LineBreakMode::CharWrap ? mode : LineBreakMode::WordWrap);
    return layout.size();
}

}  // namespace ui
