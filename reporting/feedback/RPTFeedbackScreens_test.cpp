// The feedback screens driven through the UI layer: compose, user data and list, and the share
// activity, against a feedback module of their own.

#include <gtest/gtest.h>

#include "platform/FileManager.h"
#include "platform/RunLoop.h"
#include "platform/URL.h"
#include "reporting/RPTReporterManager.h"
#include "reporting/base/RPTReporterAttachment.h"
#include "reporting/feedback/RPTFeedbackActivity.h"
#include "reporting/feedback/RPTFeedbackComposeViewController.h"
#include "reporting/feedback/RPTFeedbackListViewController.h"
#include "reporting/feedback/RPTFeedbackUserDataViewController.h"
#include "testing/FakeReportingService.h"
#include "testing/reporting/RPTTestSupport.h"
#include "testing/ui/UiTestSupport.h"
#include "ui/AlertView.h"
#include "ui/NavigationController.h"
#include "ui/cairo/Install.h"

namespace {

using namespace std::chrono_literals;

// Stands in for the app's delegate. It records each compose result and, at the moment it is told,
// counts the attachments whose data file still exists (localURL is set only then). filesWhenTold
// stays -1 until the first call. It dismisses the compose screen itself and returns true.
class RecordingComposeDelegate : public RPTFeedbackManagerDelegate {
public:
    bool feedbackComposeViewControllerDidFinishWithResult(
        RPTFeedbackComposeViewController& c, RPTFeedbackComposeResult result) override {
        results.push_back(result);
        filesWhenTold = 0;
        for (const auto& a : c.attachments()) filesWhenTold += a->localURL().has_value();
        c.dismissViewControllerAnimated(false, nullptr);
        return true;
    }
    std::vector<RPTFeedbackComposeResult> results;
    int filesWhenTold = -1;
};

// Each test gets a fresh reporting environment, a manager whose server never answers, and a plain
// root screen to present from.
class RPTFeedbackScreensTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        env_.setUp();
        ui::cairo::install();                  // image codecs
        ui::FontMetrics::setCurrent(nullptr);  // but the fixed test metrics
        manager_ = RPTFeedbackManager::create("0123456789abcdef0123456789abcdef", false);
        manager_->setReporterManager({});
        manager_->setServerURL("https://127.0.0.1:9/");  // nothing answers; requests fail
        // With both user-data fields hidden, showCompose opens the compose screen directly instead
        // of asking for a name or e-mail first.
        manager_->setRequireUserName(RPTFeedbackUserDataHidden);
        manager_->setRequireUserEmail(RPTFeedbackUserDataHidden);
        presenter_ = std::make_shared<ui::ViewController>();
        window_->setRootViewController(presenter_);
    }
    void TearDown() override {
        // Screens still up are dismissed first, while the manager they were built with still
        // exists.
        presenter_->dismissViewControllerAnimated(false, nullptr);
        manager_.reset();
        env_.tearDown();
    }
    // Items are handed over before presenting, and advance(0) lets the unanimated presentation run
    // before the screen is returned.
    std::shared_ptr<RPTFeedbackComposeViewController> showCompose(
        const std::vector<std::any>& items = {}) {
        auto compose = std::make_shared<RPTFeedbackComposeViewController>(manager_);
        compose->setDelegate(delegate_);
        compose->prepareWithItems(items);
        presenter_->presentViewController(
            ui::NavigationController::createWithRootViewController(compose), false, nullptr);
        driver_->advance(0);
        return compose;
    }
    // A small solid-colour image, used wherever an image item is needed.
    static ui::ImagePtr image() { return ui::Image::filled(40, 30, 1, 0xff336699u); }

    rpttest::ReportingEnvironment env_;
    std::shared_ptr<RPTFeedbackManager> manager_;
    std::shared_ptr<ui::ViewController> presenter_;
    std::shared_ptr<RecordingComposeDelegate> delegate_ =
        std::make_shared<RecordingComposeDelegate>();
};

