#pragma once

// Base of the SDK's table screens, shown pushed on a navigation stack or presented modally:
// the modal form's Done button and how the screen goes away, the status bar style while it
// shows, and the orientations it allows. Shared; main thread only.

#include <memory>

#include "ui/Color.h"
#include "ui/TableViewController.h"

class RPTReporterBaseViewController : public ui::TableViewController {
public:
    // A pushed screen (no Done button).
    explicit RPTReporterBaseViewController(ui::TableViewStyle style = ui::TableViewStyle::Plain);
    // A modal screen gets a Done button on the left that calls onDismissModal.
    RPTReporterBaseViewController(ui::TableViewStyle style, bool modal);
    // initWithModalStyle: the plain table style.
    static std::shared_ptr<RPTReporterBaseViewController> initWithModalStyle(bool modal);

    // The SDK's dark bar tint: 25/255 grey.
    static ui::Color darkBarTintColor();

    bool isModal() const { return modal_; }
    bool modalAnimated() const { return modalAnimated_; }
    void setModalAnimated(bool animated) { modalAnimated_ = animated; }

    // Removes the screen: a modal one is dismissed by its presenter (animated) or, without
    // one or with modalAnimated off, its navigation controller's view leaves the tree; a
    // pushed one is popped. The saved status bar style comes back either way.
    void onDismissModal();

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // Every orientation on a tablet; on a phone all but portrait upside down (2).
    bool shouldAutorotateToInterfaceOrientation(int orientation) override;

private:
    bool barTintIsDark();

    bool modal_ = false;
    int statusBarStyle_ = 0;
    bool modalAnimated_ = true;
    // The Done item's action holds it weakly: a screen gone meanwhile does nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
