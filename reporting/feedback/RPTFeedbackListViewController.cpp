/*
 * Runs the feedback list screen. Section 0 holds the write button, section 1 the messages, and an
 * optional user data button and a delete-all button follow in sections that are renumbered on each
 * pass. Loading notifications disable the refresh button and then rebuild the list. Compose and
 * user data screens are presented modally or pushed, and their results come back through the
 * delegate methods below, where userDataComposeFlow_ and userDataModal_ decide whether to dismiss,
 * pop or continue to compose. Remote attachments download as rows or previews need them.
 * cachedPreviewItems_ lists all previewable attachments of all messages, which is the preview
 * controller's data.
 */
#include "reporting/feedback/RPTFeedbackListViewController.h"

#include <algorithm>

#include "platform/Device.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTImageHelpers.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"

namespace {

constexpr const char* kResourceBundle = "ReporterSDKResources.bundle";
// These two tags tell the delete confirmation and the link menu apart in the dismiss handler they
// share.
constexpr long kDeleteConfirmationTag = 0;
constexpr long kLinkMenuTag = 1;
// These tags let a reused cell find the views it added earlier instead of adding them again.
constexpr long kClassicButtonTag = 4711;  // the classic look's button in a button row
constexpr long kLastSyncLabelTag = 4712;  // the classic look's last-sync label
constexpr long kSeparatorTag = 4713;      // the one-point line on top of a row

// Takes 0 to 255 channel values and returns an opaque colour.
ui::Color rgb(double r, double g, double b) {
    return ui::Color::colorWithRed(r / 255, g / 255, b / 255, 1);
}
// Tablets show alerts and phones show action sheets, both for delete-all and for links.
bool isPad() { return pf::Device::profile().userInterfaceIdiom == pf::UserInterfaceIdiom::Pad; }

}  // namespace

// Without a manager, the entry object's feedback module is used. It is held weakly, so every use
// locks it and treats a missing manager as having no messages.
RPTFeedbackListViewController::RPTFeedbackListViewController(
    ui::TableViewStyle style, bool modal, std::shared_ptr<RPTFeedbackManager> manager)
    : RPTReporterBaseViewController(style, modal),
      manager_(manager ? manager : RPTFeedbackManager::entryFeedbackManager()),
      lastUpdateDateFormatter_({.dateStyle = pf::DateFormatterStyle::Short,
                                .timeStyle = pf::DateFormatterStyle::Short}) {}

RPTFeedbackListViewController::~RPTFeedbackListViewController() {
    // Drops the observer tokens and cancels a form push from viewDidAppear that hasn't run yet.
    observers_.clear();
    if (delayedUserData_) delayedUserData_->cancel();
}

std::shared_ptr<RPTFeedbackListViewController> RPTFeedbackListViewController::self() {
    // Requires the screen to be owned by a shared_ptr; each callback below captures the weak form
    // of this pointer.
    return std::static_pointer_cast<RPTFeedbackListViewController>(shared_from_this());
}

// ---- Life cycle ---------------------------------------------------------------------------

void RPTFeedbackListViewController::viewDidLoad() {
    RPTReporterBaseViewController::viewDidLoad();
    auto& center = pf::NotificationCenter::defaultCenter();
    std::weak_ptr<RPTFeedbackListViewController> weak = self();
    // The observers capture the screen weakly, so the notification center never keeps it alive.
    observers_.push_back(center.addObserver(kRPTReporterFeedbackMessagesLoadingStarted, nullptr,
                                            [weak](const pf::Notification&) {
                                                if (auto s = weak.lock())
                                                    s->startLoadingIndicator();
                                            }));
    observers_.push_back(center.addObserver(kRPTReporterFeedbackMessagesLoadingFinished, nullptr,
                                            [weak](const pf::Notification&) {
                                                if (auto s = weak.lock()) s->updateList();
                                            }));
    setTitle(RPTReporterLocalizedString("ReporterFeedbackListTitle"));
    auto table = tableView();
    table->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    table->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                               ui::ViewAutoresizingFlexibleHeight);
    auto manager = manager_.lock();
    // The classic look uses its own grey table background and separator colours.
    if (manager && manager->isPreiOS7Environment()) {
        table->setBackgroundColor(ui::Color::colorWithRed(0.82, 0.84, 0.84, 1));
        table->setSeparatorColor(ui::Color::colorWithRed(0.79, 0.79, 0.79, 1));
    }
    // No pull-to-refresh control on this platform: the bar's refresh button reloads.
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::createWithBarButtonSystemItem(
        ui::BarButtonSystemItem::Refresh, [weak](ui::BarButtonItem&) {
            if (auto s = weak.lock()) s->reloadList();
        }));
}

