/*
 * Builds action sheets and passes the panel's click and dismissal events on to the sheet's
 * delegate. Shared panel code shows the buttons and presses them, then calls the overridden
 * clicked, willDismiss and didDismiss in that order. The delegate is held weakly, so once it is
 * gone the events are dropped.
 */
#include "ui/ActionSheet.h"

namespace ui {

std::shared_ptr<ActionSheet> ActionSheet::create(std::string title,
                                                 std::weak_ptr<ActionSheetDelegate> delegate,
                                                 std::optional<std::string> cancelButtonTitle,
                                                 std::optional<std::string> destructiveButtonTitle,
                                                 std::vector<std::string> otherButtonTitles) {
    auto sheet = std::make_shared<ActionSheet>();
    sheet->title_ = std::move(title);
    sheet->delegate_ = std::move(delegate);
    // Button indices follow the order of the pushes: with a destructive "Delete", others "A" and
    // "B" and a cancel "Cancel", destructive is 0, the first other is 1 and cancel is 3; a missing
    // kind keeps -1.
    if (destructiveButtonTitle) {
        sheet->destructiveIndex_ = 0;
        sheet->titles_.push_back(*destructiveButtonTitle);
    }
    if (!otherButtonTitles.empty()) sheet->firstOther_ = sheet->numberOfButtons();
    for (auto& t : otherButtonTitles) sheet->titles_.push_back(std::move(t));
    if (cancelButtonTitle) {
        sheet->cancelIndex_ = sheet->numberOfButtons();
        sheet->titles_.push_back(*cancelButtonTitle);
    }
    return sheet;
}

// Both ways of showing only put the panel over the view's window; the rect and the animated flag
// are ignored.
void ActionSheet::showInView(View* view) { showOver(view); }

void ActionSheet::showFromRect(const Rect&, View* view, bool) { showOver(view); }

void ActionSheet::clicked(long index) {
    if (auto d = delegate_.lock()) d->actionSheetClickedButtonAtIndex(*this, index);
}
void ActionSheet::willDismiss(long index) {
    if (auto d = delegate_.lock()) d->actionSheetWillDismissWithButtonIndex(*this, index);
}
void ActionSheet::didDismiss(long index) {
    if (auto d = delegate_.lock()) d->actionSheetDidDismissWithButtonIndex(*this, index);
}

}  // namespace ui
