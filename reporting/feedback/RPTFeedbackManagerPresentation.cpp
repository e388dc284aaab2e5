// RPTFeedbackManager's presentation: the feedback screens, the alert announcing new answers,
// and the triggers (a three-finger tap, a system screenshot) that open the compose screen.

#include "platform/DispatchQueue.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTImageHelpers.h"
#include "reporting/base/RPTLog.h"
#include "reporting/feedback/RPTFeedbackComposeViewController.h"
#include "reporting/feedback/RPTFeedbackListViewController.h"
#include "reporting/feedback/RPTFeedbackManager.h"
#include "ui/Application.h"
#include "ui/PhotoLibrary.h"
#include "ui/TapGestureRecognizer.h"
#include "ui/Window.h"

// ---- New answers ------------------------------------------------------------------------

void RPTFeedbackManager::announceNewMessage() {
    // Shows the feedback screens, announces new answers and installs the triggers that open the
    // compose screen. `announceNewMessage` tells the delegate and may show an alert whose second
    // button leads to the list screen through `alertViewDidDismissWithButtonIndex`.
    // `setFeedbackObservationMode` keeps at most one trigger: a three-finger tap recognizer on the
    // key window or an observer of system screenshots. The show methods refuse while a screen of
    // the same kind is current, as tracked by the weak `currentList_` and `currentCompose_`.
    auto last = lastMessageHavingID();
    // If the newest message with an ID carries the user's own email, it is taken as the user's
    // message and nothing is announced. If either email is missing, the announcement goes ahead.
    if (last && userEmail_ && last->email() && *userEmail_ == *last->email()) return;
    if (auto d = delegate_.lock()) d->feedbackManagerDidReceiveNewFeedback(*this);
    // The delegate is told even when the alert is suppressed by the setting or by a feedback
    // screen being open.
    if (!showAlertOnIncomingMessages_ || currentList_.lock() || currentCompose_.lock()) return;
    auto alert = ui::AlertView::create(
        RPTReporterLocalizedString("ReporterFeedbackNewMessageTitle"),
        RPTReporterLocalizedString("ReporterFeedbackNewMessageText"), weak_from_this(),
        RPTReporterLocalizedString("ReporterFeedbackIgnore"),
        {RPTReporterLocalizedString("ReporterFeedbackShow")});
    alert->setTag(0);
    // Held weakly, so `incomingMessageAlert()` returns null once nothing else keeps the alert.
    alert_ = alert;
    alert->show();
}

void RPTFeedbackManager::alertViewDidDismissWithButtonIndex(ui::AlertView& alertView,
                                                            long buttonIndex) {
    // The cancel ("Ignore") index does nothing; only the first other button opens the list.
    if (buttonIndex == alertView.firstOtherButtonIndex()) showFeedbackListView();
}

// ---- Triggers ---------------------------------------------------------------------------

void RPTFeedbackManager::setFeedbackObservationMode(RPTFeedbackObservationMode mode) {
    // Setting the current mode again returns early and keeps the installed trigger.
    if (mode == feedbackObservationMode_) return;
    feedbackObservationMode_ = mode;
    auto removeRecognizer = [this] {
        if (!tapRecognizer_) return;
        if (auto view = tapRecognizer_->view()) view->removeGestureRecognizer(tapRecognizer_.get());
        tapRecognizer_.reset();
    };
    if (mode == RPTFeedbackObservationModeThreeFingerTap) {
        // An existing recognizer is reused, not doubled.
        if (!tapRecognizer_) {
            std::weak_ptr<RPTFeedbackManager> weak = weak_from_this();
            tapRecognizer_ = std::make_shared<ui::TapGestureRecognizer>(
                [weak](ui::GestureRecognizer& recognizer) {
                    // A weak capture, because the manager owns the recognizer and a strong one
                    // would keep both alive.
                    if (auto self = weak.lock()) self->screenshotTripleTap(recognizer);
                });
            tapRecognizer_->setNumberOfTouchesRequired(3);
            tapRecognizer_->setDelegate(weak_from_this());
            auto recognizer = tapRecognizer_;
            // Attached on a later main-queue turn to whatever window is key then. With no key
            // window the recognizer exists but is never attached.
            pf::DispatchQueue::main()->async([recognizer] {
                if (auto* window = ui::Application::sharedApplication().keyWindow()) {
                    window->addGestureRecognizer(recognizer);
                }
            });
        }
        // Switching to the tap trigger drops the screenshot observer.
        if (screenshotNotificationEnabled_) {
            screenshotObserver_.reset();
            screenshotNotificationEnabled_ = false;
        }
    } else if (mode == RPTFeedbackObservationModeOnScreenshot) {
        std::weak_ptr<RPTFeedbackManager> weak = weak_from_this();
        // Replaces any previous observer token, so repeated calls leave one observer.
        screenshotObserver_ = pf::NotificationCenter::defaultCenter().addObserver(
            kRPTApplicationUserDidTakeScreenshotNotification, nullptr,
            [weak](const pf::Notification&) {
                // No queue is given to the observer, so the work hops to the main queue.
                pf::DispatchQueue::main()->async([weak] {
                    if (auto self = weak.lock())
                        self->extractLastPictureFromLibraryAndLaunchFeedback();
                });
            });
        screenshotNotificationEnabled_ = true;
        // Switching to screenshots removes the tap recognizer.
        removeRecognizer();
    } else {
        // Off means off: neither trigger stays installed.
        removeRecognizer();
        screenshotObserver_.reset();
        screenshotNotificationEnabled_ = false;
    }
}

