/*
 * Builds the controller's view as a screen-sized TableView that uses the controller itself as data
 * source and delegate. The table is filled only on the first viewWillAppear.
 */
#include "ui/TableViewController.h"

#include "ui/Screen.h"

namespace ui {

TableViewController::TableViewController(TableViewStyle style) : style_(style) {}

std::shared_ptr<TableView> TableViewController::tableView() {
    return std::static_pointer_cast<TableView>(view());
}

void TableViewController::loadView() {
    auto table = std::make_shared<TableView>(Screen::mainScreen().bounds(), style_);
    table->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    // shared_from_this needs the controller to be owned by a shared_ptr; the table keeps only weak
    // references.
    auto self = shared_from_this();
    table->setDataSource(std::dynamic_pointer_cast<TableViewDataSource>(self));
    table->setDelegate(std::dynamic_pointer_cast<TableViewDelegate>(self));
    setView(table);
}

void TableViewController::viewWillAppear(bool) {
    // The table is filled the first time it comes on screen.
    if (!loadedOnce_) {
        loadedOnce_ = true;
        tableView()->reloadData();
    }
}

}  // namespace ui
