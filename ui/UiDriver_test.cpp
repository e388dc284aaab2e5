/*
 * Exercises UiDriver on the window and driver that the testing::UiTest fixture provides. The tests
 * cover the dump text, typing through the first responder and keyboard notifications, text views,
 * and pressing alert and sheet buttons. Small helper classes record what the code under test
 * reports: Keyboard logs notification names, Fields moves focus on return, and Answers logs
 * delegate calls. Each test builds views, adds them to window_, drives them through driver_, and
 * then compares the recorded values.
 */
#include "ui/UiDriver.h"

#include <gtest/gtest.h>

#include "platform/NotificationCenter.h"
#include "testing/ui/UiTestSupport.h"
#include "ui/ActionSheet.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/TextField.h"
#include "ui/TextView.h"

namespace ui {
namespace {

class UiDriverTest : public testing::UiTest {};

// The expected text shows the dump format: two spaces of indent per level, the frame in
// parentheses, then attributes. The button's title is printed as an attribute rather than as a
// subview line, and the hidden view's Label child is not printed.
TEST_F(UiDriverTest, DumpsTheTreeAsStableText) {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 100));
    root->setAccessibilityIdentifier("root");
    root->setBackgroundColor(Color::whiteColor());
    window_->addSubview(root);
    auto label = std::make_shared<Label>(Rect(10, 10, 100, 20));
    label->setText("Relax \"now\"");
    root->addSubview(label);
    auto button = Button::buttonWithType(ButtonType::System);
    button->setFrame(Rect(10, 40, 80, 30));
    button->setTitle(std::string("Configure"), ControlStateNormal);
    button->setEnabled(false);
    button->layer().setCornerRadius(3);
    root->addSubview(button);
    auto image = std::make_shared<ImageView>(Rect(100, 40, 20.5, 20));
    image->setAlpha(0.5);
    root->addSubview(image);
    auto spinner = std::make_shared<ActivityIndicatorView>(Rect(130, 40, 20, 20));
    spinner->startAnimating();
    root->addSubview(spinner);
    auto hidden = std::make_shared<View>(Rect(0, 0, 5, 5));
    hidden->setHidden(true);
    hidden->addSubview(std::make_shared<Label>());
    root->addSubview(hidden);
    // This is set after the subviews are added, and the dump marks only the root as
    // noninteractive.
    root->setUserInteractionEnabled(false);
    EXPECT_EQ(driver_->dumpTree(),
              "Window (0,0,320,480)\n"
              "  View#root (0,0,320,100) noninteractive bg=#ffffffff\n"
              "    Label (10,10,100,20) text=\"Relax \\\"now\\\"\"\n"
              "    Button (10,40,80,30) corner=3 title=\"Configure\" disabled\n"
              "    ImageView (100,40,20.5,20) alpha=0.5 image=none\n"
              "    ActivityIndicatorView (130,40,20,20) animating\n"
              "    View (0,0,5,5) hidden\n");
}

// Records each keyboard show and hide notification as its name followed by the string form of the
// begin frame, or an empty string when the notification has no userInfo.
class Keyboard {
public:
    Keyboard() {
        for (const char* name : {KeyboardDidShowNotification, KeyboardWillHideNotification}) {
            tokens.push_back(pf::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const pf::Notification& n) {
                    const pf::Value* frame =
                        n.userInfo ? &n.userInfo->at(KeyboardFrameBeginUserInfoKey) : nullptr;
                    events.push_back(n.name + " " +
                                     (frame && frame->string() ? *frame->string() : ""));
                }));
        }
    }
    std::vector<pf::NotificationCenter::ObserverToken> tokens;
    std::vector<std::string> events;
};

// A text field delegate that logs the text at each return and passes focus to next when one is
// set.
class Fields : public TextFieldDelegate {
public:
    bool textFieldShouldReturn(TextField& field) override {
        returned.push_back(field.text());
        if (next) next->becomeFirstResponder();
        return false;
    }
    std::shared_ptr<TextField> next;
    std::vector<std::string> returned;
};

