/*
 * Shows a parsed HTML document by caching one layout and drawing its fragments. loadHTMLString,
 * setStyle and a width-changing setFrame only mark the cache stale. currentLayout rebuilds it on
 * the next read, so contentHeight, sizeThatFits and drawRect all share one layout at the current
 * bounds width.
 */
#include "ui/HTMLView.h"

#include "ui/Canvas.h"
#include "ui/Label.h"

namespace ui {

HTMLView::HTMLView(const Rect& frame) : View(frame) {}

void HTMLView::loadHTMLString(const std::string& html) {
    document_ = HTMLDocument::parse(html);
    layoutValid_ = false;
    setNeedsDisplay();
}

void HTMLView::setStyle(const HTMLStyle& style) {
    style_ = style;
    layoutValid_ = false;
    setNeedsDisplay();
}

const HTMLLayout& HTMLView::currentLayout() const {
    // The width test also rebuilds when the bounds width no longer matches the cached layout, even
    // while it is marked valid.
    if (!layoutValid_ || layout_.width != bounds().width()) {
        layout_ = document_.layout(bounds().width(), style_);
        layoutValid_ = true;
    }
    return layout_;
}

double HTMLView::contentHeight() const { return currentLayout().height; }

Size HTMLView::sizeThatFits(Size) const {
    // The page keeps the view's width and grows to its text.
    return {bounds().width(), contentHeight()};
}

void HTMLView::setFrame(const Rect& frame) {
    if (frame.size.width != bounds().width()) layoutValid_ = false;
    View::setFrame(frame);
}

void HTMLView::drawRect(const Rect& rect) {
    View::drawRect(rect);
    Canvas* canvas = Canvas::current();
    // With no current canvas there is nothing to draw on, and returning here also skips building a
    // layout.
    if (!canvas) return;
    const HTMLLayout& layout = currentLayout();
    for (const HTMLFragment& fragment : layout.fragments) {
        canvas->drawTextLine(layout.textOf(fragment), fragment.frame.origin,
                             layout.fontOf(fragment), style_.textColor);
    }
}

std::string HTMLView::dumpAttributes() const {
    // Dumps the document's plain text, not the layout, so the dump does not depend on the view's
    // width.
    return " text=" + quoteForDump(document_.plainText());
}

}  // namespace ui
