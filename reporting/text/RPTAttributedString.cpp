/*
 * Keeps text as a UTF-8 string with attribute runs indexed in UTF-16 units. The constructor
 * repairs malformed bytes, records one byte offset per UTF-16 unit so indices and byte offsets
 * convert both ways, and starts with a single run over the whole text. Each edit splits the runs
 * it touches and changes only the covered part. normalize then drops empty runs and joins equal
 * neighbours, so runs stay ordered and gapless. changeEach handles many ranges in one merge pass
 * when they are in order and apart, and otherwise applies them one by one through change.
 */
#include "reporting/text/RPTAttributedString.h"

#include <algorithm>

void RPTTextAttributes::addAttributes(const RPTTextAttributes& over) {
    // Only attributes set in the other value are copied, so one carrying just underline changes
    // underline and nothing else.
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
        // Each step takes at least one byte, so the loop always moves forward.
        const std::size_t n = std::max<std::size_t>(
            1, pf::text::utf8SequenceLength(std::string_view(string_).substr(offset)));
        unitOffsets_.push_back(offset);
        // A four-byte sequence is two UTF-16 units, and both map to the character's first byte.
        // For "a" followed by an emoji, unitOffsets_ becomes [0, 1, 1, 5] and length_ is 3.
        if (n == 4) unitOffsets_.push_back(offset);  // a surrogate pair: two units
        offset += n;
    }
    length_ = unitOffsets_.size();
    // The trailing entry is the string's size, so index length_ maps to the end of the bytes.
    unitOffsets_.push_back(string_.size());
    // An empty string has no runs at all.
    if (length_ > 0) runs_.push_back({{0, length_}, std::move(attributes)});
}

std::size_t RPTAttributedString::byteOffsetOfIndex(std::size_t index) const {
    // Indices past the end are clamped and give the byte size.
    return unitOffsets_[std::min(index, length_)];
}

std::size_t RPTAttributedString::indexOfByteOffset(std::size_t offset) const {
    // Finds the first unit starting at or after the offset. In the example above, offset 3 lies
    // inside the emoji and gives index 3.
    auto it = std::lower_bound(unitOffsets_.begin(), unitOffsets_.end(), offset);
    return static_cast<std::size_t>(it - unitOffsets_.begin());
}

const RPTAttributedString::Run* RPTAttributedString::runAtIndex(std::size_t index) const {
    // Runs are in order and cover the string without gaps.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), index,
                               [](std::size_t i, const Run& run) { return i < run.range.end(); });
    // The result is null for an index at or past length_, and for an empty string.
    if (it == runs_.end() || index < it->range.location) return nullptr;
    return &*it;
}

RPTTextAttributes RPTAttributedString::attributesAtIndex(std::size_t index) const {
    const Run* run = runAtIndex(index);
    return run ? run->attributes : RPTTextAttributes{};
}

template <typename Change>
void RPTAttributedString::change(pf::Range range, Change change) {
    // A range starting at or past the end changes nothing. Its end is clamped to length_.
    if (range.location >= length_) return;
    const std::size_t from = range.location, to = std::min(range.end(), length_);
    std::vector<Run> result;
    for (const Run& run : runs_) {
        const std::size_t a = run.range.location, b = run.range.end();
        // Runs wholly outside the range are kept unchanged.
        if (b <= from || a >= to) {
            result.push_back(run);
            continue;
        }
        // The part of a run before the range keeps its old attributes, and so does the part after
        // it.
        if (a < from) result.push_back({{a, from - a}, run.attributes});
        Run middle{{std::max(a, from), std::min(b, to) - std::max(a, from)}, run.attributes};
        change(middle.attributes);
        result.push_back(std::move(middle));
        if (b > to) result.push_back({{to, b - to}, run.attributes});
    }
    runs_ = std::move(result);
    // Rejoins pieces whose attributes ended up equal.
    normalize();
}

void RPTAttributedString::addAttributes(const RPTTextAttributes& attributes, pf::Range range) {
    change(range, [&](RPTTextAttributes& a) { a.addAttributes(attributes); });
}

void RPTAttributedString::setAttributes(const RPTTextAttributes& attributes, pf::Range range) {
    change(range, [&](RPTTextAttributes& a) { a = attributes; });
}

template <typename RangeOf, typename Change>
void RPTAttributedString::changeEach(std::size_t count, RangeOf rangeOf, Change change) {
    struct Span {
        std::size_t from, to, index;
    };
    // The ranges cut to the string; an empty one changes nothing.
    std::vector<Span> spans;
    bool apart = true;
    for (std::size_t i = 0; i < count; ++i) {
        const pf::Range range = rangeOf(i);
        if (range.location >= length_) continue;
        const std::size_t to = std::min(range.end(), length_);
        if (to <= range.location) continue;
        // An overlapping or out-of-order range clears apart, because the single merge pass needs
        // sorted, disjoint spans.
        if (!spans.empty() && range.location < spans.back().to) apart = false;
        spans.push_back({range.location, to, i});
    }
    if (spans.empty()) return;
    // The fallback applies each range in turn, so a later range wins where two overlap. Each call
    // walks every run.
    if (!apart) {
        for (const Span& span : spans) {
            this->change({span.from, span.to - span.from},
                         [&](RPTTextAttributes& a) { change(span.index, a); });
        }
        return;
    }
    // Runs and spans are both in order: walk them side by side.
    std::vector<Run> result;
    result.reserve(runs_.size() + 2 * spans.size());
    auto span = spans.begin();
    for (const Run& run : runs_) {
        std::size_t at = run.range.location;
        const std::size_t end = run.range.end();
        while (at < end) {
            while (span != spans.end() && span->to <= at) ++span;
            // No span touches the rest of this run, so the rest is copied as one piece.
            if (span == spans.end() || span->from >= end) {
                result.push_back({{at, end - at}, run.attributes});
                break;
            }
            if (span->from > at) {
                result.push_back({{at, span->from - at}, run.attributes});
                at = span->from;
            }
            // A span reaching past this run is left current. Its remainder is applied at the start
            // of the next run.
            const std::size_t to = std::min(end, span->to);
            Run middle{{at, to - at}, run.attributes};
            change(span->index, middle.attributes);
            result.push_back(std::move(middle));
            at = to;
        }
    }
    runs_ = std::move(result);
    normalize();
}

void RPTAttributedString::addAttributes(const RPTTextAttributes& attributes,
                                        const std::vector<pf::Range>& ranges) {
    changeEach(
        ranges.size(), [&](std::size_t i) { return ranges[i]; },
        [&](std::size_t, RPTTextAttributes& a) { a.addAttributes(attributes); });
}

void RPTAttributedString::setAttributes(const std::vector<Run>& runs) {
    changeEach(
        runs.size(), [&](std::size_t i) { return runs[i].range; },
        [&](std::size_t i, RPTTextAttributes& a) { a = runs[i].attributes; });
}

void RPTAttributedString::normalize() {
    // In place: joined runs are written over the ones already read.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i].range.length == 0) continue;
        // Neighbours are joined only when every attribute compares equal.
        if (kept > 0 && runs_[kept - 1].attributes == runs_[i].attributes) {
            runs_[kept - 1].range.length += runs_[i].range.length;
        } else {
            // Moves a run down over a slot that has already been read or merged.
            if (kept != i) runs_[kept] = std::move(runs_[i]);
            ++kept;
        }
    }
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(kept), runs_.end());
}
