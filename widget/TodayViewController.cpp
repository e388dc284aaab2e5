/*
 * Drives the widget's today view: a grid of scene tiles, or an explanatory view with a button that
 * opens the companion app when the widget is not configured. Scenes come from
 * VNTExtensionWidgetService through setScenes, and the data source draws each tile from sceneAt. A
 * tap or double tap goes through activate, which sets selected_ while a request is outstanding and
 * blocks further taps. Its completion may set activated_, the one tile drawn without its black
 * overlay. Both marks are index paths and are consulted again whenever cells are reloaded.
 */
#include "widget/TodayViewController.h"

#include <cmath>
#include <cstdlib>

#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/NotificationCenter.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/LongPressGestureRecognizer.h"
#include "ui/Screen.h"
#include "ui/TapGestureRecognizer.h"
#include "widget/VNTExtensionWidgetService.h"
#include "widget/VNTNotConfiguredView.h"
#include "widget/VNTReportingManager.h"
#include "widget/VNTWidgetSceneCollectionViewCell.h"
#include "widget/VNTWidgetToastView.h"
#include "widget/WidgetScene.h"

namespace {

std::string localized(const char* key) {
    return pf::Bundle::mainBundle()->localizedStringForKey(key, "", "");
}

// Numeric comparison of dotted versions ("10.0" after "9.3").
bool versionAtLeast(const std::string& version, int major) {
    // Only the leading integer is parsed: "10.2" gives 10 and "9.3" gives 9. The minor part never
    // matters, and text without a leading number counts as 0.
    return std::strtol(version.c_str(), nullptr, 10) >= major;
}

// The tile image's file name comes from the shared store: it must name a file in the
// container, nothing else.
bool isSafeFileName(const std::string& name) {
    // Rejects empty names, both kinds of slash and any "..". So "kitchen" passes, but "../kitchen"
    // and "a/b" do not.
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

bool sameScene(const std::shared_ptr<WidgetScene>& a, const std::shared_ptr<WidgetScene>& b) {
    // The same pointer, or both null, counts as the same scene. Otherwise both scenes must be
    // present with an equal objectID, and a scene without one matches only itself.
    if (a == b) return true;
    if (!a || !b) return false;
    // Each layout fetches new objects: a stored scene is the same by its row.
    return a->objectID() && a->objectID() == b->objectID();
}

}  // namespace

std::shared_ptr<TodayViewController> TodayViewController::self() {
    // Requires the controller to be owned by a shared_ptr already, since shared_from_this has
    // nothing to return otherwise. loadView and viewDidLoad both depend on this.
    return std::static_pointer_cast<TodayViewController>(shared_from_this());
}

void TodayViewController::loadView() {
    // The host gives the widget the screen's width.
    auto root = std::make_shared<ui::View>(
        ui::Rect(0, 0, ui::Screen::mainScreen().bounds().size.width, kCompactHeight));
    root->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                              ui::ViewAutoresizingFlexibleHeight);
    root->setBackgroundColor(ui::Color::clearColor());

    auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
    // Zero spacing lets tiles of floor(width / perRow) points sit edge to edge.
    layout->setMinimumInteritemSpacing(0);
    layout->setMinimumLineSpacing(0);
    collectionView_ = std::make_shared<ui::CollectionView>(root->bounds(), layout);
    collectionView_->setAccessibilityIdentifier("collectionView");
    collectionView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                         ui::ViewAutoresizingFlexibleHeight);
    collectionView_->setBackgroundColor(ui::Color::clearColor());
    // Every dequeued cell is built from the interface file; the data source later casts it back to
    // VNTWidgetSceneCollectionViewCell.
    collectionView_->registerCellBuilder(kCellReuseIdentifier, [] {
        return VNTWidgetSceneCollectionViewCell::makeFromInterfaceFile();
    });
    root->addSubview(collectionView_);

    notConfiguredView_ = VNTNotConfiguredView::makeFromInterfaceFile(root->bounds());
    notConfiguredView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                            ui::ViewAutoresizingFlexibleHeight);
    notConfiguredView_->setHidden(true);
    root->addSubview(notConfiguredView_);
    setView(root);

    // The button closure, data source and delegate hold the controller only weakly, so the view
    // tree it owns does not keep it alive.
    std::weak_ptr<TodayViewController> weak = self();
    if (auto button = notConfiguredView_->configureButton()) {
        button->addTarget(
            [weak](ui::Control&) {
                if (auto controller = weak.lock()) controller->configureButtonPressed();
            },
            ui::ControlEventTouchUpInside);
    }
    collectionView_->setDataSource(std::weak_ptr<ui::CollectionViewDataSource>(self()));
    collectionView_->setDelegate(std::weak_ptr<ui::CollectionViewDelegate>(self()));
}

void TodayViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    textColor_ = ui::Color::whiteColor();
    altTextColor_ = ui::Color::blackColor();
    // From system 10 on, the text is black and the button titles white; earlier systems get white
    // text and black titles.
    if (versionAtLeast(pf::Device::systemVersion(), 10)) {
        textColor_ = ui::Color::blackColor();
        altTextColor_ = ui::Color::whiteColor();
    }
    // Loads the scenes before updateShowMoreOrLessButton reads their count.
    showExplanatoryViewIfNessecary();
    updateShowMoreOrLessButton();
    VNTExtensionWidgetService::sharedInstance()->setDeviceLogType(1);
    auto reporting = VNTReportingManager::instance();
    // The reporting manager is set up only on a load that finds it uninitialised.
    if (reporting && !reporting->isInitialized()) reporting->initializeManager();

    std::weak_ptr<TodayViewController> weak = self();
    auto doubleTap = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& r) {
        if (auto controller = weak.lock()) controller->handleTapGesture(r);
    });
    // Single-tap selection waits until a double tap is excluded.
    for (const auto& recognizer : collectionView_->gestureRecognizers()) {
        // Only the collection view's existing tap recognisers are made to wait. doubleTap is not
        // attached yet, so it never waits on itself.
        if (std::dynamic_pointer_cast<ui::TapGestureRecognizer>(recognizer)) {
            recognizer->requireGestureRecognizerToFail(doubleTap);
        }
    }
    doubleTap->setNumberOfTapsRequired(2);
    doubleTap->setDelegate(std::weak_ptr<ui::GestureRecognizerDelegate>(self()));
    collectionView_->addGestureRecognizer(doubleTap);
    doubleTap_ = doubleTap;

    auto longPress =
        std::make_shared<ui::LongPressGestureRecognizer>([weak](ui::GestureRecognizer& r) {
            if (auto controller = weak.lock()) controller->handleLongPress(r);
        });
    longPress->setDelegate(std::weak_ptr<ui::GestureRecognizerDelegate>(self()));
    collectionView_->addGestureRecognizer(longPress);
    longPress_ = longPress;
}

void TodayViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    updateItemSize();
    updateShowMoreOrLessButton();
}

void TodayViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    // Leaving puts the activated tile's overlay back and drops its mark before the resign-active
    // notification goes out.
    removeBlackOverlay();
    pf::NotificationCenter::defaultCenter().post(ui::ApplicationWillResignActiveNotification);
}

ui::EdgeInsets TodayViewController::widgetMarginInsetsForProposedMarginInsets(ui::EdgeInsets) {
    // No margins, so the grid spans the full width the host gives.
    return ui::EdgeInsets{0, 0, 0, 0};
}

void TodayViewController::widgetPerformUpdateWithCompletionHandler(
    std::function<void(ui::UpdateResult result)> completionHandler) {
    // Reports new data whenever a handler is given, without fetching anything here.
    if (completionHandler) completionHandler(ui::UpdateResult::NewData);
}