// Of the five items, the string and the URL join the text with a space, and the image and the
// bytes become attachments named by kind and position (Image_0.jpg, Attachment_1.data). The
// integer is dropped. Sending then needs text: clearing it disables Send even with two
// attachments, and the sent message keeps both.
TEST_F(RPTFeedbackScreensTest, ComposePreparesItemsAndSendsOnlyWithText) {
    auto compose = showCompose({std::any(std::string("Lights flicker")), std::any(image()),
                                std::any(pf::URL::parse("https://kx.example/x").value()),
                                std::any(pf::Data{1, 2}), std::any(42)});
    EXPECT_EQ("Lights flicker https://kx.example/x", compose->textView()->text());
    ASSERT_EQ(2u, compose->attachments().size());
    EXPECT_EQ("Image_0.jpg", compose->attachments()[0]->originalFilename().value_or(""));
    EXPECT_EQ("Attachment_1.data", compose->attachments()[1]->originalFilename().value_or(""));
    EXPECT_EQ(1u, compose->imageAttachments().size());
    EXPECT_TRUE(compose->sendButton()->isEnabled());

    compose->textView()->setText("");
    // Setting the text directly does not notify the screen, hence the explicit textViewDidChange;
    // typing through the driver re-enables Send on its own.
    compose->textViewDidChange(*compose->textView());
    EXPECT_FALSE(compose->sendButton()->isEnabled());  // attachments alone do not send
    driver_->typeText("Still flickering");
    EXPECT_TRUE(compose->sendButton()->isEnabled());
    compose->sendAction();
    EXPECT_EQ(std::vector<RPTFeedbackComposeResult>{RPTFeedbackComposeResultSubmitted},
              delegate_->results);
    ASSERT_EQ(1u, manager_->numberOfMessages());
    EXPECT_EQ(2u, manager_->messageAtIndex(0)->attachments().size());
}

// Three images is the limit: after the third the text view loses its accessory view, and it comes
// back once one is deleted.
TEST_F(RPTFeedbackScreensTest, ComposeAllowsThreeImagesAndDeletesTheTappedOne) {
    auto compose = showCompose({std::any(image()), std::any(image())});
    EXPECT_TRUE(compose->textView()->inputAccessoryView());
    compose->prepareWithItems({std::any(image())});
    compose->refreshAttachmentScrollview();
    EXPECT_FALSE(compose->textView()->inputAccessoryView());
    ASSERT_EQ(3u, compose->attachmentScrollViewImageViews().size());

    // The top thumbnail is the newest image.
    const auto newest = compose->imageAttachments().back();
    // Thumbnails run newest first, so tapping view 0 selects image index 2. Deleting it through
    // the alert also removes its data file.
    compose->imageButtonAction(*compose->attachmentScrollViewImageViews()[0]);
    EXPECT_EQ(2, compose->selectedAttachmentIndex());
    ASSERT_TRUE(driver_->pressAlertButton("ReporterFeedbackComposeAttachmentDelete"));
    EXPECT_EQ(2u, compose->imageAttachments().size());
    EXPECT_EQ(
        compose->imageAttachments().end(),
        std::find(compose->imageAttachments().begin(), compose->imageAttachments().end(), newest));
    EXPECT_FALSE(newest->localURL());
    EXPECT_EQ(2u, compose->attachmentScrollViewImageViews().size());
    EXPECT_TRUE(compose->textView()->inputAccessoryView());
}

// Cancelling deletes each attachment's data file before the delegate is called, so the delegate
// counts none, and no message is added.
TEST_F(RPTFeedbackScreensTest, CancelRemovesTheFilesBeforeTheDelegateHears) {
    auto compose = showCompose({std::any(image()), std::any(pf::Data{7})});
    std::vector<std::string> files;
    for (const auto& a : compose->attachments()) files.push_back(*a->filename());
    compose->dismissAction();
    EXPECT_EQ(std::vector<RPTFeedbackComposeResult>{RPTFeedbackComposeResultCancelled},
              delegate_->results);
    EXPECT_EQ(0, delegate_->filesWhenTold);
    for (const auto& f : files) EXPECT_FALSE(pf::FileManager::fileExists(f));
    EXPECT_EQ(0u, manager_->numberOfMessages());
}

