/*
 * Drives the feedback compose screen. Prepared share items become the initial text and
 * attachments. The view holds a text view plus a right-hand strip of image thumbnails. Send or
 * Cancel hands the result to the delegate, and the screen falls back to dismissing itself. Bar
 * buttons, controls, keyboard observers and deferred main-queue blocks capture weak pointers from
 * self(), so the controller must be owned by a shared_ptr, and a callback that arrives after it is
 * released does nothing. selectedAttachmentIndex_ links the thumbnail action sheet to the delete,
 * edit and annotation-result handlers. imageAttachments_ is a subset of attachments_, and
 * attachments_ is the list actually sent.
 */
#include "reporting/feedback/RPTFeedbackComposeViewController.h"

#include <algorithm>

#include "platform/Device.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/URL.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTLog.h"
#include "reporting/base/RPTReporterAttachment.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"
#include "ui/Screen.h"
#include "ui/Window.h"

namespace {

bool isPad() { return pf::Device::profile().userInterfaceIdiom == pf::UserInterfaceIdiom::Pad; }

}  // namespace

RPTFeedbackComposeViewController::RPTFeedbackComposeViewController(
    std::shared_ptr<RPTFeedbackManager> manager)
    : manager_(manager ? manager : RPTFeedbackManager::entryFeedbackManager()) {}

std::shared_ptr<RPTFeedbackComposeViewController> RPTFeedbackComposeViewController::self() {
    // shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the controller, so self()
    // cannot be used from the constructor.
    return std::static_pointer_cast<RPTFeedbackComposeViewController>(shared_from_this());
}

// ---- Prepared items -----------------------------------------------------------------------

void RPTFeedbackComposeViewController::appendText(const std::string& more) {
    const std::string current = text_.value_or("");
    // Pieces are joined with a single space: "a" then "b" gives "a b", and the first piece gets no
    // leading space.
    text_ = pf::format("%@%@", current.empty() ? "" : current + " ", more);
}

std::shared_ptr<RPTFeedbackMessageAttachment> RPTFeedbackComposeViewController::addImageAttachment(
    const ui::ImagePtr& image, std::optional<std::string> name) {
    // Images are stored as JPEG at quality 0.7; if encoding fails nothing is added and the caller
    // gets null.
    auto jpeg = ui::ImageJPEGRepresentation(image, 0.7);
    if (!jpeg) return nullptr;
    auto attachment = RPTFeedbackMessageAttachment::attachmentWithData(*jpeg, "image/jpeg");
    attachment->setOriginalFilename(std::move(name));
    attachments_.push_back(attachment);
    // Image attachments go into both lists: attachments_ for sending, imageAttachments_ for the
    // thumbnail strip and editing.
    imageAttachments_.push_back(attachment);
    return attachment;
}

void RPTFeedbackComposeViewController::prepareWithItems(const std::vector<std::any>& items) {
    for (const auto& item : items) {
        // The attachment count before each item numbers generated names. An image after one data
        // item becomes Image_1.jpg. Text and URL items do not advance the number, and null images
        // are skipped.
        const long before = static_cast<long>(attachments_.size());
        if (const auto* text = std::any_cast<std::string>(&item)) {
            appendText(*text);
        } else if (const auto* url = std::any_cast<pf::URL>(&item)) {
            appendText(url->absoluteString());
        } else if (const auto* image = std::any_cast<ui::ImagePtr>(&item)) {
            if (*image) addImageAttachment(*image, pf::format("Image_%li.jpg", before));
        } else if (const auto* mutableImage = std::any_cast<std::shared_ptr<ui::Image>>(&item)) {
            if (*mutableImage)
                addImageAttachment(*mutableImage, pf::format("Image_%li.jpg", before));
        } else if (const auto* data = std::any_cast<pf::Data>(&item)) {
            auto attachment =
                RPTFeedbackMessageAttachment::attachmentWithData(*data, "application/octet-stream");
            attachment->setOriginalFilename(pf::format("Attachment_%li.data", before));
            attachments_.push_back(attachment);
        } else if (const auto* shared =
                       std::any_cast<std::shared_ptr<RPTReporterAttachment>>(&item)) {
            // A shared attachment without data is logged and skipped; one without a filename falls
            // back to Attachment_N.data.
            if (*shared && (*shared)->reporterAttachmentData()) {
                auto attachment = RPTFeedbackMessageAttachment::attachmentWithData(
                    *(*shared)->reporterAttachmentData(), (*shared)->contentType());
                attachment->setOriginalFilename(
                    (*shared)->filename().value_or(pf::format("Attachment_%li.data", before)));
                attachments_.push_back(attachment);
            } else {
                RPT_DEBUG("", "RPTReporterAttachment instance doesn't contain any data.");
            }
        } else {
            RPT_DEBUG("", "Unknown item type %@", item.type().name());
        }
    }
}