void TodayViewController::widgetActiveDisplayModeDidChange(ui::WidgetDisplayMode mode,
                                                           ui::Size maxSize) {
    if (mode == ui::WidgetDisplayMode::Compact) {
        // Compact mode takes the host's maximum size as it is; the other mode recomputes the
        // height from the scene count.
        setPreferredContentSize(maxSize);
    } else {
        showExplanatoryViewIfNessecary();
    }
}

void TodayViewController::showExplanatoryViewIfNessecary() {
    const double width = view()->frame().width();
    auto service = VNTExtensionWidgetService::sharedInstance();
    double height = kCompactHeight;
    if (service->isWidgetConfigured()) {
        service->updateSDKConfiguration();
        setScenes(service->scenes());
        notConfiguredView_->setHidden(true);
        collectionView_->setHidden(false);
        const long count = scenes_ ? static_cast<long>(scenes_->size()) : 0;
        // More scenes than one row holds need the taller height: with a limit of 10, a sixth scene
        // switches to kExpandedHeight.
        if (count > VNTExtensionService::widgetSceneLimit() / 2) height = kExpandedHeight;
    } else {
        setScenes(std::nullopt);
        notConfiguredView_->setText(localized(kExplanatoryTextKey));
        notConfiguredView_->setTextColor(textColor_);
        notConfiguredView_->setButtonTitle(localized(kButtonTitleKey));
        notConfiguredView_->setButtonTitleColor(altTextColor_);
        // The button is the text colour at 20% alpha, with its title in the alternate colour.
        notConfiguredView_->setButtonColor(textColor_.colorWithAlphaComponent(0.2));
        notConfiguredView_->setHidden(false);
        collectionView_->setHidden(true);
    }
    setPreferredContentSize({width, height});
}

void TodayViewController::updateShowMoreOrLessButton() {
    auto context = extensionContext();
    // Without an extension context or display-mode support, there is no mode to offer.
    if (!context || !ui::ExtensionContext::respondsToDisplayModes()) return;
    collectionView_->layoutIfNeeded();
    const float contentWidth = static_cast<float>(
        collectionView_->collectionViewLayout()->collectionViewContentSize().width);
    // Computed in float: one view width per scene, compared with the layout's content width.
    // Example: a 375-point view with 3 scenes gives 1125; if that exceeds the content width
    // Expanded is offered, otherwise Compact.
    const float product = static_cast<float>(view()->frame().width()) *
                          static_cast<float>(scenes_ ? scenes_->size() : 0);
    context->setWidgetLargestAvailableDisplayMode(
        product > contentWidth ? ui::WidgetDisplayMode::Expanded : ui::WidgetDisplayMode::Compact);
}

void TodayViewController::setScenes(
    std::optional<std::vector<std::shared_ptr<WidgetScene>>> scenes) {
    // Marks of tiles that no longer show their scene go.
    if (activated_ && !scenes_) activated_.reset();
    scenes_ = std::move(scenes);
    const long count = scenes_ ? static_cast<long>(scenes_->size()) : 0;
    // A mark past the end of the new list is dropped: a mark on item 5 goes when only 4 scenes
    // remain. A mark within range stays, even if another scene now sits at that index.
    if (activated_ && activated_->item >= count) activated_.reset();
    updateItemSize();
    // The item size is updated before the reload and immediate layout, so the cells dequeued next
    // already have the new size.
    collectionView_->reloadData();
    collectionView_->layoutIfNeeded();
}

void TodayViewController::updateItemSize() {
    // A tile per row: half the device's scene limit (4 where it has none).
    int perRow = VNTExtensionService::widgetSceneLimit() / 2;
    // A scene limit of 0 or 1 gives no tiles per row, which would divide by zero below, so 4 is
    // used instead.
    if (perRow <= 0) perRow = 4;
    const double width = view()->frame().width();
    auto layout = collectionView_->collectionViewLayout();
    // Example: a 375-point view with a limit of 10 gives 5 per row and tiles 75 points wide.
    // Rounding down keeps the row from overflowing.
    const ui::Size size{std::floor(width / perRow), kRowHeight};
    if (layout->itemSize() == size) return;
    layout->setItemSize(size);
    collectionView_->setNeedsLayout();
}

