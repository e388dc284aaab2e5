/*
 * Declares one view controller that serves as its own table's data source and delegate. It is also
 * the delegate of the user-data screen, the compose screen, attributed labels, alerts, action
 * sheets and list cells, and the data source of a preview controller, so callbacks from all of
 * them return to this one object. The feedback manager is held only through a weak reference, so
 * something else must keep it alive. The table positions of the delete and user buttons are kept
 * as fields, and the preview items are cached between preview callbacks.
 */
#pragma once

// The feedback thread screen: a button to write feedback (or a response), the messages as
// cells, a button for the user's name or e-mail, one that deletes all messages, and the time of
// the last sync. Swipe deletes a message; links in messages open a menu (Open, Copy);
// attachments open the preview, downloading what is not here yet. Main thread.

#include <memory>
#include <optional>
#include <vector>

#include "platform/DateFormatter.h"
#include "platform/NotificationCenter.h"
#include "reporting/base/RPTReporterBaseViewController.h"
#include "reporting/feedback/RPTFeedbackComposeViewController.h"
#include "reporting/feedback/RPTFeedbackListViewCell.h"
#include "reporting/feedback/RPTFeedbackManager.h"
#include "reporting/feedback/RPTFeedbackUserDataViewController.h"
#include "reporting/text/RPTAttributedLabel.h"
#include "ui/ActionSheet.h"
#include "ui/AlertView.h"
#include "ui/PreviewController.h"

class RPTFeedbackListViewController : public RPTReporterBaseViewController,
                                      public RPTFeedbackUserDataDelegate,
                                      public RPTFeedbackComposeViewControllerDelegate,
                                      public RPTAttributedLabelDelegate,
                                      public ui::AlertViewDelegate,
                                      public ui::ActionSheetDelegate,
                                      public RPTFeedbackListViewCellDelegate,
                                      public ui::PreviewControllerDataSource {
public:
    // The manager is the entry object's feedback module unless given.
    RPTFeedbackListViewController(ui::TableViewStyle style, bool modal,
                                  std::shared_ptr<RPTFeedbackManager> manager = nullptr);
    ~RPTFeedbackListViewController() override;

    // Locks the weak reference on each call, so callers get null once the manager has been
    // destroyed and must check the result before using it.
    std::shared_ptr<RPTFeedbackManager> manager() const { return manager_.lock(); }
    bool userDataComposeFlow() const { return userDataComposeFlow_; }
    // Starts at -1, which matches no real table section until a real index is stored.
    long deleteButtonSection() const { return deleteButtonSection_; }
    // Starts at -1 like deleteButtonSection, so comparing a section against it fails until a real
    // index is stored.
    long userButtonSection() const { return userButtonSection_; }
    // Returned by reference, so it reflects later refreshes. An empty optional (nothing cached)
    // differs from a cached list that holds no attachments.
    const std::optional<RPTFeedbackMessage::Attachments>& cachedPreviewItems() const {
        return cachedPreviewItems_;
    }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // Every orientation is accepted, since this returns true unconditionally.
    bool shouldAutorotateToInterfaceOrientation(int) override { return true; }
    void willRotateToInterfaceOrientation(int orientation, double duration) override;

    void reloadList();
    void updateList();
    void startLoadingIndicator();
    void stopLoadingIndicator();
    // Always false here, so callers that branch on it always take the path without the newer
    // refresh control.
    bool isRefreshingWithNewControl() const { return false; }
    void newFeedbackAction();
    void setUserDataAction();
    void showDelayedUserDataViewController();
    void deleteAllMessagesAction();
    void deleteAllMessages();
    ui::View* viewForShowingActionSheetOnPhone();
    void refreshPreviewItems();
    // The user data button's title.
    std::string userDataButtonTitle();
    // The last-sync line.
    std::string lastUpdatedText();

    long numberOfSectionsInTableView(ui::TableView& tableView) override;
    long tableViewNumberOfRowsInSection(ui::TableView& tableView, long section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    // The return type is optional, so this method can give no value at all instead of a number.
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView&,
                                                           const ui::IndexPath&) override;
    std::optional<double> tableViewHeightForHeaderInSection(ui::TableView&, long section) override;
    std::shared_ptr<ui::View> tableViewViewForHeaderInSection(ui::TableView&,
                                                              long section) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) override;
    ui::TableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(
        ui::TableView&, const ui::IndexPath&) override;
    void tableViewCommitEditingStyleForRowAtIndexPath(ui::TableView& tableView,
                                                      ui::TableViewCellEditingStyle style,
                                                      const ui::IndexPath& indexPath) override;

    void userDataUpdateFinished() override;
    void userDataUpdateCancelled() override;
    bool feedbackComposeViewControllerDidFinishWithResult(
        RPTFeedbackComposeViewController& controller, RPTFeedbackComposeResult result) override;
    bool attributedLabelDidSelectLinkWithURL(RPTAttributedLabel& label,
                                             const std::string& url) override;
    void alertViewDidDismissWithButtonIndex(ui::AlertView& alertView, long buttonIndex) override;
    void actionSheetDidDismissWithButtonIndex(ui::ActionSheet& sheet, long buttonIndex) override;
    void listCellDidSelectAttachment(
        RPTFeedbackListViewCell& cell,
        std::shared_ptr<RPTFeedbackMessageAttachment> attachment) override;
    long numberOfPreviewItemsInPreviewController(ui::PreviewController& controller) override;
    std::optional<ui::PreviewItem> previewControllerPreviewItemAtIndex(
        ui::PreviewController& controller, long index) override;

private:
    std::shared_ptr<RPTFeedbackListViewController> self();
    void handleLinkMenu(const std::string& title, bool open, bool copy);
    // A delete confirmation (tag 0) or link menu (tag 1) went away with that button.
    void menuDismissed(long tag, const std::string& title, long button, long cancel, long confirm,
                       long firstOther);
    void downloadAttachment(const std::shared_ptr<RPTFeedbackMessageAttachment>& attachment);

    // Both section fields share the -1 start, so a section lookup made before layout matches
    // neither button.
    long deleteButtonSection_ = -1;
    long userButtonSection_ = -1;
    bool userDataComposeFlow_ = false;
    bool userDataModal_ = false;
    // Weak so the controller does not extend the manager's lifetime; manager() is the accessor
    // that locks it.
    std::weak_ptr<RPTFeedbackManager> manager_;
    pf::DateFormatter lastUpdateDateFormatter_;
    // Kept as an optional rather than a plain list so that "not yet built" stays distinct from
    // "built and empty".
    std::optional<RPTFeedbackMessage::Attachments> cachedPreviewItems_;
    // Weak, so this controller does not keep the preview screen alive; it must be locked and
    // checked before each use.
    std::weak_ptr<ui::PreviewController> previewController_;
    // Holds the tokens from NotificationCenter registrations, so they live only as long as this
    // controller's vector does.
    std::vector<pf::NotificationCenter::ObserverToken> observers_;
    // Shared handle to a task scheduled on the platform clock. It is null while no task is stored.
    std::shared_ptr<pf::Clock::Scheduled> delayedUserData_;
};