// ---- Life cycle ---------------------------------------------------------------------------

void RPTFeedbackComposeViewController::viewDidLoad() {
    // Builds the view tree once. The container fills the root and resizes with it, and the text
    // view fills the container. The thumbnail strip starts zero-sized, so
    // refreshAttachmentScrollview opens it once images exist.
    auto root = view();
    setTitle(RPTReporterLocalizedString("ReporterFeedbackComposeTitle"));
    root->setBackgroundColor(ui::Color::whiteColor());
    // Bar buttons and the add-image control capture only a weak pointer, so their handlers do
    // nothing once the controller is gone.
    std::weak_ptr<RPTFeedbackComposeViewController> weak = self();
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::createWithBarButtonSystemItem(
        ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem&) {
            if (auto s = weak.lock()) s->dismissAction();
        }));
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::createWithTitle(
        RPTReporterLocalizedString("ReporterFeedbackComposeSend"), ui::BarButtonItemStyle::Done,
        [weak](ui::BarButtonItem&) {
            if (auto s = weak.lock()) s->sendAction();
        }));

    contentViewContainer_ = std::make_shared<ui::View>(root->bounds());
    contentViewContainer_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                               ui::ViewAutoresizingFlexibleHeight);
    root->addSubview(contentViewContainer_);

    textView_ = std::make_shared<ui::TextView>(contentViewContainer_->bounds());
    textView_->setFont(ui::Font::systemFontOfSize(17));
    textView_->setBackgroundColor(ui::Color::whiteColor());
    textView_->setReturnKeyType(ui::ReturnKeyType::Default);
    textView_->setTextViewDelegate(self());
    textView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                   ui::ViewAutoresizingFlexibleHeight);
    contentViewContainer_->addSubview(textView_);

    // The 44-point bar above the keyboard holds one full-width add-image button;
    // updateBarButtonState drops it once three images are attached.
    textAccessoryView_ = std::make_shared<ui::View>(ui::Rect(0, 0, root->frame().width(), 44));
    textAccessoryView_->setBackgroundColor(ui::Color::colorWithRed(0.9, 0.9, 0.9, 1.0));
    auto addImage = ui::Button::buttonWithType(ui::ButtonType::Custom);
    addImage->setFrame(textAccessoryView_->bounds());
    addImage->setTitle(RPTReporterLocalizedString("ReporterFeedbackComposeAttachmentAddImage"),
                       ui::ControlStateNormal);
    addImage->setTitleColor(ui::Color::darkGrayColor(), ui::ControlStateNormal);
    addImage->addTarget(
        [weak](ui::Control&) {
            if (auto s = weak.lock()) s->addPhotoAction();
        },
        ui::ControlEventTouchUpInside);
    textAccessoryView_->addSubview(addImage);
    textView_->setInputAccessoryView(textAccessoryView_);

    attachmentScrollView_ = std::make_shared<ui::ScrollView>(ui::Rect());
    attachmentScrollView_->setScrollEnabled(true);
    attachmentScrollView_->setBounces(true);
    attachmentScrollView_->setAutoresizesSubviews(false);
    contentViewContainer_->addSubview(attachmentScrollView_);
}

void RPTFeedbackComposeViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    auto& center = pf::NotificationCenter::defaultCenter();
    std::weak_ptr<RPTFeedbackComposeViewController> weak = self();
    // Observers are added on each appearance and cleared in viewWillDisappear, so a show/hide
    // cycle does not stack them.
    keyboardObservers_.push_back(center.addObserver(ui::KeyboardDidShowNotification, nullptr,
                                                    [weak](const pf::Notification& n) {
                                                        if (auto s = weak.lock())
                                                            s->keyboardWasShown(n);
                                                    }));
    keyboardObservers_.push_back(center.addObserver(ui::KeyboardWillHideNotification, nullptr,
                                                    [weak](const pf::Notification& n) {
                                                        if (auto s = weak.lock())
                                                            s->keyboardWillBeHidden(n);
                                                    }));
    // While visible, this screen is the manager's current compose screen; viewWillDisappear clears
    // that.
    if (auto manager = manager_.lock()) manager->setCurrentFeedbackComposeViewController(self());
    auto& app = ui::Application::sharedApplication();
    // The app's status bar style is saved here and restored in viewWillDisappear. A navigation bar
    // with a non-default style selects style 1, otherwise 0.
    statusBarStyle_ = app.statusBarStyle();
    if (auto* navigation = navigationController()) {
        app.setStatusBarStyle(navigation->navigationBar()->barStyle() != ui::BarStyle::Default ? 1
                                                                                               : 0);
    }
    // Prepared text reaches the text view only here, so items prepared after viewDidLoad but
    // before appearance still show.
    if (text_) textView_->setText(*text_);
    refreshAttachmentScrollview();
    updateBarButtonState();
}

void RPTFeedbackComposeViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    auto manager = manager_.lock();
    // While user data still has to be asked (required data missing, or never asked), the user data
    // form opens instead of the keyboard. Once the user has cancelled that form,
    // blockUserDataScreen_ keeps it from reopening on later appearances.
    if (manager && manager->askManualUserDataAvailable() &&
        (manager->requireManualUserDataMissing() || !manager->didAskUserData())) {
        if (!blockUserDataScreen_) setUserDataAction();
        return;
    }
    std::weak_ptr<RPTFeedbackComposeViewController> weak = self();
    // Focusing the text view is deferred to a later main-queue turn instead of happening inside
    // viewDidAppear.
    pf::DispatchQueue::main()->async([weak] {
        if (auto s = weak.lock()) s->textView_->becomeFirstResponder();
    });
}

void RPTFeedbackComposeViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    keyboardObservers_.clear();
    if (auto manager = manager_.lock()) manager->setCurrentFeedbackComposeViewController({});
    ui::Application::sharedApplication().setStatusBarStyle(statusBarStyle_);
}

// ---- Keyboard -----------------------------------------------------------------------------

void RPTFeedbackComposeViewController::keyboardWasShown(const pf::Notification& notification) {
    // The keyboard's begin frame is parsed from a text value. A missing or non-text value leaves a
    // zero rect, so on a phone the content keeps the full view height.
    ui::Rect keyboard;
    if (notification.userInfo) {
        if (auto it = notification.userInfo->find(ui::KeyboardFrameBeginUserInfoKey);
            it != notification.userInfo->end() && it->second.string()) {
            keyboard = ui::rectFromString(*it->second.string());
        }
    }
    const double kw = keyboard.width(), kh = keyboard.height();
    const ui::Rect frame = view()->frame();
    const int orientation = ui::Application::sharedApplication().statusBarOrientation();
    // Any status bar orientation other than 1 or 2 counts as landscape. In landscape before iOS 8,
    // the keyboard's width is subtracted on a phone instead of its height.
    const bool landscape = orientation != 1 && orientation != 2;
    double h;
    if (!isPad()) {
        // Phone example: a 568-high view with a 216-high keyboard leaves a 352-high content area.
        h = frame.height() - (rpt_isPreiOS8Environment() && landscape ? kw : kh);
    } else {
        const ui::Rect screen = ui::Screen::mainScreen().bounds();
        auto* navigation = navigationController();
        const double n = navigation ? navigation->navigationBar()->frame().height() : 0;
        const double v = view()->bounds().height();
        if (!rpt_isPreiOS8Environment() || !landscape) {
            // On a pad the height starts from the screen, minus 20, the navigation bar and the
            // keyboard: 1024 - 20 - 44 - 264 gives 696.
            h = screen.height() - 20 - n - kh;
            // Before iOS 8, half of the height the view leaves free on the screen is also
            // subtracted.
            if (rpt_isPreiOS8Environment()) h -= (screen.height() - 20 - v) * 0.5;
        } else {
            const double w = screen.width();
            // In landscape before iOS 8, the offset is a fixed 30 when the width beside the
            // keyboard is smaller than the view height; otherwise it is half the width the view
            // leaves free.
            const double offset = w - 20 - kw < v ? 30 : (w - 20 - v) * 0.5;
            h = w - n - offset - kw;
        }
    }
    contentViewContainer_->setFrame(ui::Rect(0, 0, frame.width(), h));
    std::weak_ptr<RPTFeedbackComposeViewController> weak = self();
    // The strip is refreshed on a later main-queue turn, after the container's frame has been
    // changed.
    pf::DispatchQueue::main()->async([weak] {
        if (auto s = weak.lock()) s->refreshAttachmentScrollview();
    });
}

