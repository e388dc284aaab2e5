/*
 * Keeps parallel title and image lists indexed by segment and splits the bounds into equal-width
 * segments. A touch that ends inside an unselected segment selects it and sends ValueChanged.
 * Drawing fills the selected segment with the tint and outlines every segment. Each segment then
 * shows its image centred if one is set, otherwise its centred title.
 */
#include "ui/SegmentedControl.h"

#include <algorithm>

#include "ui/Canvas.h"
#include "ui/Label.h"

namespace ui {

// Each segment starts 44 points wide (one segment's worth for an empty list) and 29 high; images_
// gets one empty slot per title so the two lists share indices.
SegmentedControl::SegmentedControl(std::vector<std::string> items)
    : Control(Rect(0, 0, 44.0 * static_cast<double>(std::max<std::size_t>(items.size(), 1)), 29)),
      titles_(std::move(items)),
      images_(titles_.size()) {}

std::string SegmentedControl::titleForSegmentAtIndex(long index) const {
    // Out-of-range indices give an empty title rather than touching the vector.
    return index >= 0 && index < numberOfSegments() ? titles_[static_cast<std::size_t>(index)] : "";
}

void SegmentedControl::setImageForSegmentAtIndex(ImagePtr image, long index) {
    if (index < 0 || index >= numberOfSegments()) return;
    images_[static_cast<std::size_t>(index)] = std::move(image);
    setNeedsDisplay();
}

ImagePtr SegmentedControl::imageForSegmentAtIndex(long index) const {
    return index >= 0 && index < numberOfSegments() ? images_[static_cast<std::size_t>(index)]
                                                    : nullptr;
}

void SegmentedControl::setSelectedSegmentIndex(long index) {
    // Example: with 3 segments, both 5 and -7 store kNoSegment; a redraw is requested either way.
    selected_ = index >= 0 && index < numberOfSegments() ? index : kNoSegment;
    setNeedsDisplay();
}

Rect SegmentedControl::rectForSegmentAtIndex(long index) const {
    // Equal widths: 3 segments over 132 points put index 1 at x 44 with width 44; with no segments
    // the width is 0.
    const double width =
        numberOfSegments() > 0 ? bounds().width() / static_cast<double>(numberOfSegments()) : 0;
    return Rect(width * static_cast<double>(index), 0, width, bounds().height());
}

void SegmentedControl::touchesEnded(const TouchSet& touches, const Event& event) {
    // Only the first touch is used, and ending on the already selected segment sends nothing; the
    // base call always runs so Control's own handling of the end still happens.
    if (isTracking() && !touches.empty() && isEnabled()) {
        const Point p = touches.front()->locationInView(this);
        for (long i = 0; i < numberOfSegments(); ++i) {
            if (rectForSegmentAtIndex(i).containsPoint(p) && i != selected_) {
                setSelectedSegmentIndex(i);
                sendActionsForControlEvents(ControlEventValueChanged);
                break;
            }
        }
    }
    Control::touchesEnded(touches, event);
}

void SegmentedControl::drawRect(const Rect&) {
    Canvas* canvas = Canvas::current();
    if (!canvas) return;
    // This fallback tint applies when no tint colour is set.
    const Color tint = tintColor().value_or(Color::colorWithRed(0, 122.0 / 255, 1, 1));
    const Font font = Font::systemFontOfSize(13);
    for (long i = 0; i < numberOfSegments(); ++i) {
        const Rect r = rectForSegmentAtIndex(i);
        if (i == selected_) canvas->fillRect(r, tint);
        canvas->strokeBorder(r, 0, 1, tint);
        const Color ink = i == selected_ ? Color::whiteColor() : tint;
        // An image is drawn at its own size, centred, without the white or tint ink that titles
        // use.
        if (const auto& image = images_[static_cast<std::size_t>(i)]) {
            const Size s = image->size();
            canvas->drawImageInRect(
                *image, Rect(r.midX() - s.width / 2, r.midY() - s.height / 2, s.width, s.height));
        } else {
            const std::string& title = titles_[static_cast<std::size_t>(i)];
            canvas->drawTextLine(
                title, {r.midX() - font.widthOfText(title) / 2, r.midY() - font.lineHeight() / 2},
                font, ink);
        }
    }
}

Size SegmentedControl::sizeThatFits(Size) const {
    // The proposed size is ignored; the answer matches the constructor's initial size.
    return {44.0 * static_cast<double>(std::max<long>(numberOfSegments(), 1)), 29};
}

std::string SegmentedControl::dumpAttributes() const {
    std::string s = " segments=[";
    for (long i = 0; i < numberOfSegments(); ++i) {
        if (i > 0) s += ",";
        s += quoteForDump(titles_[static_cast<std::size_t>(i)]);
    }
    // Prints -1 when no segment is selected.
    s += "] selected=" + std::to_string(selected_);
    return s + Control::dumpAttributes();
}

}  // namespace ui
