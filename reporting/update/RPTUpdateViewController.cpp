/*
 * Drives the update screen: it turns the update manager's version list into one web-page cell per
 * build, keeps the store button's label and enabled state in step with the manager, and sizes a
 * footer button that expands the list. viewDidLoad builds the header, the button and the
 * observers. viewWillAppear registers the screen as the manager's current one and calls
 * redrawTableView, which rebuilds cells_ and the footer. Cell and manager changes come back
 * through observeValueForKey, which acts only while the view is in a window. The manager is held
 * weakly, so methods lock it and mostly do nothing, or fall back, when it is gone.
 */
#include "reporting/update/RPTUpdateViewController.h"

#include <cmath>

#include "platform/Bundle.h"
#include "platform/Format.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTImageHelpers.h"
#include "reporting/base/RPTLog.h"
#include "reporting/base/RPTReporterEntry.h"
#include "reporting/update/RPTUpdateManager.h"
#include "ui/Application.h"
#include "ui/HTMLDocument.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/cairo/ImageContext.h"

namespace {

// Reuse identifier given to every cell; the cells are kept in cells_ and handed out directly
// rather than dequeued.
constexpr const char* kCellIdentifier = "PSWebTableViewCell";

// Components are on the 0 to 255 scale and divided down, so grey(245) is 245/255 in each channel,
// fully opaque.
ui::Color grey(double value) {
    return ui::Color::colorWithRed(value / 255, value / 255, value / 255, 1);
}
ui::Color rgb(double r, double g, double b) {
    return ui::Color::colorWithRed(r / 255, g / 255, b / 255, 1);
}

// Shorthands for the SDK's localized text and for HTML-escaping text placed into cell pages.
std::string localized(const char* key) { return RPTReporterLocalizedString(std::string(key)); }
std::string escaped(const std::string& text) { return ui::HTMLDocument::escape(text); }

}  // namespace

std::shared_ptr<RPTUpdateViewController> RPTUpdateViewController::create(
    bool modal, std::shared_ptr<RPTUpdateManager> manager) {
    // With no manager given, the shared entry object's manager is used; when there is no entry
    // either, the screen is made with none and its table stays empty.
    if (!manager) {
        if (auto entry = RPTReporterEntry::shared()) manager = entry->updateManager();
    }
    // Passkey is private, so outside code can reach the public constructor only through this
    // function, even though make_shared needs it public.
    return std::make_shared<RPTUpdateViewController>(Passkey{}, modal, std::move(manager));
}

RPTUpdateViewController::RPTUpdateViewController(Passkey, bool modal,
                                                 std::shared_ptr<RPTUpdateManager> manager)
    : RPTReporterBaseViewController(ui::TableViewStyle::Plain, modal), updateManager_(manager) {
    // The entry is looked up only when there is no manager; the store-environment flag comes from
    // the manager, else the entry, else the process-wide check.
    auto entry = manager ? nullptr : RPTReporterEntry::shared();
    isAppStoreEnvironment_ = manager ? manager->isAppStoreEnvironment()
                             : entry ? entry->isAppStoreEnvironment()
                                     : rpt_isAppStoreEnvironment();
    setTitle(localized("UpdateScreenTitle"));
    // Room for five cells up front; the vector still grows past that.
    cells_.reserve(5);
}

ui::Color RPTUpdateViewController::backgroundColor() const {
    return rpt_isPreiOS7Environment() ? grey(235) : ui::Color::whiteColor();
}

bool RPTUpdateViewController::isShownInWindow() {
    // isViewLoaded is tested first, so a screen whose view never loaded counts as not shown.
    return isViewLoaded() && view()->window() != nullptr;
}

// ---- building --------------------------------------------------------------------------