// A required name makes the compose screen show the user-data form over itself on appearing.
// Cancelling that form closes everything, with no message and no delegate result.
TEST_F(RPTFeedbackScreensTest, RequiredUserDataCancelledClosesCompose) {
    manager_->setRequireUserName(RPTFeedbackUserDataRequired);
    auto compose = showCompose();
    auto navigation = presenter_->presentedViewController();
    ASSERT_TRUE(navigation &&
                navigation->presentedViewController());  // the user data form came first
    compose->userDataUpdateCancelled();
    EXPECT_FALSE(presenter_->presentedViewController());
    EXPECT_EQ(0u, manager_->numberOfMessages());
    EXPECT_TRUE(delegate_->results.empty());
}

// There is one table row per field that is not hidden: none, one for a required name, and two when
// both are optional.
TEST_F(RPTFeedbackScreensTest, UserDataRowsAndSaving) {
    struct Case {
        RPTFeedbackUserDataRequirement name, email;
        long rows;
    };
    for (const Case& c : {Case{RPTFeedbackUserDataHidden, RPTFeedbackUserDataHidden, 0},
                          Case{RPTFeedbackUserDataRequired, RPTFeedbackUserDataHidden, 1},
                          Case{RPTFeedbackUserDataOptional, RPTFeedbackUserDataOptional, 2}}) {
        manager_->setRequireUserName(c.name);
        manager_->setRequireUserEmail(c.email);
        auto form = std::make_shared<RPTFeedbackUserDataViewController>(ui::TableViewStyle::Grouped,
                                                                        manager_);
        form->view();
        EXPECT_EQ(c.rows, form->tableViewNumberOfRowsInSection(*form->tableView(), 0));
    }
    // E-mail optional: empty saves, malformed blocks, corrected saves.
    auto form =
        std::make_shared<RPTFeedbackUserDataViewController>(ui::TableViewStyle::Grouped, manager_);
    presenter_->presentViewController(ui::NavigationController::createWithRootViewController(form),
                                      false, nullptr);
    driver_->advance(0);
    // Merely showing the form marks the user as asked.
    EXPECT_TRUE(manager_->didAskUserData());
    EXPECT_TRUE(form->saveButton()->isEnabled());
    ui::TextField field;
    field.setText("not-an-address");
    // A loose text field is passed in; a malformed address disables Save until it is corrected.
    form->userEmailEntered(field);
    EXPECT_FALSE(form->saveButton()->isEnabled());
    field.setText("me@example.com");
    form->userEmailEntered(field);
    EXPECT_TRUE(form->saveButton()->isEnabled());
    form->saveAction();
    EXPECT_EQ("me@example.com", manager_->userEmail().value_or(""));
    // Saving stores the untouched optional name as "" rather than leaving it unset.
    EXPECT_EQ("", manager_->userName().value_or("<nil>"));  // an untouched optional field
}