void RPTFeedbackListViewController::viewDidAppear(bool animated) {
    // Cleared on each appearance, so a compose flow from an earlier visit can't steer the delegate
    // methods below.
    userDataComposeFlow_ = false;
    auto manager = manager_.lock();
    if (manager) {
        // Registers this screen as the manager's current list while visible; viewWillDisappear
        // unregisters it.
        manager->setCurrentFeedbackListViewController(self());
        manager->updateMessagesListIfRequired();
    }
    // The user data form comes first only when there are no messages yet, the user can enter data,
    // required data is missing and the user has not been asked before.
    if (manager && manager->numberOfMessages() == 0 && manager->askManualUserDataAvailable() &&
        manager->requireManualUserDataMissing() && !manager->didAskUserData()) {
        userDataComposeFlow_ = true;
        // The manager decides how the form appears: modally right away, or pushed on the
        // navigation stack from a job queued on the main queue instead of in the middle of this
        // appearance.
        if (manager->showFirstRequiredPresentationModal()) {
            setUserDataAction();
        } else {
            std::weak_ptr<RPTFeedbackListViewController> weak = self();
            auto clock = pf::Clock::current();
            delayedUserData_ = clock->schedule(
                clock->now(), pf::ClockTarget::queue(pf::DispatchQueue::main()), [weak] {
                    if (auto s = weak.lock()) s->showDelayedUserDataViewController();
                });
        }
    } else {
        tableView()->reloadData();
    }
    RPTReporterBaseViewController::viewDidAppear(animated);
}

void RPTFeedbackListViewController::viewWillDisappear(bool animated) {
    if (auto manager = manager_.lock()) manager->setCurrentFeedbackListViewController({});
    RPTReporterBaseViewController::viewWillDisappear(animated);
}

// An empty pair of updates makes the table ask for row heights again, because message heights
// depend on the table's width.
void RPTFeedbackListViewController::willRotateToInterfaceOrientation(int, double) {
    tableView()->beginUpdates();
    tableView()->endUpdates();
}

// ---- Loading ------------------------------------------------------------------------------

void RPTFeedbackListViewController::reloadList() {
    // The refresh button stays disabled until the loading-finished notification calls updateList.
    startLoadingIndicator();
    if (auto manager = manager_.lock()) manager->updateMessagesList();
}

void RPTFeedbackListViewController::startLoadingIndicator() {
    if (auto item = navigationItem().rightBarButtonItem()) item->setEnabled(false);
}

void RPTFeedbackListViewController::stopLoadingIndicator() {
    if (auto item = navigationItem().rightBarButtonItem()) item->setEnabled(true);
}

void RPTFeedbackListViewController::updateList() {
    auto table = tableView();
    const double h0 = table->contentSize().height;
    const ui::Point offset = table->contentOffset();
    refreshPreviewItems();
    table->reloadData();
    const double h1 = table->contentSize().height;
    // Moves the view only when a list was shown before, the new content is taller than the table,
    // it grew and no new-style refresh is running. For example, 800 growing to 1000 moves an
    // offset of 100 to 300.
    if (h0 > 0 && h1 > table->frame().height() && h1 > h0 && !isRefreshingWithNewControl()) {
        // Rows that came in above keep what the user was looking at in its place.
        table->setContentOffset({offset.x, offset.y + (h1 - h0)}, false);
    }
    stopLoadingIndicator();
    table->flashScrollIndicators();
}

void RPTFeedbackListViewController::refreshPreviewItems() {
    // Clears the cache first, then rebuilds it in message order and, within each message, in
    // previewable order; the preview index is a position in this flat list. Without a manager the
    // result is an empty list, not an unset one.
    cachedPreviewItems_.reset();
    RPTFeedbackMessage::Attachments items;
    if (auto manager = manager_.lock()) {
        for (std::size_t i = 0; i < manager->numberOfMessages(); ++i) {
            for (auto& attachment : manager->messageAtIndex(i)->previewableAttachments()) {
                items.push_back(std::move(attachment));
            }
        }
    }
    cachedPreviewItems_ = std::move(items);
}

// ---- Actions ------------------------------------------------------------------------------

void RPTFeedbackListViewController::newFeedbackAction() {
    auto manager = manager_.lock();
    if (!manager) return;
    auto compose = std::make_shared<RPTFeedbackComposeViewController>(manager);
    // The compose screen reports to the manager's delegate directly, not to this list.
    compose->setDelegate(manager->delegate());
    presentViewController(manager->customNavigationControllerWithRootViewController(
                              compose, ui::ModalPresentationStyle::FormSheet),
                          true, nullptr);
}