long TodayViewController::numberOfSectionsInCollectionView(ui::CollectionView&) { return 1; }

long TodayViewController::collectionViewNumberOfItemsInSection(ui::CollectionView&, long) {
    return scenes_ ? static_cast<long>(scenes_->size()) : 0;
}

std::shared_ptr<WidgetScene> TodayViewController::sceneAt(const ui::IndexPath& indexPath) const {
    // Any other section, a negative item or an item past the end gives null rather than an
    // out-of-range access.
    if (!scenes_ || indexPath.section != 0 || indexPath.item < 0 ||
        indexPath.item >= static_cast<long>(scenes_->size())) {
        return nullptr;
    }
    return (*scenes_)[static_cast<std::size_t>(indexPath.item)];
}

std::shared_ptr<VNTWidgetSceneCollectionViewCell> TodayViewController::tileAt(
    const ui::IndexPath& indexPath) const {
    // Null when the collection view returns no cell there or the cell is of another class.
    return std::dynamic_pointer_cast<VNTWidgetSceneCollectionViewCell>(
        collectionView_->cellForItemAtIndexPath(indexPath));
}

std::shared_ptr<VNTWidgetSceneCollectionViewCell> TodayViewController::tileShowing(
    const ui::IndexPath& indexPath, const std::shared_ptr<WidgetScene>& scene) const {
    // Null once the index holds a different scene, as sameScene judges it.
    if (!sameScene(sceneAt(indexPath), scene)) return nullptr;
    return tileAt(indexPath);
}

std::shared_ptr<ui::CollectionViewCell> TodayViewController::collectionViewCellForItemAtIndexPath(
    ui::CollectionView& collectionView, const ui::IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<VNTWidgetSceneCollectionViewCell>(
        collectionView.dequeueReusableCellWithReuseIdentifier(kCellReuseIdentifier, indexPath));
    auto scene = sceneAt(indexPath);
    if (!cell || !scene) return cell;
    cell->setImageBorderHidden(scene->isAllOffScene());
    std::shared_ptr<ui::Image> image;
    const std::string identifier = scene->identifier().value_or("");
    auto directory = VNTExtensionService::sharedSpaceDirectory();
    // A missing identifier becomes empty and fails the check. The image then stays null, so a
    // reused cell drops its old picture.
    if (directory && isSafeFileName(identifier)) {
        // The file read is <shared directory>/<identifier>.jpg; for example, "kitchen" reads
        // kitchen.jpg there.
        image = ui::Image::imageWithContentsOfFile(*directory + "/" + identifier + ".jpg");
    }
    cell->imageView()->setImage(image);
    cell->titleLabel()->setText(scene->name().value_or(""));
    cell->titleLabel()->setTextColor(textColor_);
    // Reloads hand tiles out anew: the marker and the spinner follow their index paths.
    cell->setImageBlackOverlay(!(activated_ && *activated_ == indexPath));
    if (selected_ && *selected_ == indexPath) {
        cell->showActivityIndicator();
    } else {
        cell->hideActivityIndicator();
    }
    return cell;
}

bool TodayViewController::shouldSendSceneOff(const ui::IndexPath& indexPath) const {
    // Selecting the tile that is already marked sends its scene off.
    return activated_ && *activated_ == indexPath;
}

void TodayViewController::removeBlackOverlay() {
    if (!activated_) return;
    // Puts the overlay back on the marked tile if it is visible, then clears the mark.
    if (auto tile = tileAt(*activated_)) tile->setImageBlackOverlay(true);
    activated_.reset();
}