// Sections grow as content appears: two when empty, a user-data button section once the user was
// asked and an e-mail is wanted, and a delete section once messages exist. A section index of -1
// means that section is absent.
TEST_F(RPTFeedbackScreensTest, ListSectionsDeletesAndLinkCopy) {
    auto list = std::make_shared<RPTFeedbackListViewController>(ui::TableViewStyle::Grouped, true,
                                                                manager_);
    presenter_->presentViewController(ui::NavigationController::createWithRootViewController(list),
                                      false, nullptr);
    driver_->advance(0);
    auto table = list->tableView();
    EXPECT_EQ(2, list->numberOfSectionsInTableView(*table));
    EXPECT_EQ(0, list->tableViewNumberOfRowsInSection(*table, 1));
    EXPECT_EQ(-1, list->deleteButtonSection());

    manager_->setRequireUserEmail(RPTFeedbackUserDataOptional);
    manager_->setDidAskUserData(true);
    EXPECT_EQ(3, list->numberOfSectionsInTableView(*table));
    EXPECT_EQ(2, list->userButtonSection());
    // The button's title is a localization key, chosen by which fields are optional or required.
    EXPECT_EQ("ReporterFeedbackListButonUserDataSetEmail", list->userDataButtonTitle());
    manager_->setRequireUserName(RPTFeedbackUserDataOptional);
    manager_->setRequireUserEmail(RPTFeedbackUserDataRequired);
    EXPECT_EQ("ReporterFeedbackListButonUserDataWithEmail", list->userDataButtonTitle());

    // Submitting with a server that never answers still adds the message locally; messages are the
    // rows of section 1.
    manager_->submitMessageWithText("one https://kx.example/help", {});
    list->updateList();
    EXPECT_EQ(4, list->numberOfSectionsInTableView(*table));
    EXPECT_EQ(3, list->deleteButtonSection());

    // A link: the sheet's Copy puts the URL on the pasteboard.
    RPTAttributedLabel label;
    list->attributedLabelDidSelectLinkWithURL(label, "https://kx.example/help");
    ASSERT_TRUE(driver_->pressAlertButton("ReporterFeedbackListLinkActionCopy"));
    EXPECT_EQ("https://kx.example/help", ui::Pasteboard::generalPasteboard().URL().value_or(""));

    // Deleting the last message reloads the table; the delete section goes.
    list->tableViewCommitEditingStyleForRowAtIndexPath(
        *table, ui::TableViewCellEditingStyle::Delete, ui::IndexPath::indexPathForRow(0, 1));
    EXPECT_EQ(0u, manager_->numberOfMessages());
    // The comma expression calls numberOfSectionsInTableView before reading deleteButtonSection;
    // only the latter is compared.
    EXPECT_EQ(-1, (list->numberOfSectionsInTableView(*table), list->deleteButtonSection()));
    // An index of -1 yields no preview item rather than failing.
    EXPECT_FALSE(
        list->previewControllerPreviewItemAtIndex(*std::make_shared<ui::PreviewController>(), -1));
}

// A developer message with a PNG attachment is placed on a fake service whose certificate
// authority is passed through the environment, so the https download can succeed. The received
// message goes straight into the manager's list through a const_cast, without any manager call
// adding it.
TEST_F(RPTFeedbackScreensTest, ListDownloadsAttachmentsAndReloadsTheirRow) {
    kxtest::FakeReportingService service;
    ::setenv("KX_RPT_SERVICE_ANCHORS", service.ca().derBase64().c_str(), 1);
    service.feedback().addDeveloperMessage("thread", "see", "dev@x",
                                           {{"a.png", "image/png", "PNG"}});
    auto received = std::make_shared<RPTFeedbackMessage>();
    received->setText("see");
    received->setStatus(RPTFeedbackMessageStatusReceived);
    received->setIdentifier(5);
    auto remote = std::make_shared<RPTFeedbackMessageAttachment>();
    remote->setContentType("image/png");
    remote->setSourceURL(service.feedback().thread("thread")->messages[0].attachments[0].url);
    received->addAttachmentsObject(remote);
    const_cast<RPTFeedbackManager::Messages&>(manager_->feedbackList()).push_back(received);

    auto list = std::make_shared<RPTFeedbackListViewController>(ui::TableViewStyle::Grouped, true,
                                                                manager_);
    presenter_->presentViewController(ui::NavigationController::createWithRootViewController(list),
                                      false, nullptr);
    driver_->advance(0);
    list->tableView()->layoutIfNeeded();
    // Laying out the row starts the download, which marks the attachment as loading.
    EXPECT_TRUE(remote->isLoading());
    // Waits up to 10 s for the file to be stored. runPending then lets the main-queue completion
    // run, which rebuilds the row and saves the thread.
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return remote->localURL().has_value(); }, 10s));
    pf::RunLoop::main().runPending();
    list->tableView()->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<RPTFeedbackListViewCell>(
        list->tableView()->cellForRowAtIndexPath(ui::IndexPath::indexPathForRow(0, 1)));
    ASSERT_TRUE(cell);
    ASSERT_EQ(1u, cell->attachmentViews().size());
    EXPECT_FALSE(cell->attachmentViews()[0]->indicatorVisible());        // the row was built again
    EXPECT_TRUE(pf::FileManager::fileExists(manager_->settingsFile()));  // and the thread saved
    ::unsetenv("KX_RPT_SERVICE_ANCHORS");
}