void RPTUpdateViewController::viewDidLoad() {
    RPTReporterBaseViewController::viewDidLoad();
    // Observers capture only a weak pointer, so the closures held by the notification centers
    // never keep the screen alive; a closure that finds it gone does nothing.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<RPTUpdateViewController>(weak.lock()); };
    appDidBecomeActiveObserver_ = pf::NotificationCenter::defaultCenter().addObserver(
        ui::ApplicationDidBecomeActiveNotification, nullptr, [self](const pf::Notification&) {
            if (auto screen = self()) screen->appDidBecomeActive();
        });
    // The three manager keys are observed only when the manager still exists; each token is kept
    // in managerObservers_ for the screen's lifetime.
    if (auto manager = updateManager_.lock()) {
        for (const char* key :
             {kRPTUpdateCheckInProgressKey, kRPTUpdateAvailableKey, kRPTUpdateAppVersionsKey}) {
            managerObservers_.push_back(manager->changes().addObserver(
                key, nullptr, [self, key = std::string(key)](const pf::Notification&) {
                    if (auto screen = self()) screen->observeValueForKey(key);
                }));
        }
        kvoRegistered_ = true;
    }

    auto table = tableView();
    const double width = table->frame().width();
    table->setBackgroundColor(grey(245));
    table->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    // Colours the area above the header when the table is pulled down.
    auto filler = std::make_shared<ui::View>(ui::Rect(0, -501, width, 600));
    // The filler runs from y -501 to y 99, ending where the 99-point header ends, and stretches
    // with the table's width.
    filler->setBackgroundColor(grey(245));
    filler->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    table->addSubview(filler);

    appStoreHeader_ = std::make_shared<RPTAppStoreHeader>(ui::Rect(0, 0, width, 99));
    // Style 0 is the earlier look and 1 the later one; the store button below takes the same
    // choice.
    appStoreHeader_->setStyle(rpt_isPreiOS7Environment() ? 0 : 1);
    updateAppStoreHeader();

    auto bundle = pf::Bundle::mainBundle();
    if (auto iconName = rpt_validAppIconFilename(*bundle, *bundle)) {
        ui::ImagePtr icon;
        // A name without a dot gets the png extension; a name that has one is looked up as given.
        const std::string extension = iconName->find('.') == std::string::npos ? "png" : "";
        if (auto path = bundle->pathForResource(*iconName, extension)) {
            icon = ui::Image::imageWithContentsOfFile(*path);
        }
        // Gloss is added only in the earlier look and only when the Info.plist does not mark the
        // icon as prerendered; a missing or non-boolean value counts as not prerendered.
        if (icon && rpt_isPreiOS7Environment()) {
            auto prerendered = bundle->objectForInfoDictionaryKey("UIPrerenderedIcon");
            if (!prerendered || !prerendered->boolValue().value_or(false))
                icon = addGlossToImage(icon);
        }
        if (icon) appStoreHeader_->setIconImage(icon);
    }
    table->setTableHeaderView(appStoreHeader_);

    appStoreButton_ = RPTStoreButton::create(ui::Point{5, 58}, rpt_isPreiOS7Environment() ? 0 : 1);
    appStoreButton_->setAutoresizingMask(ui::ViewAutoresizingFlexibleLeftMargin);
    // The screen is the button's delegate, so taps arrive in storeButtonFired.
    appStoreButton_->setButtonDelegate(
        std::dynamic_pointer_cast<RPTStoreButtonDelegate>(shared_from_this()));
    appStoreHeader_->addSubview(appStoreButton_);
    appStoreButton_->setButtonData(RPTStoreButtonData::dataWithLabel("", false));
    appStoreButton_->alignToSuperview();
    // Starts in Check; viewWillAppear, through redrawTableView, then sets the state the manager
    // calls for.
    setAppStoreButtonState(Check);
}

void RPTUpdateViewController::viewWillAppear(bool animated) {
    // In the store environment the button shows Offline and is disabled; otherwise a mandatory
    // update removes the left bar item.
    if (isAppStoreEnvironment_) {
        setAppStoreButtonState(Offline);
    } else if (mandatoryUpdate_) {
        navigationItem().setLeftBarButtonItem(nullptr);
    }
    if (auto manager = updateManager_.lock()) {
        // Registering as the manager's current screen lets callers reach it through
        // currentReporterViewController; viewWillDisappear clears it again.
        manager->setCurrentReporterViewController(
            std::static_pointer_cast<RPTUpdateViewController>(shared_from_this()));
    }
    RPTReporterBaseViewController::viewWillAppear(animated);
    // Cells are rebuilt on every appearance, so the rows match the manager's list at that moment.
    redrawTableView();
}

void RPTUpdateViewController::viewWillDisappear(bool animated) {
    if (auto manager = updateManager_.lock()) manager->setCurrentReporterViewController(nullptr);
    RPTReporterBaseViewController::viewWillDisappear(animated);
}