void RPTFeedbackManager::screenshotTripleTap(ui::GestureRecognizer& recognizer) {
    // Only a finished gesture opens the screen; every other state is ignored.
    if (recognizer.state() == ui::GestureRecognizerState::Ended) {
        showFeedbackComposeViewWithGeneratedScreenshot();
    }
}

void RPTFeedbackManager::extractLastPictureFromLibraryAndLaunchFeedback() {
    // With no photo in the library, nothing is shown.
    if (auto image = ui::PhotoLibrary::newestPhoto()) {
        showFeedbackComposeViewWithPreparedItems({std::any(ui::ImagePtr(image))});
    }
}

// ---- Screens ------------------------------------------------------------------------------

std::shared_ptr<RPTFeedbackListViewController> RPTFeedbackManager::feedbackListViewController(
    bool modal) {
    // Both looks use the grouped table from iOS 7 on; before it the plain one.
    return std::make_shared<RPTFeedbackListViewController>(
        isPreiOS7Environment() ? ui::TableViewStyle::Plain : ui::TableViewStyle::Grouped, modal,
        shared_from_this());
}

void RPTFeedbackManager::showFeedbackListView() {
    // A list screen already current makes this a no-op.
    if (currentList_.lock()) {
        RPT_INFO("update view already visible, aborting");
        return;
    }
    // Screens opened here are always modal.
    showView(feedbackListViewController(true));
}

std::shared_ptr<RPTFeedbackComposeViewController>
RPTFeedbackManager::feedbackComposeViewController() {
    auto compose = std::make_shared<RPTFeedbackComposeViewController>(shared_from_this());
    // The compose screen gets the manager's delegate, so the host's finish hooks apply to it.
    compose->setDelegate(delegate_);
    return compose;
}

void RPTFeedbackManager::showFeedbackComposeView() { showFeedbackComposeViewWithPreparedItems({}); }

void RPTFeedbackManager::showFeedbackComposeViewWithPreparedItems(
    const std::vector<std::any>& items) {
    // While a compose screen is current, the prepared items are dropped.
    if (currentCompose_.lock()) {
        RPT_INFO("update view already visible, aborting");
        return;
    }
    auto compose = feedbackComposeViewController();
    compose->prepareWithItems(items);
    showView(compose);
}

void RPTFeedbackManager::showFeedbackComposeViewWithGeneratedScreenshot() {
    std::vector<std::any> items;
    // A null screenshot opens the compose screen with no items.
    if (auto image = screenshot()) items.emplace_back(image);
    showFeedbackComposeViewWithPreparedItems(items);
}

ui::ImagePtr RPTFeedbackManager::screenshot() const { return rpt_screenshot(); }

std::string rpt_localizedStringWithValue(const std::string& key, const std::string& value) {
    std::string text = RPTReporterLocalizedString(key);
    // Only the first "%@" is replaced, and the value is inserted as is. For example, a text "Sent
    // by %@" with value "X" becomes "Sent by X", and a text without "%@" comes back unchanged.
    const std::size_t at = text.find("%@");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}
