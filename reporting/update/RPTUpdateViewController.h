#pragma once

// The beta update module's screen: a table of the builds the service offers with their release
// notes, under a store-page header (app icon, name, company) with a store-style button that
// checks for updates or installs the newest build; older builds come with the footer's button.
// It follows the update manager's changes while on screen. Made by the manager; shared; main
// thread only.

#include <map>
#include <memory>
#include <vector>

#include "platform/NotificationCenter.h"
#include "reporting/base/RPTReporterBaseViewController.h"
#include "reporting/update/RPTAppStoreHeader.h"
#include "reporting/update/RPTAppVersionMetaInfo.h"
#include "reporting/update/RPTStoreButton.h"
#include "reporting/update/RPTWebTableViewCell.h"
#include "ui/Button.h"

class RPTUpdateManager;

class RPTUpdateViewController : public RPTReporterBaseViewController,
                                public RPTStoreButtonDelegate {
    struct Passkey {};

public:
    // The action button's states.
    enum ButtonState : unsigned {
        Offline = 0,
        Check = 1,
        Searching = 2,
        Update = 3,
        Installing = 4
    };

    // A screen of the manager (null: the shared entry object's update manager).
    static std::shared_ptr<RPTUpdateViewController> create(
        bool modal, std::shared_ptr<RPTUpdateManager> manager);
    RPTUpdateViewController(Passkey, bool modal, std::shared_ptr<RPTUpdateManager> manager);

    bool isMandatoryUpdate() const { return mandatoryUpdate_; }
    void setMandatoryUpdate(bool mandatory) { mandatoryUpdate_ = mandatory; }
    unsigned appStoreButtonState() const { return appStoreButtonState_; }
    void setAppStoreButtonState(unsigned state) { setAppStoreButtonState(state, false); }
    void setAppStoreButtonState(unsigned state, bool animated);
    void restoreStoreButtonStateAnimated(bool animated);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Rebuilds the cells from the manager's list (collapsed to the builds newer than the
    // installed one until the footer's button shows them all).
    void redrawTableView();
    void showPreviousVersionAction();
    void configureWebCell(RPTWebTableViewCell& cell, const RPTAppVersionMetaInfo& info);
    void storeButtonFired(RPTStoreButton& button) override;
    void appDidBecomeActive();
    void updateAppStoreHeader();
    // Every cell lays its page out again for the new width.
    void willAnimateRotationToInterfaceOrientation(int orientation, double duration);
    // (235, 235, 235) in the earlier look, white in the later one.
    ui::Color backgroundColor() const;
    ui::ImagePtr addGlossToImage(const ui::ImagePtr& image) const;
    static ui::ImagePtr gradientButtonHighlightImage();
    void showHidePreviousVersionsButton();
    void realignPreviousVersionButton();
    void changePreviousVersionButtonBackground(ui::Button& button);
    void changePreviousVersionButtonBackgroundHighlighted(ui::Button& button);

    long tableViewNumberOfRowsInSection(ui::TableView&, long) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView&, const ui::IndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView&,
                                                           const ui::IndexPath& indexPath) override;

    const std::vector<std::shared_ptr<RPTWebTableViewCell>>& cells() const { return cells_; }
    const std::shared_ptr<RPTAppStoreHeader>& appStoreHeader() const { return appStoreHeader_; }
    const std::shared_ptr<RPTStoreButton>& appStoreButton() const { return appStoreButton_; }
    std::shared_ptr<ui::Button> previousVersionsButton() const { return previousVersionsButton_; }

private:
    // A change of the manager or a cell, while the screen is in a window.
    void observeValueForKey(const std::string& key);
    bool isShownInWindow();
    std::shared_ptr<RPTWebTableViewCell> makeCell();

    bool kvoRegistered_ = false;
    bool showAllVersions_ = false;
    std::shared_ptr<RPTAppStoreHeader> appStoreHeader_;
    std::shared_ptr<RPTStoreButton> appStoreButton_;
    std::vector<std::shared_ptr<RPTWebTableViewCell>> cells_;
    std::map<const RPTWebTableViewCell*, pf::NotificationCenter::ObserverToken> cellObservers_;
    bool isAppStoreEnvironment_ = false;
    bool mandatoryUpdate_ = false;
    std::weak_ptr<RPTUpdateManager> updateManager_;
    unsigned appStoreButtonState_ = Check;
    std::vector<pf::NotificationCenter::ObserverToken> managerObservers_;
    pf::NotificationCenter::ObserverToken appDidBecomeActiveObserver_;
    std::shared_ptr<ui::Button> previousVersionsButton_;
};