void RPTUpdateViewController::updateAppStoreHeader() {
    auto manager = updateManager_.lock();
    // Needs both a manager and a built header; a missing name or company shows as empty text.
    if (!manager || !appStoreHeader_) return;
    auto newest = manager->newestAppVersion();
    appStoreHeader_->setHeaderText(newest ? newest->name.value_or("") : std::string());
    appStoreHeader_->setSubHeaderText(manager->companyName().value_or(""));
}

ui::ImagePtr RPTUpdateViewController::addGlossToImage(const ui::ImagePtr& image) const {
    if (!image) return nullptr;
    // A context the size of the image; when it cannot be made, the icon is returned unchanged.
    ui::ImageContext context(image->size(), false, 0);
    if (!context.isValid()) return image;
    ui::Canvas& canvas = context.canvas();
    ui::ScopedCurrentCanvas current(&canvas);
    const ui::Rect rect(ui::Point{}, image->size());
    canvas.drawImageInRect(*image, rect);
    // The gradient is drawn over the icon inside a half-opacity layer; if the resource is missing,
    // the result is a plain copy.
    if (auto gloss = rpt_imageNamed("IconGradient.png", "ReporterSDKResources.bundle")) {
        canvas.beginTransparencyLayer(0.5);
        canvas.drawImageInRect(*gloss, rect);
        canvas.endTransparencyLayer();
    }
    return context.takeImage();
}

// ---- rows ------------------------------------------------------------------------------

void RPTUpdateViewController::redrawTableView() {
    // The button state and the header are refreshed before the cells, and the observer tokens are
    // dropped together with the cells they watch.
    restoreStoreButtonStateAnimated(false);
    updateAppStoreHeader();
    cellObservers_.clear();
    cells_.clear();
    auto manager = updateManager_.lock();
    if (!manager) return;
    const RPTAppVersionList& versions = manager->appVersions();
    // Collapsed, the loop stops at the installed build. With builds 45, 44, 42, 41 and 42
    // installed, 45 and 44 get cells, and 42 at index 2 breaks before a cell is made: two rows.
    // With 42 first, it passes the first check, gets a cell and the second check ends the loop:
    // one row. When the installed build is absent, every build is shown.
    for (std::size_t i = 0; i < versions.size(); ++i) {
        const auto& info = versions[i];
        if (!showAllVersions_ && info->version == manager->currentAppVersion()) {
            // The installed build ends the collapsed list; it shows only when it is the newest.
            if (i != 0) break;
        }
        auto cell = makeCell();
        configureWebCell(*cell, *info);
        cells_.push_back(std::move(cell));
        if (!showAllVersions_ && info->version == manager->currentAppVersion()) break;
    }
    // The table is reloaded only once the view exists; the footer is rebuilt to match the new
    // count.
    if (isViewLoaded()) tableView()->reloadData();
    showHidePreviousVersionsButton();
}

std::shared_ptr<RPTWebTableViewCell> RPTUpdateViewController::makeCell() {
    auto cell =
        std::make_shared<RPTWebTableViewCell>(ui::TableViewCellStyle::Default, kCellIdentifier);
    // The page is laid out once in the table's width rather than first in the default one.
    if (isViewLoaded())
        cell->setFrame(ui::Rect(0, 0, tableView()->frame().width(), cell->frame().height()));
    return cell;
}

void RPTUpdateViewController::showPreviousVersionAction() {
    // Set even without a manager, so the list stays expanded for later redraws.
    showAllVersions_ = true;
    auto manager = updateManager_.lock();
    if (!manager) return;
    auto newest = manager->newestAppVersion();
    // Appends to the collapsed rows instead of rebuilding. Builds before the installed one are
    // already shown and are skipped; the installed one is added unless it was the newest; every
    // later one follows. If the installed build is not in the list, nothing is added.
    bool reached = false;
    for (const auto& info : manager->appVersions()) {
        if (!reached) {
            if (info->version != manager->currentAppVersion()) continue;
            reached = true;
            if (info == newest) continue;  // already shown
        }
        auto cell = makeCell();
        configureWebCell(*cell, *info);
        cells_.push_back(std::move(cell));
    }
    tableView()->reloadData();
    showHidePreviousVersionsButton();
}

