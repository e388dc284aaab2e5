#pragma once

// A row of segments of which one (or none, -1) is selected, as the platform's segmented
// control: a touch that ends on a segment selects it and sends ValueChanged. Segments show an
// image when one is set, else their title. Main thread.

#include <string>
#include <vector>

#include "ui/Control.h"
#include "ui/Image.h"

namespace ui {

class SegmentedControl : public Control {
public:
    static constexpr long kNoSegment = -1;

    explicit SegmentedControl(std::vector<std::string> items);

    long numberOfSegments() const { return static_cast<long>(titles_.size()); }
    std::string titleForSegmentAtIndex(long index) const;
    void setImageForSegmentAtIndex(ImagePtr image, long index);
    ImagePtr imageForSegmentAtIndex(long index) const;
    long selectedSegmentIndex() const { return selected_; }
    // Any index outside the segments means none.
    void setSelectedSegmentIndex(long index);
    int segmentedControlStyle() const { return style_; }
    void setSegmentedControlStyle(int style) { style_ = style; }
    // The segment's rectangle in the control's bounds.
    Rect rectForSegmentAtIndex(long index) const;

    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void drawRect(const Rect& rect) override;
    Size sizeThatFits(Size size) const override;
    std::string dumpAttributes() const override;

private:
    std::vector<std::string> titles_;
    std::vector<ImagePtr> images_;
    long selected_ = kNoSegment;
    int style_ = 0;
};

}  // namespace ui
