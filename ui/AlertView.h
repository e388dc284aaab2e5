#pragma once

// A modal alert, as the platform's alert view: a title, a message and buttons (cancel at
// index 0 when given, then the others in order). Shown over the key window, it takes every
// touch until a button dismisses it; the delegate hears of the click and the dismissal.
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/View.h"

namespace ui {

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView& /*alertView*/, long /*buttonIndex*/) {}
    virtual void alertViewWillDismissWithButtonIndex(AlertView& /*alertView*/,
                                                     long /*buttonIndex*/) {}
    virtual void alertViewDidDismissWithButtonIndex(AlertView& /*alertView*/,
                                                    long /*buttonIndex*/) {}
};

// A panel of labels and a column of buttons over a dimmed window; the base of alerts and
// action sheets.
class ButtonPanel : public View {
public:
    ButtonPanel();

    long numberOfButtons() const { return static_cast<long>(titles_.size()); }
    std::string buttonTitleAtIndex(long index) const;
    // Returns the index of the button with the title, or none.
    std::optional<long> indexOfButtonWithTitle(const std::string& title) const;
    bool isVisible() const { return visible_; }
    // Presses the button: the click, then the dismissal.
    void pressButtonAtIndex(long index);
    void dismissWithClickedButtonIndex(long index, bool animated);

    // The visible panels, oldest first.
    static std::vector<std::shared_ptr<ButtonPanel>> visiblePanels();

    std::string dumpAttributes() const override;
    void layoutSubviews() override;

protected:
    void showOver(View* anchor);
    virtual void clicked(long index) = 0;
    virtual void willDismiss(long index) = 0;
    virtual void didDismiss(long index) = 0;
    virtual bool atBottom() const = 0;

    std::string title_;
    std::string message_;
    std::vector<std::string> titles_;  // by button index

private:
    std::shared_ptr<View> box_;
    std::vector<std::shared_ptr<Button>> buttons_;
    bool visible_ = false;
};

class AlertView : public ButtonPanel {
public:
    static std::shared_ptr<AlertView> create(std::string title, std::string message,
                                             std::weak_ptr<AlertViewDelegate> delegate,
                                             std::optional<std::string> cancelButtonTitle,
                                             std::vector<std::string> otherButtonTitles);

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    std::weak_ptr<AlertViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<AlertViewDelegate> d) { delegate_ = std::move(d); }
    long addButtonWithTitle(std::string title);
    long cancelButtonIndex() const { return cancelIndex_; }
    long firstOtherButtonIndex() const;

    void show();

protected:
    void clicked(long index) override;
    void willDismiss(long index) override;
    void didDismiss(long index) override;
    bool atBottom() const override { return false; }

private:
    std::weak_ptr<AlertViewDelegate> delegate_;
    long cancelIndex_ = -1;
};

}  // namespace ui