void RPTUpdateViewController::configureWebCell(RPTWebTableViewCell& cell,
                                               const RPTAppVersionMetaInfo& info) {
    auto manager = updateManager_.lock();
    std::string details;
    // Date and size are joined by a dash, e.g. a date with a 1048576-byte size reads as the date
    // followed by " - 1.0 MB"; either part alone stands without the dash.
    if (info.date) details = info.dateString();
    if (info.size) {
        if (!details.empty()) details += " - ";
        details += info.sizeInMB();
    }
    // The installed build gets a bold mark floated right; its localized text is escaped like the
    // version and the details.
    const bool installed = manager && info.version == manager->currentAppVersion();
    const std::string mark = installed ? pf::format("<span style=\"float:right;\"><b>%@</b></span>",
                                                    escaped(localized("UpdateInstalled")))
                                       : std::string();
    auto newest = manager ? manager->newestAppVersion() : nullptr;
    const bool isNewest = newest && newest->isEqualToAppVersionMetaInfo(info);
    // Only the newest build without notes gets the centred placeholder; older builds keep their
    // heading even with empty notes.
    if (!isNewest || (info.notes && !info.notes->empty())) {
        // The notes are the service's HTML; the view keeps only its allow-listed subset.
        cell.setWebViewContent(pf::format("<p><b>%@</b>%@<br/><small>%@</small></p><p>%@</p>",
                                          escaped(info.versionString()), mark, escaped(details),
                                          info.notesOrEmptyString()));
    } else {
        // Minimum heights in CSS pixels for the earlier and the later look.
        const char* minHeight = rpt_isPreiOS7Environment() ? "200" : "130";
        cell.setWebViewContent(pf::format(
            "<div style=\"min-height:%@px;vertical-align:middle;text-align:center;\">%@</div>",
            minHeight, escaped(localized("UpdateNoReleaseNotesAvailable"))));
    }
    cell.setCellBackgroundColor(backgroundColor());
    cell.addWebView();
    cell.textLabel()->setText("");
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Keyed by cell address, so configuring a cell again replaces its observer; each size change
    // reloads the table and realigns the footer through observeValueForKey.
    cellObservers_[&cell] =
        cell.changes().addObserver(kRPTWebViewSizeKey, nullptr, [weak](const pf::Notification&) {
            if (auto screen = std::static_pointer_cast<RPTUpdateViewController>(weak.lock())) {
                screen->observeValueForKey(kRPTWebViewSizeKey);
            }
        });
}

long RPTUpdateViewController::tableViewNumberOfRowsInSection(ui::TableView&, long) {
    return static_cast<long>(cells_.size());
}

std::shared_ptr<ui::TableViewCell> RPTUpdateViewController::tableViewCellForRowAtIndexPath(
    ui::TableView&, const ui::IndexPath& indexPath) {
    // A row the cells do not cover gets a debug warning and a null cell.
    if (indexPath.row() < 0 || static_cast<std::size_t>(indexPath.row()) >= cells_.size()) {
        RPT_DEBUG("",
                  "Warning: cells_ and indexPath do not match? forgot calling redrawTableView?");
        return nullptr;
    }
    return cells_[static_cast<std::size_t>(indexPath.row())];
}

std::optional<double> RPTUpdateViewController::tableViewHeightForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& indexPath) {
    // Height 0 means the page has not been measured yet.
    double height = 0;
    if (indexPath.row() >= 0 && static_cast<std::size_t>(indexPath.row()) < cells_.size()) {
        height = cells_[static_cast<std::size_t>(indexPath.row())]->webViewSize().height;
    }
    auto manager = updateManager_.lock();
    // While the list is collapsed with a footer, the table background takes the footer's grey; an
    // unmeasured row below sets it back to the screen's colour.
    if (manager && manager->appVersions().size() >= 2 && !showAllVersions_) {
        table.setBackgroundColor(grey(245));
    }
    if (height == 0) {
        // Placeholder heights until the page reports its size: 250 points for the first row, 44
        // for the rest.
        height = indexPath.row() == 0 ? 250 : 44;
        table.setBackgroundColor(backgroundColor());
    }
    return height;
}

// ---- footer ----------------------------------------------------------------------------