void RPTFeedbackListViewController::setUserDataAction() {
    auto manager = manager_.lock();
    if (!manager) return;
    auto form =
        std::make_shared<RPTFeedbackUserDataViewController>(ui::TableViewStyle::Grouped, manager);
    form->setDelegate(self());
    // Marks the form as modal, so the user data callbacks dismiss it instead of popping.
    userDataModal_ = true;
    presentViewController(manager->customNavigationControllerWithRootViewController(
                              form, ui::ModalPresentationStyle::FormSheet),
                          true, nullptr);
}

void RPTFeedbackListViewController::showDelayedUserDataViewController() {
    // Clears the handle of the job that just ran. Without a navigation controller, the form is
    // built but never shown.
    delayedUserData_.reset();
    auto form = std::make_shared<RPTFeedbackUserDataViewController>(ui::TableViewStyle::Grouped,
                                                                    manager_.lock());
    form->setDelegate(self());
    userDataModal_ = false;
    if (auto* navigation = navigationController()) navigation->pushViewController(form, true);
}

void RPTFeedbackListViewController::deleteAllMessagesAction() {
    // On a tablet, the alert's first other button confirms. On a phone, the sheet's destructive
    // button does.
    if (isPad()) {
        auto alert = ui::AlertView::create(
            RPTReporterLocalizedString("ReporterFeedbackListButonDeleteAllMessages"),
            RPTReporterLocalizedString("ReporterFeedbackListDeleteAllTitle"), self(),
            RPTReporterLocalizedString("ReporterFeedbackListDeleteAllCancel"),
            {RPTReporterLocalizedString("ReporterFeedbackListDeleteAllDelete")});
        alert->setTag(kDeleteConfirmationTag);
        alert->show();
    } else {
        auto sheet = ui::ActionSheet::create(
            RPTReporterLocalizedString("ReporterFeedbackListDeleteAllTitle"), self(),
            RPTReporterLocalizedString("ReporterFeedbackListDeleteAllCancel"),
            RPTReporterLocalizedString("ReporterFeedbackListDeleteAllDelete"), {});
        sheet->setTag(kDeleteConfirmationTag);
        sheet->setActionSheetStyle(ui::ActionSheetStyle::BlackOpaque);
        sheet->showInView(viewForShowingActionSheetOnPhone());
    }
}

void RPTFeedbackListViewController::deleteAllMessages() {
    if (auto manager = manager_.lock()) manager->deleteAllMessages();
    // Rebuilds the preview cache before reloading, so preview indices match the empty list.
    refreshPreviewItems();
    tableView()->reloadData();
}

ui::View* RPTFeedbackListViewController::viewForShowingActionSheetOnPhone() {
    // Walks from the window's root controller through the presented chain to the topmost one, so
    // the sheet appears over any form on top. Outside a window it falls back to this screen's own
    // view.
    ui::Window* window = view()->window();
    std::shared_ptr<ui::ViewController> top = window ? window->rootViewController() : nullptr;
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return top ? top->view().get() : view().get();
}

// ---- Sections and rows --------------------------------------------------------------------

long RPTFeedbackListViewController::numberOfSectionsInTableView(ui::TableView&) {
    // Both button sections are reset to -1 each time, so an index from an earlier count can't
    // match. Examples: user data available and three messages give user 2, delete 3, count 4; no
    // user data and messages give delete 2, count 3; neither gives 2.
    deleteButtonSection_ = -1;
    userButtonSection_ = -1;
    long count = 2;
    auto manager = manager_.lock();
    if (!manager) return count;
    if (manager->isManualUserDataAvailable() || manager->didAskUserData()) {
        userButtonSection_ = 2;
        count = 3;
    }
    if (manager->numberOfMessages() > 0) deleteButtonSection_ = count++;
    return count;
}

long RPTFeedbackListViewController::tableViewNumberOfRowsInSection(ui::TableView&, long section) {
    auto manager = manager_.lock();
    // Section 1 has one row per message; every other section has a single button row.
    if (section == 1) return manager ? static_cast<long>(manager->numberOfMessages()) : 0;
    return 1;
}

std::string RPTFeedbackListViewController::lastUpdatedText() {
    auto manager = manager_.lock();
    // Inserts the last check time, or the "never updated" text, into the localized label.
    return rpt_localizedStringWithValue(
        "ReporterFeedbackListLastUpdated",
        manager && manager->lastCheck()
            ? lastUpdateDateFormatter_.stringFromDate(*manager->lastCheck())
            : RPTReporterLocalizedString("ReporterFeedbackListNeverUpdated"));
}