void RPTFeedbackComposeViewController::keyboardWillBeHidden(const pf::Notification&) {
    const ui::Rect frame = view()->frame();
    contentViewContainer_->setFrame(ui::Rect(0, 0, frame.width(), frame.height()));
}

// ---- Attachment strip ---------------------------------------------------------------------

void RPTFeedbackComposeViewController::refreshAttachmentScrollview() {
    // Before viewDidLoad there is no strip, and nothing happens. The strip's width doubles as its
    // state: 0 means collapsed, otherwise its 100 points are taken from the text view.
    if (!attachmentScrollView_) return;
    const double stripWidth = attachmentScrollView_->frame().width();
    // The last image is gone while the strip is open. The text view gets its 100 points back, the
    // strip collapses to zero width and every thumbnail button is removed.
    if (stripWidth > 0 && imageAttachments_.empty()) {
        ui::Rect text = textView_->frame();
        text.size.width += 100;
        textView_->setFrame(text);
        attachmentScrollView_->setFrame(ui::Rect(attachmentScrollView_->frame().minX(),
                                                 attachmentScrollView_->frame().minY(), 0,
                                                 attachmentScrollView_->frame().height()));
        for (const auto& button : attachmentScrollViewImageViews_) button->removeFromSuperview();
        attachmentScrollViewImageViews_.clear();
        updateBarButtonState();
        return;
    }
    // While the strip is collapsed and images exist, it opens at 100 points to the right of the
    // narrowed text view, spanning the view's height; with no images both widths stay as they
    // were.
    if (stripWidth == 0) {
        const double width = imageAttachments_.empty() ? 0 : 100;
        ui::Rect text = textView_->frame();
        text.size.width -= width;
        textView_->setFrame(text);
        const ui::Rect frame = view()->frame();
        attachmentScrollView_->setFrame(ui::Rect(text.maxX(), frame.minY(), width, frame.height()));
        attachmentScrollView_->setContentInset(textView_->contentInset());
    }
    std::weak_ptr<RPTFeedbackComposeViewController> weak = self();
    // Buttons are added or removed at the end until their count equals the image count; the
    // buttons that remain are reused and refilled below.
    while (attachmentScrollViewImageViews_.size() < imageAttachments_.size()) {
        auto button = ui::Button::buttonWithType(ui::ButtonType::Custom);
        std::weak_ptr<ui::Button> weakButton = button;
        button->addTarget(
            [weak, weakButton](ui::Control&) {
                auto s = weak.lock();
                auto pressed = weakButton.lock();
                if (s && pressed) s->imageButtonAction(*pressed);
            },
            ui::ControlEventTouchUpInside);
        attachmentScrollView_->addSubview(button);
        attachmentScrollViewImageViews_.push_back(std::move(button));
    }
    while (attachmentScrollViewImageViews_.size() > imageAttachments_.size()) {
        attachmentScrollViewImageViews_.back()->removeFromSuperview();
        attachmentScrollViewImageViews_.pop_back();
    }
    const double width = attachmentScrollView_->frame().width();
    double offset = 0;
    for (std::size_t i = 0; i < imageAttachments_.size(); ++i) {
        // Button 0 shows the newest image, the last in imageAttachments_; imageButtonAction
        // reverses this mapping.
        const auto& attachment = imageAttachments_[imageAttachments_.size() - 1 - i];
        const auto& button = attachmentScrollViewImageViews_[i];
        auto thumbnail = attachment->thumbnailWithSize({100, 100});
        double height = 0;
        if (thumbnail && thumbnail->size().width > 0) {
            // Thumbnails keep their aspect at the strip's width. A 100x75 thumbnail in a 100-wide
            // strip takes 75 points and, inset by 10 on each side, makes an 80x55 button. A
            // thumbnail with zero width gets zero height.
            height = width * thumbnail->size().height / thumbnail->size().width;
        }
        button->setImage(thumbnail, ui::ControlStateNormal);
        button->setFrame(ui::Rect(0, offset, width, height).insetBy(10, 10));
        offset += height;
    }
    attachmentScrollView_->setContentSize({width, offset});
    updateBarButtonState();
}