// The Open action hands only the https link to the application; the file and tel links are pressed
// through too but never reach the handler.
TEST_F(RPTFeedbackScreensTest, LinksOpenOnlyForWebAddresses) {
    std::vector<std::string> opened;
    ui::Application::sharedApplication().setOpenURLHandler([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    auto list = std::make_shared<RPTFeedbackListViewController>(ui::TableViewStyle::Grouped, true,
                                                                manager_);
    presenter_->presentViewController(ui::NavigationController::createWithRootViewController(list),
                                      false, nullptr);
    driver_->advance(0);
    RPTAttributedLabel label;
    for (const char* url : {"https://kx.example/a", "file:///etc/passwd", "tel:123"}) {
        list->attributedLabelDidSelectLinkWithURL(label, url);
        ASSERT_TRUE(driver_->pressAlertButton("ReporterFeedbackListLinkActionOpen"));
    }
    EXPECT_EQ(std::vector<std::string>{"https://kx.example/a"}, opened);
}

TEST_F(RPTFeedbackScreensTest, NewAnswersAlertAndShowOpensTheListUnlessAScreenIsUp) {
    // A minimal successful service answer: a thread token and one message with the given id.
    auto answer = [](std::int64_t id) {
        return pf::Value(pf::Dictionary{
            {"status", pf::Value("success")},
            {"token", pf::Value("t")},
            {"feedback",
             pf::Value(pf::Dictionary{
                 {"messages", pf::Value(pf::Array{pf::Value(pf::Dictionary{
                                  {"id", pf::Value(id)}, {"text", pf::Value("answer")}})})}})}});
    };
    // With no list on screen, a new answer raises an alert. Pressing Show opens the list, which is
    // only there once the driver has advanced by 1 s.
    manager_->updateMessageListFromResponse(answer(1));
    auto alert = manager_->incomingMessageAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ("ReporterFeedbackNewMessageTitle", alert->title());
    EXPECT_EQ("ReporterFeedbackNewMessageText", alert->message());
    EXPECT_EQ(0, alert->tag());
    alert.reset();
    EXPECT_FALSE(manager_->currentFeedbackListViewController());
    ASSERT_TRUE(driver_->pressAlertButton("ReporterFeedbackShow"));
    driver_->advance(1.0);
    ASSERT_TRUE(manager_->currentFeedbackListViewController());

    // While the list shows, the next answer is announced without an alert.
    manager_->updateMessageListFromResponse(answer(2));
    EXPECT_EQ(2u, manager_->numberOfMessages());
    EXPECT_FALSE(manager_->incomingMessageAlert());
    EXPECT_TRUE(ui::ButtonPanel::visiblePanels().empty());
}

TEST_F(RPTFeedbackScreensTest, ActivityAcceptsKnownItemsAndKeepsItsScreen) {
    // The shared reporter manager is reset at both ends, since the test disables its feedback
    // part.
    RPTReporterManager::resetSharedForTesting();
    auto activity = std::make_shared<RPTFeedbackActivity>();
    EXPECT_EQ("UIActivityTypePostToReporterSDKFeedback", activity->activityType());
    // Items qualify only when at least one is of a known kind. No items, or a dictionary alone,
    // fail; a URL alongside the dictionary passes and is the only item kept.
    EXPECT_FALSE(activity->canPerformWithActivityItems({}));
    EXPECT_FALSE(activity->canPerformWithActivityItems({std::any(pf::Dictionary{})}));
    const std::any url(pf::URL::parse("https://kx.example/").value());
    EXPECT_TRUE(activity->canPerformWithActivityItems({std::any(pf::Dictionary{}), url}));
    activity->prepareWithActivityItems({std::any(pf::Dictionary{}), url});
    EXPECT_EQ(1u, activity->items().size());
    // An empty custom title is returned as it is.
    activity->setCustomActivityTitle("");
    EXPECT_EQ("", activity->activityTitle());
    RPTReporterManager::sharedReporterManager()->setDisableFeedbackManager(true);
    // With the feedback manager disabled, even a string item is refused.
    EXPECT_FALSE(activity->canPerformWithActivityItems({std::any(std::string("x"))}));
    RPTReporterManager::resetSharedForTesting();
}

}  // namespace