std::string RPTFeedbackListViewController::userDataButtonTitle() {
    auto manager = manager_.lock();
    if (!manager) return "";
    // The name decides first: if it is required, or optional and set, the button shows it, with
    // "-" for a required name that is missing. The email follows the same rule. Otherwise the
    // button offers to set the name when the name is optional, and to set the email in every other
    // case.
    const auto name = manager->requireUserName(), email = manager->requireUserEmail();
    if (name == RPTFeedbackUserDataRequired ||
        (name == RPTFeedbackUserDataOptional && manager->userName())) {
        return rpt_localizedStringWithValue("ReporterFeedbackListButonUserDataWithName",
                                            manager->userName().value_or("-"));
    }
    if (email == RPTFeedbackUserDataRequired ||
        (email == RPTFeedbackUserDataOptional && manager->userEmail())) {
        return rpt_localizedStringWithValue("ReporterFeedbackListButonUserDataWithEmail",
                                            manager->userEmail().value_or("-"));
    }
    return RPTReporterLocalizedString(name == RPTFeedbackUserDataOptional
                                          ? "ReporterFeedbackListButonUserDataSetName"
                                          : "ReporterFeedbackListButonUserDataSetEmail");
}

std::shared_ptr<ui::TableViewCell> RPTFeedbackListViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& tableView, const ui::IndexPath& indexPath) {
    auto manager = manager_.lock();
    const bool classic = manager && manager->isPreiOS7Environment();
    const double width = tableView.frame().width();
    // Reuses the tagged one-point line. When the cell has no width yet, it uses the table width
    // instead.
    auto separator = [&](ui::View& cell) {
        auto line = cell.viewWithTag(kSeparatorTag);
        if (!line) {
            line = std::make_shared<ui::View>();
            line->setTag(kSeparatorTag);
            line->setBackgroundColor(rgb(215, 215, 215));
            line->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
            cell.addSubview(line);
        }
        line->setFrame(ui::Rect(0, 0, cell.frame().width() > 0 ? cell.frame().width() : width, 1));
    };

    if (indexPath.section == 1) {
        auto cell = std::dynamic_pointer_cast<RPTFeedbackListViewCell>(
            tableView.dequeueReusableCellWithIdentifier("MessageCell"));
        if (!cell) {
            cell = std::make_shared<RPTFeedbackListViewCell>(ui::TableViewCellStyle::Default,
                                                             "MessageCell");
            cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
            cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        }
        auto message =
            manager ? manager->messageAtIndex(static_cast<std::size_t>(indexPath.row())) : nullptr;
        // Even rows get background style 1 and odd rows style 0, so classic rows alternate between
        // grey 235 and grey 245.
        cell->setBackgroundStyle(indexPath.row() % 2 == 0 ? 1 : 0);
        cell->setStyle(classic ? 0 : 1);
        cell->setMessage(message);
        // Link taps in the text reach attributedLabelDidSelectLinkWithURL.
        cell->labelText()->setDelegate(self());
        cell->labelText()->setUserInteractionEnabled(true);
        cell->setDelegate(self());
        if (message) {
            cell->setAttachments(message->previewableAttachments());
            // Starts a download for every attachment of the message that still needs its file and
            // isn't already loading, not only the previewable ones.
            for (const auto& attachment : message->attachments()) {
                if (attachment->needsLoadingFromURL() && !attachment->isLoading())
                    downloadAttachment(attachment);
            }
        }
        // The classic look draws a line over every row; the flat look skips the first message row.
        if (classic || indexPath.row() != 0) separator(*cell);
        cell->setNeedsLayout();
        return cell;
    }

    // Any section that is neither 0 nor the user data section uses the delete cell.
    const char* identifier = indexPath.section == 0                    ? "ButtonTopCell"
                             : indexPath.section == userButtonSection_ ? "ButtonBottomCell"
                                                                       : "ButtonDeleteCell";
    auto cell = tableView.dequeueReusableCellWithIdentifier(identifier);
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
        cell->textLabel()->setFont(ui::Font::systemFontOfSize(14));
        cell->textLabel()->setNumberOfLines(0);
        cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
        // Classic rows get no selection highlight: their embedded button handles the tap, and row
        // selection is ignored there.
        cell->setSelectionStyle(classic ? ui::TableViewCellSelectionStyle::None
                                        : ui::TableViewCellSelectionStyle::Gray);
    }
    std::string title;
    ui::Color color = rgb(35, 111, 251);
    // The action is used only by the classic button. In the flat look, taps arrive through
    // tableViewDidSelectRowAtIndexPath.
    std::function<void()> action;
    // Where the classic button starts vertically. In the top row it is 34, right below the
    // last-sync label, which spans 6 to 34.
    double classicTop = 34;
    std::weak_ptr<RPTFeedbackListViewController> weak = self();
    if (indexPath.section == 0) {
        title = RPTReporterLocalizedString(manager && manager->numberOfMessages() > 0
                                               ? "ReporterFeedbackListButonWriteResponse"
                                               : "ReporterFeedbackListButonWriteFeedback");
        action = [weak] {
            if (auto s = weak.lock()) s->newFeedbackAction();
        };
    } else if (indexPath.section == userButtonSection_) {
        title = userDataButtonTitle();
        action = [weak] {
            if (auto s = weak.lock()) s->setUserDataAction();
        };
        classicTop = 18;
    } else {
        title = RPTReporterLocalizedString("ReporterFeedbackListButonDeleteAllMessages");
        color = rgb(251, 35, 35);
        action = [weak] {
            if (auto s = weak.lock()) s->deleteAllMessagesAction();
        };
        classicTop = 12;
    }
    if (!classic) {
        cell->textLabel()->setText(title);
        cell->textLabel()->setTextColor(color);
        return cell;
    }
    auto button = std::dynamic_pointer_cast<ui::Button>(cell->viewWithTag(kClassicButtonTag));
    if (!button) {
        button = ui::Button::buttonWithType(ui::ButtonType::Custom);
        button->setTag(kClassicButtonTag);
        button->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
        cell->addSubview(button);
    }
    // Clears the targets first, so a reused cell doesn't also fire the action of the row it showed
    // before.
    button->removeAllTargets();
    button->addTarget([action](ui::Control&) { action(); }, ui::ControlEventTouchUpInside);
    // A 42-point button with 10-point margins. Row heights of 87 for the top row and 65 for the
    // others leave room for it below each top offset.
    button->setFrame(ui::Rect(10, classicTop, width - 20, 42));
    button->setTitle(title, ui::ControlStateNormal);
    const bool deleteRow = indexPath.section == deleteButtonSection_;
    const auto image = [](const char* name) {
        auto loaded = rpt_imageNamed(name, kResourceBundle);
        // Stretches the image from a 10-point left cap so the rounded end keeps its shape; a
        // missing image gives no background image.
        return loaded ? loaded->stretchableImageWithLeftCapWidth(10, 0) : nullptr;
    };
    button->setBackgroundImage(
        image(deleteRow ? "buttonRoundedDelete.png" : "buttonRoundedRegular.png"),
        ui::ControlStateNormal);
    button->setBackgroundImage(image(deleteRow ? "buttonRoundedDeleteHighlighted.png"
                                               : "buttonRoundedRegularHighlighted.png"),
                               ui::ControlStateHighlighted);
    button->titleLabel()->setFont(ui::Font::boldSystemFontOfSize(14));
    button->setTitleColor(deleteRow ? rgb(240, 240, 240) : rgb(58, 58, 58), ui::ControlStateNormal);
    button->setTitleShadowColor(deleteRow ? rgb(125, 0, 0) : ui::Color::whiteColor(),
                                ui::ControlStateNormal);
    button->titleLabel()->setShadowOffset({0, deleteRow ? -1.0 : 1.0});
    if (indexPath.section == 0) {
        auto label = std::dynamic_pointer_cast<ui::Label>(cell->viewWithTag(kLastSyncLabelTag));
        if (!label) {
            label = std::make_shared<ui::Label>();
            label->setTag(kLastSyncLabelTag);
            label->setFont(ui::Font::systemFontOfSize(10));
            label->setTextColor(rgb(75, 75, 75));
            label->setTextAlignment(ui::TextAlignment::Center);
            label->setBackgroundColor(rgb(245, 245, 245));
            label->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
            cell->addSubview(label);
        }
        label->setFrame(ui::Rect(0, 6, width, 28));
        label->setText(lastUpdatedText());
    }
    // Section 2 is the user data row when there is one; otherwise it is the delete row.
    if (indexPath.section == 2) separator(*cell);
    return cell;
}