void TodayViewController::collectionViewDidSelectItemAtIndexPath(ui::CollectionView&,
                                                                 const ui::IndexPath& indexPath) {
    if (selected_) return;  // one activation at a time
    auto scene = sceneAt(indexPath);
    if (!scene) return;
    // An all-off scene is never sent as off; any other scene is sent off only when its tile is the
    // marked one.
    const bool off = scene->isAllOffScene() ? false : shouldSendSceneOff(indexPath);
    activate(indexPath, off, false);
}

void TodayViewController::handleTapGesture(ui::GestureRecognizer& recognizer) {
    // Acts once the double tap has ended, and only while no activation is pending.
    if (recognizer.state() != ui::GestureRecognizerState::Ended) return;
    if (selected_) return;
    auto indexPath =
        collectionView_->indexPathForItemAtPoint(recognizer.locationInView(collectionView_.get()));
    if (!indexPath) return;
    auto scene = sceneAt(*indexPath);
    // Double-tapping the all-off scene does nothing; any other scene is always sent off.
    if (!scene || scene->isAllOffScene()) return;
    activate(*indexPath, true, true);
}

void TodayViewController::activate(const ui::IndexPath& indexPath, bool isOffScene,
                                   bool isDoubleTap) {
    // Both callers pass only an index path that sceneAt has resolved, so the scene here is
    // present.
    auto scene = sceneAt(indexPath);
    selected_ = indexPath;
    // Both branches end with the spinner showing, interaction disabled and no mark; they differ
    // only in when the mark is cleared.
    if (!isDoubleTap) {
        if (auto tile = tileAt(indexPath)) tile->showActivityIndicator();
        collectionView_->setUserInteractionEnabled(false);
        removeBlackOverlay();
    } else {
        removeBlackOverlay();
        if (auto tile = tileAt(indexPath)) tile->showActivityIndicator();
        collectionView_->setUserInteractionEnabled(false);
    }
    std::weak_ptr<TodayViewController> weak = self();
    // Only a single tap that switches on a scene other than the all-off one leaves a mark.
    const bool marks = !isDoubleTap && !isOffScene && !scene->isAllOffScene();
    VNTExtensionWidgetService::sharedInstance()->activateScene(
        scene, isOffScene, isDoubleTap,
        [weak, indexPath, scene, marks](VNTExtensionWidgetService::Errors errors) {
            auto controller = weak.lock();
            if (!controller) return;
            // The grid may have been reloaded meanwhile: the tile is found anew, and only
            // while its index still shows this scene.
            auto tile = controller->tileShowing(indexPath, scene);
            if (tile) tile->hideActivityIndicator();
            controller->collectionView_->setUserInteractionEnabled(true);
            // selected_ is cleared before the error check, so a failed request still frees the
            // grid for the next tap.
            controller->selected_.reset();
            if (errors && !errors->empty()) {
                controller->showFailureToast();
                return;
            }
            // The mark is set only while the tile still shows this scene; otherwise no tile is
            // marked.
            if (marks && tile) {
                tile->setImageBlackOverlay(false);
                controller->activated_ = indexPath;
            }
        });
}

void TodayViewController::showFailureToast() {
    auto toast = std::make_shared<VNTWidgetToastView>(localized(kToastTextKey));
    toast->showInView(collectionView_, kToastMarginFromBottom);
}

void TodayViewController::handleLongPress(ui::GestureRecognizer& recognizer) {
    // Acts only in the Began state, so each long press is counted and opens the companion app
    // once.
    if (recognizer.state() != ui::GestureRecognizerState::Began) return;
    VNTExtensionWidgetService::sharedInstance()->tallyLogLongPress();
    if (auto context = extensionContext()) context->openURL(kCompanionURL, nullptr);
}

void TodayViewController::configureButtonPressed() {
    // Opens the same destination as a long press, but without counting it.
    if (auto context = extensionContext()) context->openURL(kCompanionURL, nullptr);
}
