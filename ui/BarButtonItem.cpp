/*
 * Creates bar button items and navigation items only through shared_ptr factories, which
 * sendAction relies on. Each setter that changes what a bar shows stores the value and then calls
 * changed(). changed() asks the owning bar, held weakly, for a layout pass if the bar still
 * exists.
 */
#include "ui/BarButtonItem.h"

#include "ui/View.h"

namespace ui {

std::shared_ptr<BarButtonItem> BarButtonItem::createWithTitle(std::string title,
                                                              BarButtonItemStyle style,
                                                              Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->title_ = std::move(title);
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::createWithImage(ImagePtr image,
                                                              BarButtonItemStyle style,
                                                              Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->image_ = std::move(image);
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::createWithBarButtonSystemItem(
    BarButtonSystemItem systemItem, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->systemItem_ = systemItem;
    // Only the Done system item gets the Done style; every other one, spaces included, gets
    // Bordered.
    item->style_ = systemItem == BarButtonSystemItem::Done ? BarButtonItemStyle::Done
                                                           : BarButtonItemStyle::Bordered;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::createWithCustomView(std::shared_ptr<View> view) {
    auto item = std::make_shared<BarButtonItem>();
    item->customView_ = std::move(view);
    return item;
}

std::string BarButtonItem::title() const {
    // A non-empty title set by the caller wins, so setTitle("") brings back the system item's
    // label.
    if (!title_.empty() || !systemItem_) return title_;
    switch (*systemItem_) {
        case BarButtonSystemItem::Done:
            return "Done";
        case BarButtonSystemItem::Cancel:
            return "Cancel";
        case BarButtonSystemItem::Edit:
            return "Edit";
        case BarButtonSystemItem::Save:
            return "Save";
        case BarButtonSystemItem::Add:
            return "+";
        case BarButtonSystemItem::Refresh:
            return "Refresh";
        case BarButtonSystemItem::Trash:
            return "Trash";
        case BarButtonSystemItem::Compose:
            return "Compose";
        case BarButtonSystemItem::Reply:
            return "Reply";
        case BarButtonSystemItem::Action:
            return "Share";
        case BarButtonSystemItem::Search:
            return "Search";
        case BarButtonSystemItem::Stop:
            return "Stop";
        case BarButtonSystemItem::Camera:
            return "Camera";
        case BarButtonSystemItem::Bookmarks:
            return "Bookmarks";
        case BarButtonSystemItem::Organize:
            return "Organize";
        // FlexibleSpace and FixedSpace reach here and get an empty title.
        default:
            return "";
    }
}

void BarButtonItem::setTitle(std::string title) {
    title_ = std::move(title);
    changed();
}

void BarButtonItem::setEnabled(bool enabled) {
    enabled_ = enabled;
    changed();
}

void BarButtonItem::sendAction() {
    if (!enabled_ || !action_) return;
    // shared_from_this keeps the item alive while its action runs, even if the action drops every
    // other reference. It needs a shared_ptr owner, which each factory provides.
    auto self = shared_from_this();
    auto action = action_;
    action(*this);
}

void BarButtonItem::changed() {
    // Without a live bar, changes are only stored.
    if (auto bar = owner_.lock()) bar->setNeedsLayout();
}

void NavigationItem::setTitle(std::string title) {
    title_ = std::move(title);
    changed();
}
void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    left_ = std::move(item);
    changed();
}
void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    right_ = std::move(item);
    changed();
}
void NavigationItem::setTitleView(std::shared_ptr<View> view) {
    titleView_ = std::move(view);
    changed();
}
void NavigationItem::setHidesBackButton(bool hides) {
    hidesBackButton_ = hides;
    changed();
}
void NavigationItem::setOwner(std::weak_ptr<View> bar) {
    // Weak pointers sharing ownership (the same bar, or both empty) compare equal here, so setting
    // the same owner again causes no relayout.
    if (!owner_.owner_before(bar) && !bar.owner_before(owner_)) return;
    owner_ = std::move(bar);
    changed();
}
void NavigationItem::changed() {
    if (auto bar = owner_.lock()) bar->setNeedsLayout();
}

}  // namespace ui