std::optional<double> RPTFeedbackListViewController::tableViewHeightForRowAtIndexPath(
    ui::TableView& tableView, const ui::IndexPath& indexPath) {
    auto manager = manager_.lock();
    const bool classic = manager && manager->isPreiOS7Environment();
    // The classic top row is 87 points tall, for the last-sync label plus the button.
    if (indexPath.section == 0) return classic ? 87 : 44;
    if (indexPath.section == 1) {
        auto message =
            manager ? manager->messageAtIndex(static_cast<std::size_t>(indexPath.row())) : nullptr;
        // A row without a message, for example while the list is changing, falls back to the
        // standard 44 points.
        if (!message) return 44;
        return RPTFeedbackListViewCell::heightForRowWithMessage(*message,
                                                                tableView.frame().width());
    }
    return classic ? 65 : 44;
}

std::optional<double> RPTFeedbackListViewController::tableViewHeightForHeaderInSection(
    ui::TableView&, long section) {
    auto manager = manager_.lock();
    // Returning nothing leaves the table's default header height.
    if (section == 0 && !(manager && manager->isPreiOS7Environment())) return 30;
    return std::nullopt;
}

std::shared_ptr<ui::View> RPTFeedbackListViewController::tableViewViewForHeaderInSection(
    ui::TableView& tableView, long section) {
    auto manager = manager_.lock();
    // The flat look shows the last-update line in this header; the classic look shows it inside
    // the top cell instead.
    if (section != 0 || (manager && manager->isPreiOS7Environment())) return nullptr;
    const double width = tableView.frame().width();
    auto header = std::make_shared<ui::View>(ui::Rect(0, 0, width, 30));
    auto label = std::make_shared<ui::Label>(ui::Rect(16, 5, width - 32, 25));
    label->setFont(ui::Font::systemFontOfSize(10));
    label->setTextColor(rgb(75, 75, 75));
    label->setText(lastUpdatedText());
    header->addSubview(label);
    return header;
}

