#include "ui/TextHitTesting.h"

#include <algorithm>
#include <string>

#include "platform/Text.h"

namespace ui {

std::vector<TextLineRange> lineRangesOfLayout(std::string_view text, const TextLayout& layout) {
    std::vector<TextLineRange> ranges;
    std::size_t cursor = 0;
    for (const TextLine& line : layout.lines) {
        std::size_t at = line.text.empty() ? std::string_view::npos : text.find(line.text, cursor);
        if (line.text.empty()) {
            // An empty paragraph: it stands where the next newline is.
            at = cursor;
            while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
            ranges.push_back({at, at});
            const std::size_t newline = text.find('\n', at);
            cursor = newline == std::string_view::npos ? text.size() : newline + 1;
            continue;
        }
        if (at == std::string_view::npos) {
            ranges.push_back({cursor, cursor});
            continue;
        }
        ranges.push_back({at, at + line.text.size()});
        cursor = at + line.text.size();
        // The line's break: spaces and at most one newline belong to it.
        while (cursor < text.size() && (text[cursor] == ' ' || text[cursor] == '\t')) ++cursor;
        if (cursor < text.size() && text[cursor] == '\r') ++cursor;
        if (cursor < text.size() && text[cursor] == '\n') ++cursor;
    }
    return ranges;
}

std::optional<std::size_t> characterOffsetAtPosition(std::string_view text,
                                                     const TextLineRange& line, const Font& font,
                                                     double x) {
    if (x < 0 || line.end <= line.start || line.end > text.size()) return std::nullopt;
    const std::string_view content = text.substr(line.start, line.end - line.start);
    // The metrics advance character by character without kerning: a character's right edge is
    // the sum of the widths so far, not a measure of the whole prefix again (a long line would
    // cost its length squared).
    std::size_t offset = line.start;
    double right = 0;
    for (const std::string& c : pf::text::composedCharacterSequences(content)) {
        right += font.widthOfText(c);
        if (x <= right) return offset;
        offset += c.size();
    }
    return std::nullopt;
}

double positionOfOffset(std::string_view text, const TextLineRange& line, const Font& font,
                        std::size_t offset) {
    offset = std::clamp(offset, line.start, std::max(line.start, line.end));
    if (offset > text.size()) return 0;
    return font.widthOfText(text.substr(line.start, offset - line.start));
}

}  // namespace ui
