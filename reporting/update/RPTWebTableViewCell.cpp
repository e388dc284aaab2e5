/*
 * Shows a stored HTML fragment in a hidden HTMLView that fills the cell, then measures the view
 * and posts its size. addWebView creates or resizes the view, loads the fragment and queues
 * webViewDidFinishLoad on the main queue, tagged with a new value of load_. That call shows the
 * view, fits it and records webViewSize. removeWebView and every newer load raise load_, so any
 * finish queued before does nothing; setFrame reruns addWebView on each size change.
 */
#include "reporting/update/RPTWebTableViewCell.h"

#include <cmath>

#include "platform/DispatchQueue.h"

namespace {

// The page's look: "body { font: 13px 'Helvetica Neue', Helvetica; color:#626262;
// word-wrap:break-word; padding:8px;} ul {padding-left: 18px;}".
ui::HTMLStyle pageStyle() {
    ui::HTMLStyle style;
    style.fontSize = 13;
    style.textColor = ui::Color::colorWithRed(0x62 / 255.0, 0x62 / 255.0, 0x62 / 255.0, 1);
    style.bodyPadding = 8;
    style.listIndent = 18;
    return style;
}

}  // namespace

RPTWebTableViewCell::RPTWebTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
    // The platform's cells start 320 points wide; the page is laid out at that width until
    // the table gives the cell its own.
    ui::TableViewCell::setFrame(ui::Rect(0, 0, 320, 44));
}

RPTWebTableViewCell::~RPTWebTableViewCell() { removeWebView(); }

void RPTWebTableViewCell::setWebViewContent(std::string content) {
    webViewContent_ = std::move(content);
    setAccessibilityLabel(webViewContent_);
}

void RPTWebTableViewCell::addWebView() {
    // An empty fragment leaves the view and webViewSize as they were and posts nothing.
    if (webViewContent_.empty()) return;
    const ui::Rect frame(0, 0, bounds().width(), bounds().height());
    if (!webView_) {
        webView_ = std::make_shared<ui::HTMLView>(frame);
        addSubview(webView_);
        webView_->setHidden(true);
        webView_->setBackgroundColor(cellBackgroundColor_);
        webView_->setOpaque(false);
        webView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
        webView_->setStyle(pageStyle());
    } else {
        webView_->setFrame(frame);
    }
    webView_->loadHTMLString(webViewContent_);
    // Only the finish queued with the latest value acts; e.g. two size changes in one turn queue
    // loads 4 and 5, and load 4 returns early.
    const std::uint64_t load = ++load_;
    // The queued block holds the cell weakly, so a cell destroyed before the block runs is not
    // kept alive and the block does nothing.
    std::weak_ptr<ui::View> weak = weak_from_this();
    pf::DispatchQueue::main()->async([weak, load] {
        if (auto self = std::static_pointer_cast<RPTWebTableViewCell>(weak.lock())) {
            self->webViewDidFinishLoad(load);
        }
    });
}

void RPTWebTableViewCell::webViewDidFinishLoad(std::uint64_t load) {
    if (load != load_ || !webView_) return;
    if (!webViewContent_.empty()) showWebView();
    ui::Rect frame = webView_->frame();
    frame.size.height = 1;
    webView_->setFrame(frame);
    const ui::Size fitting = webView_->sizeThatFits(ui::Size());
    frame.size = fitting;
    webView_->setFrame(frame);
    // The height is the content height rounded down, e.g. 57.8 becomes 57.
    webViewSize_ = ui::Size{fitting.width, std::floor(webView_->contentHeight())};
    changes_.post(kRPTWebViewSizeKey, this);
}

void RPTWebTableViewCell::showWebView() {
    if (webView_) webView_->setHidden(false);
    textLabel()->setText("");
    setNeedsDisplay();
}

void RPTWebTableViewCell::removeWebView() {
    // Raised even when no view exists, so a finish already queued finds a stale load and returns.
    ++load_;
    if (webView_) {
        webView_->removeFromSuperview();
        webView_.reset();
    }
    setNeedsDisplay();
}

void RPTWebTableViewCell::setFrame(const ui::Rect& frame) {
    const ui::Size before = this->frame().size;
    ui::TableViewCell::setFrame(frame);
    // A new size lays the page out again (a move alone changes nothing in it).
    if (frame.size != before) addWebView();
}

void RPTWebTableViewCell::prepareForReuse() {
    removeWebView();
    webViewContent_.clear();
    ui::TableViewCell::prepareForReuse();
}
