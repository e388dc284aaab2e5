/*
 * Declares the compose screen as one view controller that also serves as delegate for the user
 * data form, the image picker, the action sheet, the annotation editor and its own text view, so
 * each of those screens reports back through one of the overrides below. The screen holds the
 * manager and the outer delegate only weakly and must lock them before each use. The collected
 * text and the two attachment lists stay on the screen, and the const getters expose them along
 * with the views built to show them.
 */
#pragma once

// The screen on which the user writes one feedback message with optional images and other
// attachments and sends it through the feedback module. Offers the user data form first when
// the module asks for data still missing, and the annotation editor for an attached image.
// Main thread.

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "reporting/annotation/RPTImageAnnotationViewController.h"
#include "reporting/feedback/RPTFeedbackManager.h"
#include "reporting/feedback/RPTFeedbackUserDataViewController.h"
#include "ui/ActionSheet.h"
#include "ui/Button.h"
#include "ui/ImagePickerController.h"
#include "ui/ScrollView.h"
#include "ui/TextView.h"
#include "ui/ViewController.h"

class RPTFeedbackComposeViewController : public ui::ViewController,
                                         public RPTFeedbackUserDataDelegate,
                                         public ui::ImagePickerControllerDelegate,
                                         public ui::ActionSheetDelegate,
                                         public RPTImageAnnotationDelegate,
                                         public ui::TextViewDelegate {
public:
    // The largest long, used as the selected attachment index while nothing is chosen, so it can
    // never equal a real position in a list.
    static constexpr long kNoSelection = std::numeric_limits<long>::max();

    // The manager is the entry object's feedback module unless given.
    explicit RPTFeedbackComposeViewController(
        std::shared_ptr<RPTFeedbackManager> manager = nullptr);

    // Weak: the screen never keeps its delegate alive, so a caller must lock the returned pointer
    // and may find it empty.
    std::weak_ptr<RPTFeedbackComposeViewControllerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<RPTFeedbackComposeViewControllerDelegate> d) {
        delegate_ = std::move(d);
    }

    // Takes prepared items: strings and pf::URL join the text, ui::ImagePtr and pf::Data and
    // RPTReporterAttachment become attachments; other items are skipped.
    void prepareWithItems(const std::vector<std::any>& items);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int) override { return true; }

    void keyboardWasShown(const pf::Notification& notification);
    void keyboardWillBeHidden(const pf::Notification& notification);
    void refreshAttachmentScrollview();
    void updateBarButtonState();
    void setUserDataAction();
    void dismissAction();
    void sendAction();
    void dismissWithResult(RPTFeedbackComposeResult result);
    void addPhotoAction();
    void imageButtonAction(const ui::Button& button);

    void imagePickerControllerDidFinishPickingMediaWithInfo(
        ui::ImagePickerController& picker, const ui::ImagePickerMediaInfo& info) override;
    void imagePickerControllerDidCancel(ui::ImagePickerController& picker) override;
    void actionSheetDidDismissWithButtonIndex(ui::ActionSheet& sheet, long buttonIndex) override;
    void annotationControllerDidCancel(RPTImageAnnotationViewController& controller) override;
    void annotationControllerDidFinishWithImage(RPTImageAnnotationViewController& controller,
                                                ui::ImagePtr image) override;
    void userDataUpdateFinished() override;
    void userDataUpdateCancelled() override;
    void textViewDidChange(ui::TextView& textView) override;

    const std::shared_ptr<ui::TextView>& textView() const { return textView_; }
    const std::shared_ptr<ui::View>& contentViewContainer() const { return contentViewContainer_; }
    const std::shared_ptr<ui::ScrollView>& attachmentScrollView() const {
        return attachmentScrollView_;
    }
    const std::vector<std::shared_ptr<ui::Button>>& attachmentScrollViewImageViews() const {
        return attachmentScrollViewImageViews_;
    }
    const std::optional<std::string>& text() const { return text_; }
    const RPTFeedbackMessage::Attachments& attachments() const { return attachments_; }
    const RPTFeedbackMessage::Attachments& imageAttachments() const { return imageAttachments_; }
    const std::shared_ptr<ui::View>& textAccessoryView() const { return textAccessoryView_; }
    long selectedAttachmentIndex() const { return selectedAttachmentIndex_; }
    // Reads the navigation item's right slot on every call, so it returns whatever button sits
    // there, and nothing until that slot is filled.
    std::shared_ptr<ui::BarButtonItem> sendButton() {
        return navigationItem().rightBarButtonItem();
    }

private:
    // Used wherever the screen hands itself to another object as a shared owner or delegate.
    std::shared_ptr<RPTFeedbackComposeViewController> self();
    void appendText(const std::string& more);
    std::shared_ptr<RPTFeedbackMessageAttachment> addImageAttachment(
        const ui::ImagePtr& image, std::optional<std::string> name);

    int statusBarStyle_ = 0;
    bool blockUserDataScreen_ = false;
    bool actionSheetVisible_ = false;
    std::weak_ptr<RPTFeedbackComposeViewControllerDelegate> delegate_;
    // Weak even though the constructor takes a shared_ptr, so someone else must keep the manager
    // alive for as long as this screen uses it.
    std::weak_ptr<RPTFeedbackManager> manager_;
    std::shared_ptr<ui::TextView> textView_;
    std::shared_ptr<ui::View> contentViewContainer_;
    std::shared_ptr<ui::ScrollView> attachmentScrollView_;
    std::vector<std::shared_ptr<ui::Button>> attachmentScrollViewImageViews_;
    // Unset and empty text are two different states here; getters pass the optional on unchanged.
    std::optional<std::string> text_;
    RPTFeedbackMessage::Attachments attachments_;
    RPTFeedbackMessage::Attachments imageAttachments_;
    std::shared_ptr<ui::View> textAccessoryView_;
    long selectedAttachmentIndex_ = kNoSelection;
    // Tokens from the notification center for the observers this screen registers, kept for the
    // screen's lifetime.
    std::vector<pf::NotificationCenter::ObserverToken> keyboardObservers_;
    std::shared_ptr<ui::ViewController> userDataController_;  // the navigation around the form
};