void RPTFeedbackListViewController::tableViewDidSelectRowAtIndexPath(
    ui::TableView&, const ui::IndexPath& indexPath) {
    auto manager = manager_.lock();
    // Classic rows react only through their buttons, so selecting a row does nothing there.
    if (!manager || manager->isPreiOS7Environment()) return;
    if (indexPath.section == 0) {
        newFeedbackAction();
    } else if (indexPath.section == userButtonSection_) {
        setUserDataAction();
    } else if (indexPath.section == deleteButtonSection_) {
        deleteAllMessagesAction();
    }
}

bool RPTFeedbackListViewController::tableViewCanEditRowAtIndexPath(ui::TableView&,
                                                                   const ui::IndexPath& indexPath) {
    return indexPath.section == 1;
}

ui::TableViewCellEditingStyle RPTFeedbackListViewController::tableViewEditingStyleForRowAtIndexPath(
    ui::TableView&, const ui::IndexPath& indexPath) {
    return indexPath.section == 1 ? ui::TableViewCellEditingStyle::Delete
                                  : ui::TableViewCellEditingStyle::None;
}

void RPTFeedbackListViewController::tableViewCommitEditingStyleForRowAtIndexPath(
    ui::TableView& tableView, ui::TableViewCellEditingStyle style, const ui::IndexPath& indexPath) {
    auto manager = manager_.lock();
    if (!manager || style != ui::TableViewCellEditingStyle::Delete || indexPath.section != 1)
        return;
    auto message = manager->messageAtIndex(static_cast<std::size_t>(indexPath.row()));
    const bool hadAttachments = message && !message->attachments().empty();
    // The table changes only after the manager confirms the deletion.
    if (!manager->deleteMessageAtIndex(static_cast<std::size_t>(indexPath.row()))) return;
    if (manager->numberOfMessages() > 0) {
        tableView.deleteRowsAtIndexPaths({indexPath}, ui::TableViewRowAnimation::Automatic);
    } else {
        // Deleting the last message also removes the delete-all section, so the whole table
        // reloads instead of animating one row.
        tableView.reloadData();
    }
    // hadAttachments was read before deleting, because the message is gone afterwards. The preview
    // cache is rebuilt only when there were attachments.
    if (hadAttachments) refreshPreviewItems();
}

// ---- User data and compose ----------------------------------------------------------------

void RPTFeedbackListViewController::userDataUpdateFinished() {
    if (auto manager = manager_.lock()) manager->saveMessages();
    refreshPreviewItems();
    // Outside the compose flow, the form came from the user data button, which always presents it
    // modally, so a dismiss closes it.
    if (!userDataComposeFlow_) {
        dismissViewControllerAnimated(true, nullptr);
        return;
    }
    std::weak_ptr<RPTFeedbackListViewController> weak = self();
    // A modal form is dismissed first and then compose opens modally. A pushed form is followed by
    // a pushed compose screen that reports to this list, so its result comes back here.
    if (userDataModal_) {
        dismissViewControllerAnimated(true, [weak] {
            if (auto s = weak.lock()) s->newFeedbackAction();
        });
    } else if (auto* navigation = navigationController()) {
        auto compose = std::make_shared<RPTFeedbackComposeViewController>(manager_.lock());
        compose->setDelegate(self());
        navigation->pushViewController(compose, true);
    }
}

