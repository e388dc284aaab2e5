#pragma once

// Where the lines of a layoutText() layout come from in the source text, and which character
// lies under a horizontal position of a line: the pieces a view needs to map touches onto
// text it laid out with layoutText (links in a label). Offsets are UTF-8 bytes of the source.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/Font.h"
#include "ui/TextLayout.h"

namespace ui {

struct TextLineRange {
    std::size_t start = 0;  // first byte of the line's text in the source
    std::size_t end = 0;    // one past its last byte (trailing spaces and newline excluded)
};

// The source range of each line of a layout made from `text` without truncation; a line that
// cannot be found (a truncated one) gets an empty range at the position reached.
std::vector<TextLineRange> lineRangesOfLayout(std::string_view text, const TextLayout& layout);

// The source offset of the composed character of the line under x (measured from the line's
// start), or nothing when x lies outside the line's width.
std::optional<std::size_t> characterOffsetAtPosition(std::string_view text,
                                                     const TextLineRange& line, const Font& font,
                                                     double x);

// The horizontal position of a source offset within its line.
double positionOfOffset(std::string_view text, const TextLineRange& line, const Font& font,
                        std::size_t offset);

}  // namespace ui
