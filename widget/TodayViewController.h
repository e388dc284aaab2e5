#pragma once

// The widget's view controller: shows the stored scenes as a grid of tiles (or the explanatory
// view when there are none), turns a tap into a scene activation (a tap on the active tile
// switches it off), a double tap into a switch-off and a long press into opening the companion
// app; marks the active tile and shows a toast when an activation fails. Built by code in
// place of the extension's storyboard. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/CollectionView.h"
#include "ui/Color.h"
#include "ui/ExtensionContext.h"
#include "ui/GestureRecognizer.h"
#include "ui/IndexPath.h"
#include "ui/ViewController.h"

class VNTNotConfiguredView;
class VNTWidgetSceneCollectionViewCell;
class WidgetScene;

class TodayViewController : public ui::ViewController,
                            public ui::WidgetProviding,
                            public ui::CollectionViewDataSource,
                            public ui::CollectionViewDelegate,
                            public ui::GestureRecognizerDelegate {
public:
    static constexpr double kCompactHeight = 92.0;
    static constexpr double kExpandedHeight = 276.0;
    static constexpr double kRowHeight = 92.0;
    static constexpr double kToastMarginFromBottom = 20.0;
    static constexpr const char* kCellReuseIdentifier = "WidgetSceneCell";
    static constexpr const char* kCompanionURL = "kxiosappl://widget";
    static constexpr const char* kToastTextKey = "No connection to Bridge";
    static constexpr const char* kExplanatoryTextKey =
        "Configure this widget via the Corvane Qora app under settings.";
    static constexpr const char* kButtonTitleKey = "Configure";

    TodayViewController() = default;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // NCWidgetProviding.
    ui::EdgeInsets widgetMarginInsetsForProposedMarginInsets(ui::EdgeInsets proposed) override;
    void widgetPerformUpdateWithCompletionHandler(
        std::function<void(ui::UpdateResult result)> completionHandler) override;
    void widgetActiveDisplayModeDidChange(ui::WidgetDisplayMode mode, ui::Size maxSize) override;

    // The grid's data source and delegate.
    long numberOfSectionsInCollectionView(ui::CollectionView& collectionView) override;
    long collectionViewNumberOfItemsInSection(ui::CollectionView& collectionView,
                                              long section) override;
    std::shared_ptr<ui::CollectionViewCell> collectionViewCellForItemAtIndexPath(
        ui::CollectionView& collectionView, const ui::IndexPath& indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(ui::CollectionView& collectionView,
                                                const ui::IndexPath& indexPath) override;

    void handleTapGesture(ui::GestureRecognizer& recognizer);
    void handleLongPress(ui::GestureRecognizer& recognizer);
    void configureButtonPressed();

    void showExplanatoryViewIfNessecary();
    void updateShowMoreOrLessButton();
    bool shouldSendSceneOff(const ui::IndexPath& indexPath) const;
    void removeBlackOverlay();

    const std::optional<std::vector<std::shared_ptr<WidgetScene>>>& scenes() const {
        return scenes_;
    }
    const std::shared_ptr<ui::CollectionView>& collectionView() const { return collectionView_; }
    const std::shared_ptr<VNTNotConfiguredView>& notConfiguredView() const {
        return notConfiguredView_;
    }
    std::optional<ui::IndexPath> activatedSceneIndexPath() const { return activated_; }
    std::optional<ui::IndexPath> selectedSceneIndexPath() const { return selected_; }
    const ui::Color& textColor() const { return textColor_; }
    const ui::Color& altTextColor() const { return altTextColor_; }

private:
    // Replaces the scene list and reloads the grid.
    void setScenes(std::optional<std::vector<std::shared_ptr<WidgetScene>>> scenes);
    void updateItemSize();
    std::shared_ptr<WidgetScene> sceneAt(const ui::IndexPath& indexPath) const;
    // The tile at the index path while it still shows the scene; null otherwise.
    std::shared_ptr<VNTWidgetSceneCollectionViewCell> tileShowing(
        const ui::IndexPath& indexPath, const std::shared_ptr<WidgetScene>& scene) const;
    std::shared_ptr<VNTWidgetSceneCollectionViewCell> tileAt(const ui::IndexPath& indexPath) const;
    // Starts an activation from a tap or a double tap.
    void activate(const ui::IndexPath& indexPath, bool isOffScene, bool isDoubleTap);
    void showFailureToast();
    std::shared_ptr<TodayViewController> self();

    std::optional<std::vector<std::shared_ptr<WidgetScene>>> scenes_;
    std::shared_ptr<ui::CollectionView> collectionView_;
    std::shared_ptr<VNTNotConfiguredView> notConfiguredView_;
    std::shared_ptr<ui::GestureRecognizer> doubleTap_;
    std::shared_ptr<ui::GestureRecognizer> longPress_;
    std::optional<ui::IndexPath> activated_;
    std::optional<ui::IndexPath> selected_;
    ui::Color textColor_ = ui::Color::whiteColor();
    ui::Color altTextColor_ = ui::Color::blackColor();
};