void RPTFeedbackListViewController::userDataUpdateCancelled() {
    if (!userDataComposeFlow_) {
        dismissViewControllerAnimated(true, nullptr);
        return;
    }
    std::weak_ptr<RPTFeedbackListViewController> weak = self();
    // Cancelling in the compose flow goes back to the list: a modal form is dismissed and the
    // table reloaded, and a pushed form is popped.
    if (userDataModal_) {
        dismissViewControllerAnimated(true, [weak] {
            if (auto s = weak.lock()) s->tableView()->reloadData();
        });
    } else if (auto* navigation = navigationController()) {
        navigation->popToViewController(this, true);
    }
}

bool RPTFeedbackListViewController::feedbackComposeViewControllerDidFinishWithResult(
    RPTFeedbackComposeViewController& controller, RPTFeedbackComposeResult result) {
    std::weak_ptr<RPTFeedbackListViewController> weak = self();
    // Closes the compose screen the same way it was shown, following the user data form's modal or
    // pushed choice.
    if (userDataComposeFlow_) {
        if (userDataModal_) {
            dismissViewControllerAnimated(true, [weak] {
                if (auto s = weak.lock()) s->tableView()->reloadData();
            });
        } else if (auto* navigation = navigationController()) {
            navigation->popToViewController(this, true);
        }
    } else {
        dismissViewControllerAnimated(true, nullptr);
    }
    if (auto manager = manager_.lock()) {
        if (auto d = manager->delegate().lock()) {
            // Forwards the result to the manager's delegate. If that delegate returns false from
            // the result method, it then gets the plain finish call. This method always reports
            // true to its own caller.
            if (!d->feedbackComposeViewControllerDidFinishWithResult(controller, result)) {
                d->feedbackComposeViewControllerDidFinish(controller);
            }
        }
    }
    return true;
}

// ---- Links --------------------------------------------------------------------------------

bool RPTFeedbackListViewController::attributedLabelDidSelectLinkWithURL(RPTAttributedLabel&,
                                                                        const std::string& url) {
    const std::string cancel = RPTReporterLocalizedString("ReporterFeedbackListLinkActionCancel");
    const std::vector<std::string> others = {
        RPTReporterLocalizedString("ReporterFeedbackListLinkActionOpen"),
        RPTReporterLocalizedString("ReporterFeedbackListLinkActionCopy")};
    // The URL becomes the menu's title, so handleLinkMenu reads it back from there. After cancel,
    // the first other button is Open and the next is Copy.
    if (isPad()) {
        auto alert = ui::AlertView::create(url, "", self(), cancel, others);
        alert->setTag(kLinkMenuTag);
        alert->show();
    } else {
        auto sheet = ui::ActionSheet::create(url, self(), cancel, std::nullopt, others);
        sheet->setTag(kLinkMenuTag);
        sheet->setActionSheetStyle(ui::ActionSheetStyle::BlackOpaque);
        sheet->showInView(viewForShowingActionSheetOnPhone());
    }
    return true;
}

void RPTFeedbackListViewController::handleLinkMenu(const std::string& title, bool open, bool copy) {
    // Lowercases the text only to test the scheme; the URL is opened exactly as written.
    const std::string lower = pf::text::lowercase(title);
    if (open) {
        // Message texts come from outside: only web links are opened.
        if (lower.starts_with("http://") || lower.starts_with("https://")) {
            ui::Application::sharedApplication().openURL(title);
        }
    } else if (copy) {
        // Copy places the text on the pasteboard as a URL, with no scheme check.
        ui::Pasteboard::generalPasteboard().setURL(title);
    }
}

void RPTFeedbackListViewController::menuDismissed(long tag, const std::string& title, long button,
                                                  long cancel, long confirm, long firstOther) {
    // Cancel ends every menu before the tag is checked.
    if (button == cancel) return;
    if (tag == kDeleteConfirmationTag) {
        if (button == confirm) deleteAllMessages();
    } else if (tag == kLinkMenuTag) {
        // The link menu's first other button opens and the one after it copies.
        handleLinkMenu(title, button == firstOther, button == firstOther + 1);
    }
}

