/*
 * Implements ButtonPanel, the base shared by alerts and action sheets, and AlertView. showOver
 * builds a box of labels and buttons inside a panel that covers the window, and records the panel
 * in a static list of weak pointers. A touch on any button goes to pressButtonAtIndex, which calls
 * the subclass's clicked and then dismissWithClickedButtonIndex; that calls willDismiss, removes
 * the panel from its window and calls didDismiss. layoutSubviews centres the box or pins it to the
 * bottom, as atBottom says.
 */
#include "ui/AlertView.h"

#include <algorithm>

#include "ui/Application.h"
#include "ui/Window.h"

namespace ui {

namespace {
// Weak entries, so being listed does not keep a panel alive; expired entries are pruned each time
// a panel is shown.
std::vector<std::weak_ptr<ButtonPanel>>& panels() {
    static std::vector<std::weak_ptr<ButtonPanel>> list;
    return list;
}
constexpr double kPanelWidth = 270;
constexpr double kButtonHeight = 44;
}  // namespace

ButtonPanel::ButtonPanel() { setBackgroundColor(Color::colorWithWhite(0, 0.4)); }

// An index out of range gives an empty string.
std::string ButtonPanel::buttonTitleAtIndex(long index) const {
    if (index < 0 || index >= numberOfButtons()) return {};
    return titles_[static_cast<std::size_t>(index)];
}

// With duplicate titles, the first index wins.
std::optional<long> ButtonPanel::indexOfButtonWithTitle(const std::string& title) const {
    auto it = std::find(titles_.begin(), titles_.end(), title);
    if (it == titles_.end()) return std::nullopt;
    return static_cast<long>(it - titles_.begin());
}

std::vector<std::shared_ptr<ButtonPanel>> ButtonPanel::visiblePanels() {
    std::vector<std::shared_ptr<ButtonPanel>> out;
    for (const auto& weak : panels()) {
        if (auto p = weak.lock(); p && p->visible_) out.push_back(p);
    }
    return out;
}

void ButtonPanel::showOver(View* anchor) {
    // Uses the anchor's window, or the key window when there is no anchor or the anchor is in no
    // window. A panel that is already visible, or that finds no window, is not shown.
    Window* window = anchor ? anchor->window() : Application::sharedApplication().keyWindow();
    if (!window) window = Application::sharedApplication().keyWindow();
    if (!window || visible_) return;
    // shared_from_this requires the panel to be owned by a shared_ptr, as create does.
    auto self = std::static_pointer_cast<ButtonPanel>(shared_from_this());
    visible_ = true;
    auto& list = panels();
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }),
               list.end());
    list.push_back(self);
    box_ = std::make_shared<View>();
    box_->setBackgroundColor(Color::colorWithWhite(0.97, 1));
    box_->layer().setCornerRadius(atBottom() ? 0 : 12);
    addSubview(box_);
    // The pointer comparison tells the title (bold 17) from the message (13); empty texts get no
    // label.
    for (const std::string* text : {&title_, &message_}) {
        if (text->empty()) continue;
        auto label = std::make_shared<Label>();
        label->setText(*text);
        label->setNumberOfLines(0);
        label->setTextAlignment(TextAlignment::Center);
        label->setFont(text == &title_ ? Font::boldSystemFontOfSize(17)
                                       : Font::systemFontOfSize(13));
        box_->addSubview(label);
    }
    // Buttons capture a weak pointer: the panel owns the box, the box owns the buttons and the
    // buttons own their handlers, so a strong capture would form a cycle.
    std::weak_ptr<ButtonPanel> weak = self;
    for (std::size_t i = 0; i < titles_.size(); ++i) {
        auto button = Button::buttonWithType(ButtonType::System);
        button->setTitle(titles_[i], ControlStateNormal);
        button->setAccessibilityLabel(titles_[i]);
        button->addTarget(
            [weak, i](Control&) {
                if (auto p = weak.lock()) p->pressButtonAtIndex(static_cast<long>(i));
            },
            ControlEventTouchUpInside);
        buttons_.push_back(button);
        box_->addSubview(button);
    }
    // Covers the whole window and resizes with it, so the dimmed panel receives every touch in the
    // window.
    setFrame(window->bounds());
    setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    window->addSubview(self);
}

