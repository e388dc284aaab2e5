#pragma once

// The small form for the user's name and e-mail sent with feedback messages: rows as the
// feedback module asks for them, save enabled once the required ones are given and an e-mail
// entered is well-formed. Presented by the compose and list screens, which dismiss it when
// their delegate hooks run. Main thread.

#include <memory>
#include <string>

#include "reporting/feedback/RPTFeedbackManager.h"
#include "ui/BarButtonItem.h"
#include "ui/TableViewController.h"
#include "ui/TextField.h"

class RPTFeedbackUserDataDelegate {
public:
    virtual ~RPTFeedbackUserDataDelegate() = default;
    virtual void userDataUpdateCancelled() = 0;
    virtual void userDataUpdateFinished() = 0;
};

class RPTFeedbackUserDataViewController : public ui::TableViewController,
                                          public ui::TextFieldDelegate {
public:
    // The manager is the entry object's feedback module unless given.
    explicit RPTFeedbackUserDataViewController(
        ui::TableViewStyle style, std::shared_ptr<RPTFeedbackManager> manager = nullptr);

    std::weak_ptr<RPTFeedbackUserDataDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<RPTFeedbackUserDataDelegate> d) { delegate_ = std::move(d); }
    const std::string& name() const { return name_; }
    const std::string& email() const { return email_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int) override { return true; }

    long numberOfSectionsInTableView(ui::TableView&) override { return 1; }
    long tableViewNumberOfRowsInSection(ui::TableView& tableView, long section) override;
    std::optional<std::string> tableViewTitleForFooterInSection(ui::TableView&,
                                                                long section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& indexPath) override;

    bool allRequiredFieldsEntered() const;
    void userNameEntered(const ui::TextField& field);
    void userEmailEntered(const ui::TextField& field);
    bool textFieldShouldReturn(ui::TextField& field) override;
    void dismissAction();
    void saveAction();
    const std::shared_ptr<ui::BarButtonItem>& saveButton() const { return saveButton_; }

private:
    int statusBarStyle_ = 0;
    std::weak_ptr<RPTFeedbackUserDataDelegate> delegate_;
    std::weak_ptr<RPTFeedbackManager> manager_;
    std::string name_;
    std::string email_;
    std::shared_ptr<ui::BarButtonItem> saveButton_;
};