TEST_F(UiDriverTest, TypesIntoTheFirstResponderWithKeyboardNotifications) {
    Keyboard keyboard;
    auto name = std::make_shared<TextField>(Rect(10, 10, 200, 24));
    auto mail = std::make_shared<TextField>(Rect(10, 40, 200, 24));
    auto fields = std::make_shared<Fields>();
    fields->next = mail;
    name->setDelegate(fields);
    window_->addSubview(name);
    window_->addSubview(mail);
    int changes = 0;
    name->addTarget([&](Control&) { ++changes; }, ControlEventEditingChanged);

    // No field has been tapped yet, so nothing takes text; typeText returns false and "lost" goes
    // nowhere.
    EXPECT_FALSE(driver_->typeText("lost"));
    driver_->tap(*name);
    EXPECT_TRUE(name->isFirstResponder());
    // The keys are A, n, n, \b, n, a. The backspace removes the second n, which gives "Anna", and
    // the final "\n" goes to textFieldShouldReturn.
    EXPECT_TRUE(driver_->typeText("Ann\bna\n"));
    EXPECT_EQ(name->text(), "Anna");
    // Six edits come before the return key, and the return key adds none.
    EXPECT_EQ(changes, 6);  // one per key
    EXPECT_EQ(fields->returned, std::vector<std::string>{"Anna"});
    // Focus moved because Fields::textFieldShouldReturn called becomeFirstResponder on mail.
    EXPECT_TRUE(mail->isFirstResponder());
    driver_->typeText("a@b.c");
    EXPECT_EQ(mail->text(), "a@b.c");
    mail->resignFirstResponder();
    EXPECT_EQ(window_->firstResponder(), nullptr);
    // Only one show and one hide are expected, so moving focus from name to mail does not hide the
    // keyboard and show it again.
    EXPECT_EQ(keyboard.events,
              (std::vector<std::string>{"UIKeyboardDidShowNotification {{0, 264}, {320, 216}}",
                                        "UIKeyboardWillHideNotification {{0, 264}, {320, 216}}"}));
}

TEST_F(UiDriverTest, TextViewsTakeLineBreaksAndReportChanges) {
    struct Delegate : TextViewDelegate {
        void textViewDidChange(TextView&) override { ++changes; }
        int changes = 0;
    };
    auto delegate = std::make_shared<Delegate>();
    auto text = std::make_shared<TextView>(Rect(0, 0, 200, 100));
    text->setTextViewDelegate(delegate);
    window_->addSubview(text);
    driver_->tap(*text);
    // In a text view "\n" is inserted as a line break rather than ending editing. With h, i, \n,
    // y, o, u, \b, each of the seven keys counts as one change.
    driver_->typeText("hi\nyou\b");
    EXPECT_EQ(text->text(), "hi\nyo");
    EXPECT_EQ(delegate->changes, 7);
}

// Logs button clicks and dismissals from alerts and sheets under one delegate, so both kinds can
// be checked against a single log.
class Answers : public AlertViewDelegate, public ActionSheetDelegate {
public:
    void alertViewClickedButtonAtIndex(AlertView&, long index) override {
        log.push_back("click " + std::to_string(index));
    }
    void alertViewDidDismissWithButtonIndex(AlertView&, long index) override {
        log.push_back("gone " + std::to_string(index));
    }
    void actionSheetClickedButtonAtIndex(ActionSheet&, long index) override {
        log.push_back("sheet " + std::to_string(index));
    }
    std::vector<std::string> log;
};

TEST_F(UiDriverTest, PressesAlertAndSheetButtonsByTitle) {
    auto answers = std::make_shared<Answers>();
    // The cancel title takes index 0 and "Delete" takes index 1.
    auto alert = AlertView::create("Delete all?", "", answers, std::string("Cancel"), {"Delete"});
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    alert->show();
    EXPECT_TRUE(alert->isVisible());
    // The alert takes the touches meant for what lies below it.
    EXPECT_EQ(window_->hitTest({5, 5}, nullptr), alert);
    // An unknown title presses nothing and adds nothing to the log.
    EXPECT_FALSE(driver_->pressAlertButton("Nope"));
    EXPECT_TRUE(driver_->pressAlertButton("Delete"));
    // Pressing a button reports the click and then the dismissal, both with the same index.
    EXPECT_EQ(answers->log, (std::vector<std::string>{"click 1", "gone 1"}));
    EXPECT_FALSE(alert->isVisible());
    EXPECT_EQ(alert->superview(), nullptr);

    auto sheet = ActionSheet::create("https://example.com", answers, std::string("Cancel"),
                                     std::nullopt, {"Open", "Copy"});
    // A sheet numbers its other buttons first and the cancel button last: Open is 0, Copy is 1 and
    // Cancel is 2.
    EXPECT_EQ(sheet->firstOtherButtonIndex(), 0);
    EXPECT_EQ(sheet->cancelButtonIndex(), 2);
    sheet->showInView(window_.get());
    // The layout pass runs before the tap so that the sheet's buttons have their frames and the
    // tap lands on Copy.
    window_->layoutIfNeeded();
    // Its buttons are real buttons: a tap works as well.
    auto copy = driver_->find("Copy");
    ASSERT_TRUE(copy);
    driver_->tap(*copy);
    // A real tap reaches the same delegate path as pressAlertButton and reports Copy's index.
    EXPECT_EQ(answers->log.back(), "sheet 1");
}

}  // namespace
}  // namespace ui