void RPTFeedbackListViewController::alertViewDidDismissWithButtonIndex(ui::AlertView& alertView,
                                                                       long buttonIndex) {
    // The tablet's alerts confirm with their first other button.
    menuDismissed(alertView.tag(), alertView.title(), buttonIndex, alertView.cancelButtonIndex(),
                  alertView.firstOtherButtonIndex(), alertView.firstOtherButtonIndex());
}

void RPTFeedbackListViewController::actionSheetDidDismissWithButtonIndex(ui::ActionSheet& sheet,
                                                                         long buttonIndex) {
    // The phone's sheets confirm with their destructive button.
    menuDismissed(sheet.tag(), sheet.title(), buttonIndex, sheet.cancelButtonIndex(),
                  sheet.destructiveButtonIndex(), sheet.firstOtherButtonIndex());
}

// ---- Attachments --------------------------------------------------------------------------

void RPTFeedbackListViewController::downloadAttachment(
    const std::shared_ptr<RPTFeedbackMessageAttachment>& attachment) {
    std::weak_ptr<RPTFeedbackListViewController> weak = self();
    std::weak_ptr<RPTFeedbackMessageAttachment> weakAttachment = attachment;
    // Both objects are captured weakly. A failed download, a closed screen or a released
    // attachment does nothing and saves nothing.
    attachment->loadFromSourceURL([weak, weakAttachment](bool stored) {
        auto s = weak.lock();
        auto a = weakAttachment.lock();
        if (!s || !a || !stored) return;
        auto manager = s->manager_.lock();
        if (!manager) return;
        // The list may have changed while the download ran: find the message's row now.
        for (std::size_t row = 0; row < manager->numberOfMessages(); ++row) {
            const auto& attachments = manager->messageAtIndex(row)->attachments();
            if (std::find(attachments.begin(), attachments.end(), a) != attachments.end()) {
                s->tableView()->reloadRowsAtIndexPaths(
                    {ui::IndexPath::indexPathForRow(static_cast<long>(row), 1)},
                    ui::TableViewRowAnimation::None);
                break;
            }
        }
        // Saves the stored file into the messages even when no row holds the attachment any more.
        manager->saveMessages();
    });
}

void RPTFeedbackListViewController::listCellDidSelectAttachment(
    RPTFeedbackListViewCell&, std::shared_ptr<RPTFeedbackMessageAttachment> attachment) {
    auto preview = std::make_shared<ui::PreviewController>();
    preview->setDataSource(self());
    // Kept weakly so download callbacks can reload the preview while it is shown.
    previewController_ = preview;
    if (!cachedPreviewItems_) refreshPreviewItems();
    // Looks up the attachment by pointer in the flat cache. If it isn't found, the preview keeps
    // its default index.
    auto it = std::find(cachedPreviewItems_->begin(), cachedPreviewItems_->end(), attachment);
    if (it != cachedPreviewItems_->end()) {
        preview->setCurrentPreviewItemIndex(static_cast<long>(it - cachedPreviewItems_->begin()));
    }
    presentViewController(preview, true, nullptr);
}

long RPTFeedbackListViewController::numberOfPreviewItemsInPreviewController(
    ui::PreviewController&) {
    // Builds the cache on first use when no list update has built it yet.
    if (!cachedPreviewItems_) refreshPreviewItems();
    return static_cast<long>(cachedPreviewItems_->size());
}

std::optional<ui::PreviewItem> RPTFeedbackListViewController::previewControllerPreviewItemAtIndex(
    ui::PreviewController&, long index) {
    // An index outside the cache, or a cache not yet built, gives no item.
    if (index < 0 || !cachedPreviewItems_ ||
        index >= static_cast<long>(cachedPreviewItems_->size())) {
        return std::nullopt;
    }
    auto item = (*cachedPreviewItems_)[static_cast<std::size_t>(index)];
    // Starts the download as soon as the preview asks for the item. The preview reloads whether
    // the download worked or not, and messages are saved only when a file was stored.
    if (item->needsLoadingFromURL() && !item->isLoading()) {
        std::weak_ptr<RPTFeedbackListViewController> weak = self();
        item->loadFromSourceURL([weak](bool stored) {
            auto s = weak.lock();
            if (!s) return;
            if (auto preview = s->previewController_.lock()) preview->reloadData();
            if (stored) {
                if (auto manager = s->manager_.lock()) manager->saveMessages();
            }
        });
    }
    std::optional<std::string> path;
    // Drops the first seven characters, the scheme prefix, to get a file path. An item without a
    // local file gets no path.
    if (auto local = item->localURL()) path = local->substr(std::string("file://").size());
    return ui::PreviewItem{item->previewItemTitle(), path};
}
