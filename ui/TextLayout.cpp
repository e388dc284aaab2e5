#include "ui/TextLayout.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/Text.h"

namespace ui {

namespace {

constexpr const char* kEllipsis = "\u2026";

struct BreakIteratorCloser {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};
struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

// Byte offsets after which a line may break (the paragraph's end included).
std::vector<std::size_t> breakOpportunities(std::string_view text) {
    std::vector<std::size_t> breaks;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> it(
        ubrk_open(UBRK_LINE, "en", nullptr, 0, &status));
    if (U_FAILURE(status)) return {text.size()};
    ubrk_setUText(it.get(), ut.get(), &status);
    if (U_FAILURE(status)) return {text.size()};
    for (int32_t b = ubrk_next(it.get()); b != UBRK_DONE; b = ubrk_next(it.get())) {
        breaks.push_back(static_cast<std::size_t>(b));
    }
    if (breaks.empty() || breaks.back() != text.size()) breaks.push_back(text.size());
    return breaks;
}

std::string_view trimTrailingSpace(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits a run that is too wide at composed-character boundaries.
void charWrap(std::string_view run, const Font& font, double maxWidth, std::vector<TextLine>& out,
              std::string& carry) {
    std::string line = carry;
    carry.clear();
    for (const std::string& c : pf::text::composedCharacterSequences(run)) {
        std::string candidate = line + c;
        if (!line.empty() && font.widthOfText(trimTrailingSpace(candidate)) > maxWidth) {
            std::string_view t = trimTrailingSpace(line);
            if (!t.empty()) out.push_back({std::string(t), font.widthOfText(t)});
            line = (c == " " || c == "\t") ? "" : c;
        } else {
            line = std::move(candidate);
        }
    }
    carry = line;
}

void wrapParagraph(std::string_view para, const Font& font, double maxWidth, LineBreakMode mode,
                   std::vector<TextLine>& out) {
    if (para.empty()) {
        out.push_back({"", 0});
        return;
    }
    std::string line;
    if (mode == LineBreakMode::CharWrap) {
        charWrap(para, font, maxWidth, out, line);
    } else {
        std::size_t start = 0;
        for (std::size_t b : breakOpportunities(para)) {
            std::string_view segment = para.substr(start, b - start);
            start = b;
            std::string candidate = line + std::string(segment);
            if (font.widthOfText(trimTrailingSpace(candidate)) <= maxWidth) {
                line = std::move(candidate);
                continue;
            }
            if (!line.empty()) {
                std::string_view t = trimTrailingSpace(line);
                if (!t.empty()) out.push_back({std::string(t), font.widthOfText(t)});
                line.clear();
            }
            if (font.widthOfText(trimTrailingSpace(segment)) <= maxWidth) {
                line = std::string(segment);
            } else {
                charWrap(segment, font, maxWidth, out, line);
            }
        }
    }
    std::string_view t = trimTrailingSpace(line);
    out.push_back({std::string(t), font.widthOfText(t)});
}

std::vector<std::string_view> paragraphs(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            std::size_t end = (i > start && text[i - 1] == '\r') ? i - 1 : i;
            out.push_back(text.substr(start, end - start));
            start = i + 1;
        }
    }
    out.push_back(text.substr(start));
    return out;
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
    std::vector<std::string> chars = pf::text::composedCharacterSequences(line);
    auto join = [&](std::size_t from, std::size_t to) {
        std::string s;
        for (std::size_t i = from; i < to; ++i) s += chars[i];
        return s;
    };
    std::size_t n = chars.size();
    std::string best = kEllipsis;
    for (std::size_t keep = n; keep-- > 0;) {
        std::string candidate;
        if (mode == LineBreakMode::TruncatingHead) {
            candidate = kEllipsis + join(n - keep, n);
        } else if (mode == LineBreakMode::TruncatingMiddle) {
            std::size_t head = (keep + 1) / 2, tail = keep - head;
            candidate = join(0, head) + kEllipsis + join(n - tail, n);
        } else {
            candidate = std::string(trimTrailingSpace(join(0, keep))) + kEllipsis;
        }
        if (font.widthOfText(candidate) <= maxWidth) return candidate;
    }
    return best;
}

TextLayout layoutText(std::string_view text, const Font& font, double maxWidth, int numberOfLines,
                      LineBreakMode mode) {
    TextLayout layout;
    layout.lineHeight = font.lineHeight();
    if (maxWidth <= 0) maxWidth = 0;
    bool truncating = mode == LineBreakMode::TruncatingHead ||
                      mode == LineBreakMode::TruncatingTail ||
                      mode == LineBreakMode::TruncatingMiddle;
    if (numberOfLines == 1) {
        // One line: the first paragraph only, never wrapped.
        std::string_view first = paragraphs(text).front();
        bool more = first.size() < text.size();
        std::string line(first);
        if (truncating && (more || font.widthOfText(line) > maxWidth)) {
            line = truncateLine(more ? line + kEllipsis : line, font, maxWidth, mode);
        }
        layout.lines.push_back({line, font.widthOfText(line)});
        return layout;
    }
    for (std::string_view para : paragraphs(text)) {
        wrapParagraph(para, font, maxWidth,
                      mode == LineBreakMode::CharWrap ? mode : LineBreakMode::WordWrap,
                      layout.lines);
    }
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
    TextLayout layout = layoutText(text, font, constraint.width, 0, mode);
    if (constraint.height < kUnbounded && layout.lineHeight > 0) {
        auto fit = static_cast<std::size_t>(std::floor(constraint.height / layout.lineHeight));
        if (layout.lines.size() > std::max<std::size_t>(fit, 1)) {
            layout.lines.resize(std::max<std::size_t>(fit, 1));
        }
    }
    if (text.empty()) return {0, 0};
    return layout.size();
}

}  // namespace ui
