/*
 * Implements the share-sheet activity. canPerformWithActivityItems answers yes when any item is
 * accepted, unless the entry's feedback manager is disabled. prepareWithActivityItems copies the
 * accepted items. activityViewController builds, once, a form-sheet navigation controller around a
 * compose screen filled with those items, with this activity as the compose screen's delegate. The
 * compose screen's result comes back through activityDidFinish, which dismisses that controller
 * and then calls the host's handler.
 */
#include "reporting/feedback/RPTFeedbackActivity.h"

#include "platform/URL.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTImageHelpers.h"
#include "reporting/base/RPTLog.h"
#include "reporting/base/RPTReporterAttachment.h"
#include "reporting/base/RPTReporterEntry.h"
#include "reporting/feedback/RPTFeedbackComposeViewController.h"
#include "ui/NavigationController.h"

bool RPTFeedbackActivity::isAcceptedItem(const std::any& item) {
    // Pointer-form std::any_cast returns null instead of throwing, so each test is an exact-type
    // check; a convertible type such as const char* is not accepted.
    return std::any_cast<std::string>(&item) || std::any_cast<ui::ImagePtr>(&item) ||
           std::any_cast<std::shared_ptr<ui::Image>>(&item) || std::any_cast<pf::Data>(&item) ||
           std::any_cast<std::shared_ptr<RPTReporterAttachment>>(&item) ||
           std::any_cast<pf::URL>(&item);
}

std::string RPTFeedbackActivity::activityTitle() const {
    if (customActivityTitle_) return *customActivityTitle_;
    return rpt_localizedStringWithValue(
        "ReporterFeedbackActivityButtonTitle",
        rpt_appName(RPTReporterLocalizedString("ReporterFeedbackActivityAppPlaceholder")));
}

ui::ImagePtr RPTFeedbackActivity::activityImage() const {
    if (customActivityImage_) return customActivityImage_;
    return rpt_imageNamed("feedbackActiviy.png", "ReporterSDKResources.bundle");
}

bool RPTFeedbackActivity::canPerformWithActivityItems(const std::vector<std::any>& items) const {
    // A disabled manager hides the activity whatever the items are; with no shared entry the
    // decision rests on the items alone.
    if (auto entry = RPTReporterEntry::shared(); entry && entry->isFeedbackManagerDisabled()) {
        return false;
    }
    for (const auto& item : items) {
        if (isAcceptedItem(item)) return true;
    }
    return false;
}

void RPTFeedbackActivity::prepareWithActivityItems(const std::vector<std::any>& items) {
    for (const auto& item : items) {
        if (isAcceptedItem(item)) {
            // Items accumulate: a second prepare call appends to the items already held instead of
            // replacing them.
            items_.push_back(item);
        } else {
            RPT_DEBUG("", "Unknown item type %@", item.type().name());
        }
    }
}

std::shared_ptr<ui::ViewController> RPTFeedbackActivity::activityViewController() {
    if (activityViewController_) return activityViewController_;
    auto manager = RPTFeedbackManager::entryFeedbackManager();
    // Nothing is cached on this path, so a later call tries again once a manager exists.
    if (!manager) return nullptr;
    auto compose = manager->feedbackComposeViewController();
    // weak_from_this is empty unless a shared_ptr owns this activity; in that case the compose
    // screen has no delegate to report to.
    compose->setDelegate(weak_from_this());
    compose->prepareWithItems(items_);
    auto navigation = manager->customNavigationControllerWithRootViewController(
        compose, ui::ModalPresentationStyle::FormSheet);
    navigation->setModalTransitionStyle(ui::ModalTransitionStyle::CrossDissolve);
    activityViewController_ = navigation;
    return activityViewController_;
}

void RPTFeedbackActivity::activityDidFinish(bool completed) {
    // As the platform's activities: the activity's screen goes, then the sheet hears of it.
    if (activityViewController_)
        activityViewController_->dismissViewControllerAnimated(true, nullptr);
    if (didFinish_) didFinish_(completed);
}

bool RPTFeedbackActivity::feedbackComposeViewControllerDidFinishWithResult(
    RPTFeedbackComposeViewController&, RPTFeedbackComposeResult result) {
    activityDidFinish(result == RPTFeedbackComposeResultSubmitted);
    // Returning true tells the compose screen the result was handled, so it skips its own
    // dismissal and activityDidFinish does the dismissing.
    return true;
}
