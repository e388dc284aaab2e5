#pragma once

// Word wrap and truncation of plain text in one font, measured by the FontMetrics in force.
// Lines break at the opportunities of ICU's line breaker (after spaces and hyphens, between
// ideographs); a word wider than the line is broken between composed characters. Both
// presenters draw the lines this produces, so tests and screens agree on where text breaks.

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Font.h"
#include "ui/Geometry.h"

namespace ui {

enum class LineBreakMode {
    WordWrap = 0,
    CharWrap = 1,
    Clip = 2,
    TruncatingHead = 3,
    TruncatingTail = 4,
    TruncatingMiddle = 5,
};

enum class TextAlignment { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

inline constexpr double kUnbounded = std::numeric_limits<double>::max();

struct TextLine {
    std::string text;  // without the trailing spaces and the line's newline
    double width = 0;
};

struct TextLayout {
    std::vector<TextLine> lines;
    double lineHeight = 0;
    // Widest line by the number of lines times the line height.
    Size size() const;
};

// Lays the text out within maxWidth. numberOfLines 0 means no limit; with a limit, the last
// kept line is truncated at its tail ("…") when text is left over and the mode truncates.
// A single-line layout (numberOfLines 1) does not wrap: it is clipped or truncated by mode.
TextLayout layoutText(std::string_view text, const Font& font, double maxWidth,
                      int numberOfLines = 0, LineBreakMode mode = LineBreakMode::WordWrap);

// The size the text takes within the constraint (wrapped at its width; at most as many whole
// lines as fit its height), as the platform's bounding-rectangle measurement.
Size sizeOfText(std::string_view text, const Font& font, Size constraint,
                LineBreakMode mode = LineBreakMode::WordWrap);

// Truncates one line to maxWidth with "…" at the head, middle or tail; returns it unchanged
// when it fits.
std::string truncateLine(std::string_view line, const Font& font, double maxWidth,
                         LineBreakMode mode);

}  // namespace ui
