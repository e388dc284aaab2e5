#pragma once

// A view that shows a fragment of the allow-listed HTML subset (see HTMLDocument): it lays the
// text out in its width and draws it; sizeThatFits gives its width and the laid-out height.
// Nothing in it runs, loads or follows anything. Main thread only.

#include <string>

#include "ui/HTMLDocument.h"
#include "ui/View.h"

namespace ui {

class HTMLView : public View {
public:
    explicit HTMLView(const Rect& frame = Rect());

    // Reads the markup and lays it out again.
    void loadHTMLString(const std::string& html);
    const HTMLDocument& document() const { return document_; }
    const HTMLStyle& style() const { return style_; }
    void setStyle(const HTMLStyle& style);

    // The height the page needs in the view's width.
    double contentHeight() const;
    // The layout in the view's width.
    const HTMLLayout& currentLayout() const;

    Size sizeThatFits(Size size) const override;
    void setFrame(const Rect& frame) override;
    void drawRect(const Rect& rect) override;
    std::string dumpAttributes() const override;

private:
    HTMLDocument document_;
    HTMLStyle style_;
    mutable HTMLLayout layout_;  // the layout at layout_.width, once made
    mutable bool layoutValid_ = false;
};

}  // namespace ui
