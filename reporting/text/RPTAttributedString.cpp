#include "reporting/text/RPTAttributedString.h"

#include <algorithm>

void RPTTextAttributes::addAttributes(const RPTTextAttributes& over) {
    auto take = [](auto& mine, const auto& theirs) {
        if (theirs) mine = theirs;
    };
    take(font, over.font);
    take(foregroundColor, over.foregroundColor);
    take(foregroundColorFromContext, over.foregroundColorFromContext);
    take(underline, over.underline);
    take(backgroundFillColor, over.backgroundFillColor);
    take(backgroundStrokeColor, over.backgroundStrokeColor);
    take(backgroundCornerRadius, over.backgroundCornerRadius);
    take(backgroundLineWidth, over.backgroundLineWidth);
    take(strikeOut, over.strikeOut);
    take(superscript, over.superscript);
    take(paragraphStyle, over.paragraphStyle);
}

RPTAttributedString::RPTAttributedString(std::string string, RPTTextAttributes attributes)
    : string_(std::move(string)) {
    // Malformed bytes would make the UTF-16 mapping ambiguous; they read as U+FFFD.
    if (!pf::text::isValidUtf8(string_)) string_ = pf::text::fromUtf16(pf::text::toUtf16(string_));
    std::size_t offset = 0;
    while (offset < string_.size()) {
        const std::size_t n = std::max<std::size_t>(
            1, pf::text::utf8SequenceLength(std::string_view(string_).substr(offset)));
        unitOffsets_.push_back(offset);
        if (n == 4) unitOffsets_.push_back(offset);  // a surrogate pair: two units
        offset += n;
    }
    length_ = unitOffsets_.size();
    unitOffsets_.push_back(string_.size());
    if (length_ > 0) runs_.push_back({{0, length_}, std::move(attributes)});
}

std::size_t RPTAttributedString::byteOffsetOfIndex(std::size_t index) const {
    return unitOffsets_[std::min(index, length_)];
}

std::size_t RPTAttributedString::indexOfByteOffset(std::size_t offset) const {
    auto it = std::lower_bound(unitOffsets_.begin(), unitOffsets_.end(), offset);
    return static_cast<std::size_t>(it - unitOffsets_.begin());
}

RPTTextAttributes RPTAttributedString::attributesAtIndex(std::size_t index) const {
    for (const Run& run : runs_) {
        if (index >= run.range.location && index < run.range.end()) return run.attributes;
    }
    return {};
}

template <typename Change>
void RPTAttributedString::change(pf::Range range, Change change) {
    if (range.location >= length_) return;
    const std::size_t from = range.location, to = std::min(range.end(), length_);
    std::vector<Run> result;
    for (const Run& run : runs_) {
        const std::size_t a = run.range.location, b = run.range.end();
        if (b <= from || a >= to) {
            result.push_back(run);
            continue;
        }
        if (a < from) result.push_back({{a, from - a}, run.attributes});
        Run middle{{std::max(a, from), std::min(b, to) - std::max(a, from)}, run.attributes};
        change(middle.attributes);
        result.push_back(std::move(middle));
        if (b > to) result.push_back({{to, b - to}, run.attributes});
    }
    runs_ = std::move(result);
    normalize();
}

void RPTAttributedString::addAttributes(const RPTTextAttributes& attributes, pf::Range range) {
    change(range, [&](RPTTextAttributes& a) { a.addAttributes(attributes); });
}

void RPTAttributedString::setAttributes(const RPTTextAttributes& attributes, pf::Range range) {
    change(range, [&](RPTTextAttributes& a) { a = attributes; });
}

void RPTAttributedString::normalize() {
    std::vector<Run> joined;
    for (Run& run : runs_) {
        if (run.range.length == 0) continue;
        if (!joined.empty() && joined.back().attributes == run.attributes) {
            joined.back().range.length += run.range.length;
        } else {
            joined.push_back(std::move(run));
        }
    }
    runs_ = std::move(joined);
}