ui::ImagePtr RPTUpdateViewController::gradientButtonHighlightImage() {
    // A 10 by 70 image with a gradient running from top to bottom, used as the footer button's
    // highlighted background; null if no context could be made.
    ui::ImageContext context(ui::Size{10, 70}, false, 0);
    if (!context.isValid()) return nullptr;
    context.canvas().drawLinearGradient({rgb(69, 127, 247), rgb(58, 68, 233)}, {0, 1}, {5, 0},
                                        {5, 70});
    return context.takeImage();
}

void RPTUpdateViewController::showHidePreviousVersionsButton() {
    if (!isViewLoaded()) return;
    auto table = tableView();
    auto manager = updateManager_.lock();
    // The footer exists only when at least two builds are listed and the list is collapsed;
    // otherwise it and the stored button are removed.
    if (!manager || manager->appVersions().size() < 2 || showAllVersions_) {
        table->setTableFooterView(nullptr);
        previousVersionsButton_.reset();
        table->setBackgroundColor(backgroundColor());
        return;
    }
    const double width = view()->frame().width();
    auto footer = std::make_shared<ui::View>(ui::Rect(0, 0, width, 50));
    footer->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    footer->setBackgroundColor(grey(245));
    // A 1-point grey line at y 0 and a white one at y 1 sit above the button, which starts at y 6
    // and is 44 tall, filling the 50-point footer.
    auto line = std::make_shared<ui::View>(ui::Rect(0, 0, width, 1));
    line->setBackgroundColor(grey(214));
    line->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    footer->addSubview(line);
    auto white = std::make_shared<ui::View>(ui::Rect(0, 1, width, 1));
    white->setBackgroundColor(ui::Color::whiteColor());
    white->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    footer->addSubview(white);

    auto button = ui::Button::buttonWithType(ui::ButtonType::Custom);
    button->layer().setShadowColor(ui::Color::blackColor());
    button->layer().setShadowRadius(2.0);
    button->titleLabel()->setFont(ui::Font::boldSystemFontOfSize(14));
    button->setTitle(localized("UpdateShowPreviousVersions"), ui::ControlStateNormal);
    button->setTitleColor(grey(61), ui::ControlStateNormal);
    button->setTitleColor(ui::Color::whiteColor(), ui::ControlStateHighlighted);
    button->setBackgroundImage(gradientButtonHighlightImage(), ui::ControlStateHighlighted);
    button->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                ui::ViewAutoresizingFlexibleTopMargin);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<RPTUpdateViewController>(weak.lock()); };
    // Every target goes through the weak self, so the button does not keep the screen alive.
    button->addTarget(
        [self](ui::Control&) {
            if (auto screen = self()) screen->showPreviousVersionAction();
        },
        ui::ControlEventTouchUpInside);
    button->addTarget(
        [self](ui::Control& sender) {
            if (auto screen = self())
                screen->changePreviousVersionButtonBackgroundHighlighted(
                    static_cast<ui::Button&>(sender));
        },
        ui::ControlEventTouchDown);
    button->addTarget(
        [self](ui::Control& sender) {
            if (auto screen = self())
                screen->changePreviousVersionButtonBackground(static_cast<ui::Button&>(sender));
        },
        ui::ControlEventTouchUpOutside | ui::ControlEventTouchCancel);
    button->setFrame(ui::Rect(0, 6, width, 44));
    button->setBackgroundColor(grey(245));
    footer->addSubview(button);
    previousVersionsButton_ = button;
    table->setTableFooterView(footer);
    // The footer is then stretched to fill the space under the rows.
    realignPreviousVersionButton();
}

void RPTUpdateViewController::realignPreviousVersionButton() {
    if (!isViewLoaded()) return;
    auto table = tableView();
    auto footer = table->tableFooterView();
    if (!footer) return;
    double content = 0;
    // Sums the floored row heights and the header height, and in the later look the navigation bar
    // and status bar heights.
    for (long row = 0; row < static_cast<long>(cells_.size()); ++row) {
        content += std::floor(
            tableViewHeightForRowAtIndexPath(*table, ui::IndexPath::indexPathForRow(row, 0))
                .value_or(0));
    }
    if (auto header = table->tableHeaderView()) content += std::floor(header->frame().height());
    if (!rpt_isPreiOS7Environment()) {
        if (auto* navigation = navigationController()) {
            content += std::floor(navigation->navigationBar()->frame().height());
        }
        content += std::floor(ui::Application::sharedApplication().statusBarFrame().height());
    }
    const double viewHeight = std::floor(view()->frame().height());
    ui::Rect frame = footer->frame();
    // Leftover space of at least 101 points becomes the footer height, otherwise it is 50. A
    // 568-point view with 400 of content gives 168; with 500 of content the 68 left is under 101,
    // so 50.
    frame.size.height = viewHeight - content >= 101 ? viewHeight - content : 50;
    // The footer is assigned again after its frame changes so the table lays out the new height;
    // an unchanged height skips both steps.
    if (frame.size.height == footer->frame().height()) return;
    footer->setFrame(frame);
    table->setTableFooterView(footer);
}

