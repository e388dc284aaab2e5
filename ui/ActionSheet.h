#pragma once

// A modal choice sheet, as the platform's action sheet: an optional title and buttons
// (destructive first, then the others, cancel last), shown at the bottom of the window of
// the view it is shown in. Main thread only.

#include "ui/AlertView.h"

namespace ui {

class ActionSheet;

enum class ActionSheetStyle { Automatic = -1, Default = 0, BlackTranslucent = 1, BlackOpaque = 2 };

class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(ActionSheet& /*actionSheet*/,
                                                 long /*buttonIndex*/) {}
    virtual void actionSheetWillDismissWithButtonIndex(ActionSheet& /*actionSheet*/,
                                                       long /*buttonIndex*/) {}
    virtual void actionSheetDidDismissWithButtonIndex(ActionSheet& /*actionSheet*/,
                                                      long /*buttonIndex*/) {}
};

class ActionSheet : public ButtonPanel {
public:
    static std::shared_ptr<ActionSheet> create(std::string title,
                                               std::weak_ptr<ActionSheetDelegate> delegate,
                                               std::optional<std::string> cancelButtonTitle,
                                               std::optional<std::string> destructiveButtonTitle,
                                               std::vector<std::string> otherButtonTitles);

    const std::string& title() const { return title_; }
    std::weak_ptr<ActionSheetDelegate> delegate() const { return delegate_; }
    long cancelButtonIndex() const { return cancelIndex_; }
    long destructiveButtonIndex() const { return destructiveIndex_; }
    long firstOtherButtonIndex() const { return firstOther_; }
    ActionSheetStyle actionSheetStyle() const { return style_; }
    void setActionSheetStyle(ActionSheetStyle s) { style_ = s; }

    void showInView(View* view);
    void showFromRect(const Rect& rect, View* view, bool animated);

protected:
    void clicked(long index) override;
    void willDismiss(long index) override;
    void didDismiss(long index) override;
    bool atBottom() const override { return true; }

private:
    std::weak_ptr<ActionSheetDelegate> delegate_;
    long cancelIndex_ = -1;
    long destructiveIndex_ = -1;
    long firstOther_ = -1;
    ActionSheetStyle style_ = ActionSheetStyle::Default;
};

}  // namespace ui
