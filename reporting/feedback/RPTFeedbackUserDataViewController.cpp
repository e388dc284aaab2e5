/*
 * Builds a one-section table form with a text field for the name and one for the e-mail, each
 * shown or hidden by the manager's requireUserName and requireUserEmail. viewWillAppear copies the
 * manager's stored values into name_ and email_, installs Cancel and Save buttons and records that
 * the user was asked. Each edit updates the matching string and re-checks allRequiredFieldsEntered
 * to enable or disable Save. saveAction writes back only the visible fields and then tells the
 * delegate; dismissAction only tells it. The manager and delegate are held weakly, so each step
 * locks them first and does nothing, or shows no rows, once they are gone.
 */
#include "reporting/feedback/RPTFeedbackUserDataViewController.h"

#include "platform/Device.h"
#include "reporting/base/RPTHelper.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/TableView.h"

namespace {

constexpr const char* kInputCell = "InputCell";

}  // namespace

// A null manager falls back to the entry manager. manager_ is weak, so the form treats the manager
// as gone once no one else owns it.
RPTFeedbackUserDataViewController::RPTFeedbackUserDataViewController(
    ui::TableViewStyle style, std::shared_ptr<RPTFeedbackManager> manager)
    : ui::TableViewController(style),
      manager_(manager ? manager : RPTFeedbackManager::entryFeedbackManager()) {}

void RPTFeedbackUserDataViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    setTitle(RPTReporterLocalizedString("ReporterFeedbackUserDataTitle"));
    // The form never has more than two rows, so scrolling is turned off.
    tableView()->setScrollEnabled(false);
}

void RPTFeedbackUserDataViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    auto& app = ui::Application::sharedApplication();
    // The current status bar style is saved so viewWillDisappear can restore it.
    statusBarStyle_ = app.statusBarStyle();
    if (auto* navigation = navigationController()) {
        // Any non-default navigation bar style gets status bar style 1, and the default bar gets
        // 0.
        app.setStatusBarStyle(navigation->navigationBar()->barStyle() != ui::BarStyle::Default ? 1
                                                                                               : 0);
    }
    // The button handlers capture a weak pointer, so the buttons keep no reference to the
    // controller and a tap after it is gone does nothing.
    auto weak = std::weak_ptr<RPTFeedbackUserDataViewController>(
        std::static_pointer_cast<RPTFeedbackUserDataViewController>(shared_from_this()));
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::createWithBarButtonSystemItem(
        ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem&) {
            if (auto self = weak.lock()) self->dismissAction();
        }));
    saveButton_ = ui::BarButtonItem::createWithBarButtonSystemItem(ui::BarButtonSystemItem::Save,
                                                                   [weak](ui::BarButtonItem&) {
                                                                       if (auto self = weak.lock())
                                                                           self->saveAction();
                                                                   });
    navigationItem().setRightBarButtonItem(saveButton_);
    // Each appearance reloads the manager's stored name and e-mail over any unsaved edits, but
    // only where the manager has a value.
    if (auto manager = manager_.lock()) {
        if (manager->userName()) name_ = *manager->userName();
        if (manager->userEmail()) email_ = *manager->userEmail();
        // Showing the form counts as having asked the user for their data.
        manager->updateDidAskUserData();
    }
    // Save starts disabled when a required field has no stored value or the stored e-mail fails
    // validation.
    saveButton_->setEnabled(allRequiredFieldsEntered());
}

void RPTFeedbackUserDataViewController::viewWillDisappear(bool animated) {
    ui::TableViewController::viewWillDisappear(animated);
    ui::Application::sharedApplication().setStatusBarStyle(statusBarStyle_);
}

long RPTFeedbackUserDataViewController::tableViewNumberOfRowsInSection(ui::TableView&, long) {
    auto manager = manager_.lock();
    if (!manager) return 0;
    long rows = 0;
    // The rows are the visible fields: two when both are shown, one when only one is shown, and
    // none when both are hidden.
    if (manager->requireUserName() != RPTFeedbackUserDataHidden) ++rows;
    if (manager->requireUserEmail() != RPTFeedbackUserDataHidden) ++rows;
    return rows;
}

std::optional<std::string> RPTFeedbackUserDataViewController::tableViewTitleForFooterInSection(
    ui::TableView&, long section) {
    if (section == 0) return RPTReporterLocalizedString("ReporterFeedbackUserDataDescription");
    return std::nullopt;
}