void RPTUpdateViewController::changePreviousVersionButtonBackground(ui::Button& button) {
    button.setBackgroundColor(grey(245));
}

void RPTUpdateViewController::changePreviousVersionButtonBackgroundHighlighted(ui::Button& button) {
    button.setBackgroundColor(grey(245));
}

// ---- button and changes ----------------------------------------------------------------

void RPTUpdateViewController::setAppStoreButtonState(unsigned state, bool animated) {
    // The state is stored even when out of range; only states 0 to 4 change the button.
    appStoreButtonState_ = state;
    // Indexed by ButtonState: each entry gives the label key and whether the button takes taps.
    static constexpr struct {
        const char* key;
        bool enabled;
    } kStates[] = {{"UpdateButtonOffline", false},
                   {"UpdateButtonCheck", true},
                   {"UpdateButtonSearching", false},
                   {"UpdateButtonUpdate", true},
                   {"UpdateButtonInstalling", false}};
    if (state >= std::size(kStates) || !appStoreButton_) return;
    appStoreButton_->setButtonData(
        RPTStoreButtonData::dataWithLabel(localized(kStates[state].key), kStates[state].enabled),
        animated);
}

void RPTUpdateViewController::restoreStoreButtonStateAnimated(bool animated) {
    if (isAppStoreEnvironment_) {
        setAppStoreButtonState(Offline, animated);
        return;
    }
    auto manager = updateManager_.lock();
    // Update when the manager reports an available build; Check otherwise, or when there is no
    // manager.
    setAppStoreButtonState(manager && manager->isUpdateAvailable() ? Update : Check, animated);
}

void RPTUpdateViewController::storeButtonFired(RPTStoreButton&) {
    auto manager = updateManager_.lock();
    if (!manager) return;
    // Installing is entered only when the download actually started; a refused start leaves
    // Update. Check starts a check whose progress comes back through the manager's in-progress
    // key. Other states ignore the tap.
    if (appStoreButtonState_ == Update) {
        if (manager->initiateAppDownload()) setAppStoreButtonState(Installing, true);
    } else if (appStoreButtonState_ == Check) {
        manager->checkForUpdateShowFeedback(true);
    }
}

void RPTUpdateViewController::appDidBecomeActive() {
    // Coming back to the app after an install attempt returns the button to Update. Otherwise a
    // running check keeps Searching, and any other state is restored from the manager.
    if (appStoreButtonState_ == Installing) {
        setAppStoreButtonState(Update, true);
        return;
    }
    auto manager = updateManager_.lock();
    if (manager && !manager->isCheckInProgress()) restoreStoreButtonStateAnimated(true);
}

void RPTUpdateViewController::observeValueForKey(const std::string& key) {
    // Changes that arrive while the screen is in no window are dropped; viewWillAppear redraws in
    // any case.
    if (!isShownInWindow()) return;
    if (key == kRPTWebViewSizeKey) {
        tableView()->reloadData();
        realignPreviousVersionButton();
    } else if (key == kRPTUpdateCheckInProgressKey) {
        auto manager = updateManager_.lock();
        if (manager && manager->isCheckInProgress()) {
            setAppStoreButtonState(Searching, true);
        } else {
            restoreStoreButtonStateAnimated(true);
        }
    } else if (key == kRPTUpdateAvailableKey) {
        restoreStoreButtonStateAnimated(true);
    } else if (key == kRPTUpdateAppVersionsKey) {
        redrawTableView();
    }
}

void RPTUpdateViewController::willAnimateRotationToInterfaceOrientation(int, double) {
    for (const auto& cell : cells_) cell->addWebView();
}