void RPTFeedbackComposeViewController::updateBarButtonState() {
    // Send is enabled only with non-empty text, whatever the attachments. The add-image bar stays
    // only while fewer than three images are attached.
    if (auto send = navigationItem().rightBarButtonItem())
        send->setEnabled(!textView_->text().empty());
    textView_->setInputAccessoryView(imageAttachments_.size() < 3 ? textAccessoryView_ : nullptr);
}

// ---- Actions ------------------------------------------------------------------------------

void RPTFeedbackComposeViewController::setUserDataAction() {
    auto manager = manager_.lock();
    if (!manager) return;
    auto form =
        std::make_shared<RPTFeedbackUserDataViewController>(ui::TableViewStyle::Grouped, manager);
    form->setDelegate(self());
    userDataController_ = manager->customNavigationControllerWithRootViewController(
        form, ui::ModalPresentationStyle::FormSheet);
    presentViewController(userDataController_, true, nullptr);
}

void RPTFeedbackComposeViewController::dismissAction() {
    // Cancelling deletes the stored contents of every attachment, images and others, before the
    // result is reported.
    for (const auto& attachment : attachments_) attachment->deleteContents();
    dismissWithResult(RPTFeedbackComposeResultCancelled);
}

void RPTFeedbackComposeViewController::sendAction() {
    // Editing ends before the text is read; the whole attachments_ list is submitted, not only the
    // images.
    if (textView_->isFirstResponder()) textView_->resignFirstResponder();
    if (auto manager = manager_.lock())
        manager->submitMessageWithText(textView_->text(), attachments_);
    // Without a manager nothing is submitted, but the result still reports Submitted.
    dismissWithResult(RPTFeedbackComposeResultSubmitted);
}

void RPTFeedbackComposeViewController::dismissWithResult(RPTFeedbackComposeResult result) {
    // The delegate gets two chances, and true from either means it handled the dismissal;
    // otherwise, or with no delegate, the screen dismisses itself.
    if (auto d = delegate_.lock()) {
        if (d->feedbackComposeViewControllerDidFinishWithResult(*this, result)) return;
        if (d->feedbackComposeViewControllerDidFinish(*this)) return;
    }
    dismissViewControllerAnimated(true, nullptr);
}

void RPTFeedbackComposeViewController::addPhotoAction() {
    // While the attachment action sheet is up, adding a photo is ignored.
    if (actionSheetVisible_) return;
    auto picker = std::make_shared<ui::ImagePickerController>();
    picker->setSourceType(ui::ImagePickerControllerSourceType::PhotoLibrary);
    picker->setDelegate(self());
    picker->setAllowsEditing(false);
    presentViewController(picker, true, nullptr);
}

void RPTFeedbackComposeViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    ui::ImagePickerController&, const ui::ImagePickerMediaInfo& info) {
    // A picked image is named after the last path component of its reference URL when there is
    // one; a pick without an image only dismisses the picker.
    if (info.originalImage) {
        addImageAttachment(
            info.originalImage,
            info.referenceURL
                ? std::optional(pf::FileManager::lastPathComponent(*info.referenceURL))
                : std::nullopt);
    }
    dismissViewControllerAnimated(true, nullptr);
    refreshAttachmentScrollview();
}

void RPTFeedbackComposeViewController::imagePickerControllerDidCancel(ui::ImagePickerController&) {
    dismissViewControllerAnimated(true, nullptr);
}

void RPTFeedbackComposeViewController::imageButtonAction(const ui::Button& button) {
    auto it =
        std::find_if(attachmentScrollViewImageViews_.begin(), attachmentScrollViewImageViews_.end(),
                     [&](const auto& b) { return b.get() == &button; });
    // A button no longer in the strip leaves the selection untouched.
    if (it == attachmentScrollViewImageViews_.end()) return;
    // The strip shows the newest image first.
    const auto shown = static_cast<std::size_t>(it - attachmentScrollViewImageViews_.begin());
    // With 3 images, button 0 selects index 2 and button 2 selects index 0.
    selectedAttachmentIndex_ = static_cast<long>(imageAttachments_.size() - 1 - shown);
    auto sheet = ui::ActionSheet::create(
        "", self(), RPTReporterLocalizedString("ReporterFeedbackComposeAttachmentCancel"),
        RPTReporterLocalizedString("ReporterFeedbackComposeAttachmentDelete"),
        {RPTReporterLocalizedString("ReporterFeedbackComposeAttachmentEdit")});
    // actionSheetVisible_ blocks addPhotoAction until the sheet is dismissed; on a pad the
    // keyboard is put away while the sheet shows.
    sheet->showFromRect(button.frame(), attachmentScrollView_.get(), true);
    actionSheetVisible_ = true;
    if (isPad()) textView_->resignFirstResponder();
}

