#pragma once

// A button of a navigation bar, as the platform's bar button item: a title, an image or a
// system item, a style, and an action. The bar shows it as a button. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/Image.h"

namespace ui {

class View;

enum class BarButtonSystemItem {
    Done = 0,
    Cancel = 1,
    Edit = 2,
    Save = 3,
    Add = 4,
    FlexibleSpace = 5,
    FixedSpace = 6,
    Compose = 7,
    Reply = 8,
    Action = 9,
    Organize = 10,
    Bookmarks = 11,
    Search = 12,
    Refresh = 13,
    Stop = 14,
    Camera = 15,
    Trash = 16,
};

enum class BarButtonItemStyle { Plain = 0, Bordered = 1, Done = 2 };

class BarButtonItem : public std::enable_shared_from_this<BarButtonItem> {
public:
    using Action = std::function<void(BarButtonItem& item)>;

    static std::shared_ptr<BarButtonItem> createWithTitle(std::string title,
                                                          BarButtonItemStyle style, Action action);
    static std::shared_ptr<BarButtonItem> createWithImage(ImagePtr image, BarButtonItemStyle style,
                                                          Action action);
    static std::shared_ptr<BarButtonItem> createWithBarButtonSystemItem(BarButtonSystemItem item,
                                                                        Action action);
    static std::shared_ptr<BarButtonItem> createWithCustomView(std::shared_ptr<View> view);

    // The title shown: the given one, or the system item's.
    std::string title() const;
    void setTitle(std::string title);
    const ImagePtr& image() const { return image_; }
    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle style) { style_ = style; }
    std::optional<BarButtonSystemItem> systemItem() const { return systemItem_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    std::shared_ptr<View> customView() const { return customView_; }
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }

    // Runs the action, as a tap on the item does.
    void sendAction();

    // The bar showing this item relays it out on changes.
    void setOwner(std::weak_ptr<View> bar) { owner_ = std::move(bar); }

private:
    void changed();

    std::string title_;
    ImagePtr image_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    std::optional<BarButtonSystemItem> systemItem_;
    bool enabled_ = true;
    std::shared_ptr<View> customView_;
    long tag_ = 0;
    Action action_;
    std::weak_ptr<View> owner_;
};

// What a controller shows in a navigation bar.
class NavigationItem {
public:
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item, bool /*animated*/) {
        setLeftBarButtonItem(std::move(item));
    }
    std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item, bool /*animated*/) {
        setRightBarButtonItem(std::move(item));
    }
    std::shared_ptr<View> titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<View> view);
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool hides);

    void setOwner(std::weak_ptr<View> bar);

private:
    void changed();

    std::string title_;
    std::shared_ptr<BarButtonItem> left_;
    std::shared_ptr<BarButtonItem> right_;
    std::shared_ptr<View> titleView_;
    bool hidesBackButton_ = false;
    std::weak_ptr<View> owner_;
};

}  // namespace ui