// Labels stack from y 12 with 16 insets and 8 gaps, then 44-point buttons. For a 20-tall title and
// two buttons: 12+20+8 = 40, plus 88 gives 128, so an alert box is 270 by 128 and centred, and a
// sheet spans the full width at the bottom, 128 tall.
void ButtonPanel::layoutSubviews() {
    if (!box_) return;
    Rect b = bounds();
    double width = atBottom() ? b.width() : kPanelWidth;
    double y = 12;
    for (const auto& v : box_->subviews()) {
        if (auto label = std::dynamic_pointer_cast<Label>(v)) {
            Size s = label->sizeThatFits({width - 32, kUnbounded});
            label->setFrame(Rect(16, y, width - 32, s.height));
            y += s.height + 8;
        }
    }
    for (const auto& button : buttons_) {
        button->setFrame(Rect(0, y, width, kButtonHeight));
        y += kButtonHeight;
    }
    double x = (b.width() - width) / 2;
    box_->setFrame(atBottom() ? Rect(0, b.height() - y, width, y)
                              : Rect(x, (b.height() - y) / 2, width, y));
}

void ButtonPanel::pressButtonAtIndex(long index) {
    // Presses after dismissal are ignored. The local self keeps the panel alive while the delegate
    // runs, even if the delegate drops its last reference.
    if (!visible_) return;
    auto self = shared_from_this();
    clicked(index);
    dismissWithClickedButtonIndex(index, true);
}

// The animated flag is unused. visible_ is cleared before removal, so a second dismissal from
// inside willDismiss or didDismiss returns early.
void ButtonPanel::dismissWithClickedButtonIndex(long index, bool) {
    if (!visible_) return;
    auto self = shared_from_this();
    willDismiss(index);
    visible_ = false;
    removeFromSuperview();
    didDismiss(index);
}

// Title and message are listed only when non-empty; the buttons are always listed, comma-separated
// inside brackets.
std::string ButtonPanel::dumpAttributes() const {
    std::string s;
    if (!title_.empty()) s += " title=" + quoteForDump(title_);
    if (!message_.empty()) s += " message=" + quoteForDump(message_);
    s += " buttons=[";
    for (std::size_t i = 0; i < titles_.size(); ++i) s += (i ? "," : "") + quoteForDump(titles_[i]);
    return s + "]";
}

std::shared_ptr<AlertView> AlertView::create(std::string title, std::string message,
                                             std::weak_ptr<AlertViewDelegate> delegate,
                                             std::optional<std::string> cancelButtonTitle,
                                             std::vector<std::string> otherButtonTitles) {
    auto alert = std::make_shared<AlertView>();
    alert->title_ = std::move(title);
    alert->message_ = std::move(message);
    alert->delegate_ = std::move(delegate);
    // With a cancel title, cancel takes index 0 and the others follow from 1.
    if (cancelButtonTitle) {
        alert->cancelIndex_ = 0;
        alert->titles_.push_back(*cancelButtonTitle);
    }
    for (auto& t : otherButtonTitles) alert->titles_.push_back(std::move(t));
    return alert;
}

long AlertView::addButtonWithTitle(std::string title) {
    titles_.push_back(std::move(title));
    // Returns the new button's index, which comes after every button added earlier.
    return numberOfButtons() - 1;
}

long AlertView::firstOtherButtonIndex() const {
    // With a cancel button, the first other is 1, but only if a second button exists; otherwise it
    // is -1. With no cancel button, it is 0 when any button exists.
    long first = cancelIndex_ == 0 ? 1 : 0;
    return first < numberOfButtons() ? first : -1;
}

void AlertView::show() { showOver(nullptr); }

void AlertView::clicked(long index) {
    if (auto d = delegate_.lock()) d->alertViewClickedButtonAtIndex(*this, index);
}
void AlertView::willDismiss(long index) {
    if (auto d = delegate_.lock()) d->alertViewWillDismissWithButtonIndex(*this, index);
}
void AlertView::didDismiss(long index) {
    if (auto d = delegate_.lock()) d->alertViewDidDismissWithButtonIndex(*this, index);
}

}  // namespace ui
