#pragma once

// A controller whose view is a table it serves as data source and delegate, as the
// platform's table view controller. Subclasses implement the table's protocols.
// Main thread only.

#include <memory>

#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace ui {

class TableViewController : public ViewController,
                            public TableViewDataSource,
                            public TableViewDelegate {
public:
    explicit TableViewController(TableViewStyle style = TableViewStyle::Plain);

    // The root view (loaded on first use).
    std::shared_ptr<TableView> tableView();
    TableViewStyle tableViewStyle() const { return style_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

    long tableViewNumberOfRowsInSection(TableView&, long) override { return 0; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&,
                                                                  const IndexPath&) override {
        return nullptr;
    }

private:
    TableViewStyle style_;
    bool loadedOnce_ = false;
};

}  // namespace ui
