/*
 * Drives a table view through its controller in a test window and checks layout, selection,
 * swipe-to-delete and scrolling. Messages serves a fixed one-row section 0 and an editable section
 * 1 backed by rows, and it records commits and selections for the tests to check. Before each test
 * body, the fixture installs a fresh Messages as root and lays the window out, and touches then
 * arrive through driver_.
 */
#include "ui/TableView.h"

#include <gtest/gtest.h>

#include "testing/ui/UiTestSupport.h"
#include "ui/TableViewController.h"

namespace ui {
namespace {

class Messages : public TableViewController {
public:
    Messages() : TableViewController(TableViewStyle::Plain) {}
    long numberOfSectionsInTableView(TableView&) override { return 2; }
    long tableViewNumberOfRowsInSection(TableView&, long section) override {
        // Section 0 always has one row ("Write"), and section 1 has one row per string in rows, so
        // erasing from rows changes the count the table reads next.
        return section == 0 ? 1 : static_cast<long>(rows.size());
    }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table,
                                                                  const IndexPath& ip) override {
        // A new cell is made only when the table has no "Row" cell to hand back for reuse.
        auto cell = table.dequeueReusableCellWithIdentifier("Row");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Row");
        cell->textLabel()->setText(ip.section == 0 ? "Write"
                                                   : rows[static_cast<std::size_t>(ip.item)]);
        return cell;
    }
    std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, long section) override {
        return section == 1 ? std::optional<std::string>("Thread") : std::nullopt;
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&,
                                                           const IndexPath& ip) override {
        // Section 0's row is 44 high, each row of section 1 is 60, and only section 1 has a
        // header.
        return ip.section == 0 ? 44.0 : 60.0;
    }
    bool tableViewCanEditRowAtIndexPath(TableView&, const IndexPath& ip) override {
        return ip.section == 1;
    }
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView& table,
                                                      TableViewCellEditingStyle style,
                                                      const IndexPath& ip) override {
        // The string is erased before the table is told of the deletion, so the count reported
        // afterwards is already one less.
        committed.emplace_back(style, ip);
        rows.erase(rows.begin() + ip.item);
        table.deleteRowsAtIndexPaths({ip}, TableViewRowAnimation::Automatic);
    }
    void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath& ip) override {
        selected.push_back(ip);
    }

    std::vector<std::string> rows{"first", "second", "third"};
    std::vector<std::pair<TableViewCellEditingStyle, IndexPath>> committed;
    std::vector<IndexPath> selected;
};

class TableViewTest : public testing::UiTest {
protected:
    TableViewTest() {
        // Laying out at once gives the table its frame and rows before any test body runs.
        window_->setRootViewController(controller_);
        window_->layoutIfNeeded();
    }
    std::shared_ptr<Messages> controller_ = std::make_shared<Messages>();
};

TEST_F(TableViewTest, LaysOutHeadersAndRowHeights) {
    auto table = controller_->tableView();
    // Rows: 0,0 spans 0 to 44, the header 44 to 66, then section 1 spans 66–126, 126–186 and
    // 186–246 (the content height); y 100 falls in row 1,0.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}), Rect(0, 0, 320, 44));
    EXPECT_EQ(table->rectForHeaderInSection(1), Rect(0, 44, 320, 22));
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 2}), Rect(0, 186, 320, 60));
    EXPECT_EQ(table->contentSize(), (Size{320, 246}));
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 1})->textLabel()->text(), "second");
    driver_->tap(Point{100, 100});
    advance(0.01);
    EXPECT_EQ(controller_->selected, (std::vector<IndexPath>{IndexPath{1, 0}}));
}

TEST_F(TableViewTest, SwipeToDeleteReachesTheDataSource) {
    auto table = controller_->tableView();
    // A swipe on a row that cannot be edited shows nothing.
    driver_->drag({250, 20}, {150, 20});
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 0})->showingDeleteConfirmation());

    // y 130 lies in row 1,1, and dragging 100 points left shows its delete button without
    // committing.
    driver_->drag({250, 130}, {150, 130});
    auto cell = table->cellForRowAtIndexPath({1, 1});
    ASSERT_TRUE(cell->showingDeleteConfirmation());
    EXPECT_TRUE(controller_->committed.empty());
    EXPECT_EQ(table->contentOffset(), (Point{0, 0}));  // the swipe did not scroll

    driver_->tap(Point{300, 130});  // the "Delete" button at the row's right end
    ASSERT_EQ(controller_->committed.size(), 1u);
    EXPECT_EQ(controller_->committed[0].first, TableViewCellEditingStyle::Delete);
    EXPECT_EQ(controller_->committed[0].second, (IndexPath{1, 1}));
    // After layout "second" is gone, so row 1,1 now shows "third", and the button tap selected
    // nothing.
    window_->layoutIfNeeded();
    EXPECT_EQ(table->numberOfRowsInSection(1), 2);
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 1})->textLabel()->text(), "third");
    EXPECT_TRUE(controller_->selected.empty());
}

TEST_F(TableViewTest, ATapElsewhereTakesTheDeleteButtonAway) {
    auto table = controller_->tableView();
    driver_->drag({250, 130}, {150, 130});
    ASSERT_TRUE(table->cellForRowAtIndexPath({1, 1})->showingDeleteConfirmation());
    // A tap on row 0,0 while the button shows only hides it, and no commit or selection follows.
    driver_->tap(Point{100, 20});
    advance(0.01);
    EXPECT_FALSE(table->cellForRowAtIndexPath({1, 1})->showingDeleteConfirmation());
    EXPECT_TRUE(controller_->committed.empty());
    EXPECT_TRUE(controller_->selected.empty());
}

TEST_F(TableViewTest, VerticalDragsScrollWithinTheContent) {
    // Twenty rows make the content 44 + 22 + 20 × 60 = 1266 high.
    controller_->rows.assign(20, "row");
    auto table = controller_->tableView();
    table->reloadData();
    window_->layoutIfNeeded();
    driver_->drag({100, 400}, {100, 200});
    EXPECT_EQ(table->contentOffset(), (Point{0, 200}));
    // Dragging 300 down from offset 200 would reach -100, but the offset stops at 0.
    driver_->drag({100, 100}, {100, 400});
    EXPECT_EQ(table->contentOffset(), (Point{0, 0}));
}

}  // namespace
}  // namespace ui