std::shared_ptr<ui::TableViewCell>
RPTFeedbackUserDataViewController::tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                                  const ui::IndexPath& indexPath) {
    auto manager = manager_.lock();
    // A reused cell keeps its label and style; only its text field is replaced further down.
    auto cell = tableView.dequeueReusableCellWithIdentifier(kInputCell);
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, kInputCell);
        cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        cell->setBackgroundColor(ui::Color::whiteColor());
    }
    // Without a manager, both flags are false and the row falls to the e-mail branch.
    const bool askName = manager && manager->requireUserName() != RPTFeedbackUserDataHidden;
    const bool askEmail = manager && manager->requireUserEmail() != RPTFeedbackUserDataHidden;
    // A fresh field is made on every call. It starts 110 points from the left and leaves 35 on the
    // right, so a table 320 wide gives a field 175 wide.
    auto field = std::make_shared<ui::TextField>(
        ui::Rect(110, 11, tableView.frame().width() - 110 - 35, 24));
    if (pf::Device::profile().userInterfaceIdiom != pf::UserInterfaceIdiom::Pad) {
        field->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                   ui::ViewAutoresizingFlexibleTopMargin |
                                   ui::ViewAutoresizingFlexibleBottomMargin);
    }
    field->setAdjustsFontSizeToFitWidth(true);
    field->setTextColor(ui::Color::blackColor());
    field->setBackgroundColor(ui::Color::whiteColor());
    field->setAutocorrectionType(ui::TextAutocorrectionType::No);
    field->setTextAlignment(ui::TextAlignment::Left);
    field->setDelegate(
        std::static_pointer_cast<RPTFeedbackUserDataViewController>(shared_from_this()));
    // The tag is the row, which textFieldShouldReturn uses to find the next field at tag + 1.
    field->setTag(indexPath.row());
    field->setClearButtonMode(ui::TextFieldViewMode::WhileEditing);
    field->setEnabled(true);
    auto weak = std::weak_ptr<RPTFeedbackUserDataViewController>(
        std::static_pointer_cast<RPTFeedbackUserDataViewController>(shared_from_this()));
    // Row 0 is the name row only when the name is asked. Otherwise every row is the e-mail row, so
    // with the name hidden, row 0 shows the e-mail.
    const bool nameRow = indexPath.row() == 0 && askName;
    if (nameRow) {
        field->setPlaceholder(
            RPTReporterLocalizedString("ReporterFeedbackUserDataNamePlaceHolder"));
        field->setText(name_);
        field->setKeyboardType(ui::KeyboardType::Default);
        // The Next key appears only when an e-mail row follows the name row.
        field->setReturnKeyType(askEmail ? ui::ReturnKeyType::Next : ui::ReturnKeyType::Done);
        field->setAutocapitalizationType(ui::TextAutocapitalizationType::Words);
        field->addTarget(
            [weak](ui::Control& sender) {
                if (auto self = weak.lock())
                    self->userNameEntered(static_cast<ui::TextField&>(sender));
            },
            ui::ControlEventEditingChanged);
    } else {
        field->setPlaceholder(
            RPTReporterLocalizedString("ReporterFeedbackUserDataEmailPlaceholder"));
        field->setText(email_);
        field->setKeyboardType(ui::KeyboardType::EmailAddress);
        field->setReturnKeyType(ui::ReturnKeyType::Done);
        field->setAutocapitalizationType(ui::TextAutocapitalizationType::None);
        field->addTarget(
            [weak](ui::Control& sender) {
                if (auto self = weak.lock())
                    self->userEmailEntered(static_cast<ui::TextField&>(sender));
            },
            ui::ControlEventEditingChanged);
    }
    cell->textLabel()->setText(RPTReporterLocalizedString(
        nameRow ? "ReporterFeedbackUserDataName" : "ReporterFeedbackUserDataEmail"));
    // A reused cell gives up its earlier field.
    for (const auto& subview : std::vector(cell->contentView()->subviews())) {
        if (std::dynamic_pointer_cast<ui::TextField>(subview)) subview->removeFromSuperview();
    }
    cell->contentView()->addSubview(field);
    // Focus goes to the name row, or to the e-mail row when there is no name row, so the keyboard
    // opens on the first field.
    if (nameRow || !askName) field->becomeFirstResponder();
    return cell;
}

bool RPTFeedbackUserDataViewController::allRequiredFieldsEntered() const {
    auto manager = manager_.lock();
    if (!manager) return false;
    // Hidden and optional fields never block saving on their own.
    if (manager->requireUserName() == RPTFeedbackUserDataRequired && name_.empty()) return false;
    if (manager->requireUserEmail() == RPTFeedbackUserDataRequired && email_.empty()) return false;
    // An e-mail that is entered must validate even when it is optional: an optional "a@" blocks
    // Save, while an empty one passes.
    if (!email_.empty()) return rpt_validateEmail(email_);
    return true;
}

void RPTFeedbackUserDataViewController::userNameEntered(const ui::TextField& field) {
    name_ = field.text();
    if (saveButton_) saveButton_->setEnabled(allRequiredFieldsEntered());
}

void RPTFeedbackUserDataViewController::userEmailEntered(const ui::TextField& field) {
    email_ = field.text();
    if (saveButton_) saveButton_->setEnabled(allRequiredFieldsEntered());
}

bool RPTFeedbackUserDataViewController::textFieldShouldReturn(ui::TextField& field) {
    // Return moves focus to the field tagged with the next row, if there is one, and goes no
    // further.
    if (auto next = view()->viewWithTag(field.tag() + 1)) {
        if (auto nextField = std::dynamic_pointer_cast<ui::TextField>(next)) {
            nextField->becomeFirstResponder();
            return false;
        }
    }
    // On the last field, Return saves only when the form is valid; otherwise the keyboard stays
    // up.
    if (allRequiredFieldsEntered()) {
        field.resignFirstResponder();
        saveAction();
    }
    return false;
}

void RPTFeedbackUserDataViewController::dismissAction() {
    if (auto d = delegate_.lock()) d->userDataUpdateCancelled();
}

void RPTFeedbackUserDataViewController::saveAction() {
    if (auto manager = manager_.lock()) {
        // Hidden fields leave the manager's values untouched.
        if (manager->requireUserName() != RPTFeedbackUserDataHidden) manager->setUserName(name_);
        if (manager->requireUserEmail() != RPTFeedbackUserDataHidden) manager->setUserEmail(email_);
    }
    // The delegate is told only after the values are stored, so it can read them from the manager.
    if (auto d = delegate_.lock()) d->userDataUpdateFinished();
}