void RPTFeedbackComposeViewController::actionSheetDidDismissWithButtonIndex(ui::ActionSheet& sheet,
                                                                            long buttonIndex) {
    // The stored index counts as selected only if it is set and still within the current images.
    const bool selected = selectedAttachmentIndex_ != kNoSelection &&
                          selectedAttachmentIndex_ < static_cast<long>(imageAttachments_.size());
    if (buttonIndex == sheet.destructiveButtonIndex()) {
        if (selected) {
            auto attachment = imageAttachments_[static_cast<std::size_t>(selectedAttachmentIndex_)];
            // The contents are deleted first, then the attachment is removed from both lists, from
            // attachments_ by pointer identity.
            attachment->deleteContents();
            imageAttachments_.erase(imageAttachments_.begin() + selectedAttachmentIndex_);
            attachments_.erase(std::remove(attachments_.begin(), attachments_.end(), attachment),
                               attachments_.end());
        }
        selectedAttachmentIndex_ = kNoSelection;
        refreshAttachmentScrollview();
    } else if (buttonIndex == sheet.firstOtherButtonIndex()) {
        if (selected) {
            // Edit leaves selectedAttachmentIndex_ set, so the annotation result replaces the same
            // image.
            auto editor = std::make_shared<RPTImageAnnotationViewController>();
            editor->setDelegate(self());
            editor->setImage(imageAttachments_[static_cast<std::size_t>(selectedAttachmentIndex_)]
                                 ->imageRepresentation());
            presentViewController(ui::NavigationController::createWithRootViewController(editor),
                                  true, nullptr);
        }
    } else {
        selectedAttachmentIndex_ = kNoSelection;
    }
    // On a pad, every choice except Edit brings the keyboard back; after Edit it stays down for
    // the editor.
    if (buttonIndex != sheet.firstOtherButtonIndex() && isPad()) textView_->becomeFirstResponder();
    actionSheetVisible_ = false;
}

void RPTFeedbackComposeViewController::annotationControllerDidFinishWithImage(
    RPTImageAnnotationViewController&, ui::ImagePtr image) {
    if (selectedAttachmentIndex_ != kNoSelection &&
        selectedAttachmentIndex_ < static_cast<long>(imageAttachments_.size())) {
        // The edited image is re-encoded as JPEG at 0.7. A failed encoding keeps the old data, but
        // the strip is still refreshed, and the selection is cleared in every case.
        if (auto jpeg = ui::ImageJPEGRepresentation(image, 0.7)) {
            imageAttachments_[static_cast<std::size_t>(selectedAttachmentIndex_)]->replaceData(
                *jpeg);
        }
        refreshAttachmentScrollview();
    }
    selectedAttachmentIndex_ = kNoSelection;
}

void RPTFeedbackComposeViewController::annotationControllerDidCancel(
    RPTImageAnnotationViewController&) {
    selectedAttachmentIndex_ = kNoSelection;
}

void RPTFeedbackComposeViewController::userDataUpdateFinished() {
    // Finishing the form saves the manager's messages before the form is dismissed.
    if (auto manager = manager_.lock()) manager->saveMessages();
    dismissViewControllerAnimated(true, nullptr);
}

void RPTFeedbackComposeViewController::userDataUpdateCancelled() {
    // Set before dismissing, so viewDidAppear after the form closes does not present it again.
    blockUserDataScreen_ = true;
    auto manager = manager_.lock();
    if (manager && manager->requireManualUserDataMissing()) {
        std::weak_ptr<RPTFeedbackComposeViewController> weak = self();
        // Dismissing this screen in the completion waits until the form is gone first.
        dismissViewControllerAnimated(true, [weak] {
            // Required data is still missing: this screen goes too, with no result.
            if (auto s = weak.lock()) s->dismissViewControllerAnimated(true, nullptr);
        });
    } else {
        dismissViewControllerAnimated(true, nullptr);
    }
}

// Each edit re-evaluates the Send button and the add-image bar.
void RPTFeedbackComposeViewController::textViewDidChange(ui::TextView&) { updateBarButtonState(); }
