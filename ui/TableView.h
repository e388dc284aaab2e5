/*
 * Declares a table built on ScrollView, its cell type, and two callback classes the table calls.
 * TableView keeps only weak references to its data source and delegate, so their owners must keep
 * them alive. Setting the data source, the row height or a section header or footer height calls
 * reloadData at once. Cells move through three maps: builders_ makes them by identifier, pool_
 * holds spare ones by identifier, and visible_ ties each shown index path to its cell. Row and
 * section geometry is cached in sections_, one SectionLayout per section.
 */
#pragma once

// Rows in sections, as the platform's table view: heights, header and footer titles or
// views, cells from the data source (reused by identifier; builders connect outlets and the
// made cell gets awakeFromNib once), selection by the table's own tap recognizer, and
// swipe-to-delete: a leftward drag on an editable row shows a "Delete" button whose tap
// hands the delete editing style to the data source. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/IndexPath.h"
#include "ui/Label.h"
#include "ui/ScrollView.h"
#include "ui/TapGestureRecognizer.h"

namespace ui {

// Declared ahead because the cell, data source and delegate classes below take TableView& before
// the class is defined.
class TableView;

enum class TableViewStyle { Plain = 0, Grouped = 1 };
enum class TableViewCellStyle { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
enum class TableViewCellAccessoryType {
    None = 0,
    DisclosureIndicator = 1,
    DetailDisclosureButton = 2,
    Checkmark = 3
};
enum class TableViewCellSelectionStyle { None = 0, Blue = 1, Gray = 2, Default = 3 };
// tableViewEditingStyleForRowAtIndexPath in the delegate returns Delete unless it is overridden.
enum class TableViewCellEditingStyle { None = 0, Delete = 1, Insert = 2 };
enum class TableViewCellSeparatorStyle { None = 0, SingleLine = 1, SingleLineEtched = 2 };
enum class TableViewRowAnimation {
    Fade = 0,
    Right = 1,
    Left = 2,
    Top = 3,
    Bottom = 4,
    None = 5,
    Middle = 6,
    Automatic = 100
};
enum class TableViewScrollPosition { None = 0, Top = 1, Middle = 2, Bottom = 3 };

// A row view whose private state TableView, as a friend, may set directly; there is no public
// setter for indexPath_ or deleteButton_.
class TableViewCell : public View {
public:
    TableViewCell(TableViewCellStyle style, std::string reuseIdentifier);

    TableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // Parts made on first use.
    const std::shared_ptr<View>& contentView();
    const std::shared_ptr<Label>& textLabel();
    const std::shared_ptr<Label>& detailTextLabel();
    const std::shared_ptr<ImageView>& imageView();
    TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    // Only calls setNeedsLayout instead of laying out at once, unlike setSelectionStyle, which
    // changes no geometry and marks nothing.
    void setAccessoryType(TableViewCellAccessoryType t) {
        accessoryType_ = t;
        setNeedsLayout();
    }
    std::shared_ptr<View> accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<View> view);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle s) { selectionStyle_ = s; }
    std::shared_ptr<View> backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> view);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated);
    // Starts empty; with no setter here, TableView as friend is the outside class able to fill it.
    std::optional<IndexPath> indexPath() const { return indexPath_; }
    // True while the swipe's "Delete" button shows.
    bool showingDeleteConfirmation() const { return static_cast<bool>(deleteButton_); }

    // Virtual so subclasses can add their own reset steps.
    virtual void prepareForReuse();
    void layoutSubviews() override;
    std::string dumpAttributes() const override;

private:
    friend class TableView;
    TableViewCellStyle style_;
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_;
    std::shared_ptr<Label> detailTextLabel_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<View> accessoryView_;
    std::shared_ptr<View> backgroundView_;
    // Non-null exactly while the delete confirmation shows.
    std::shared_ptr<Button> deleteButton_;
    TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::None;
    // New cells start with Blue selection and no accessory.
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Blue;
    bool selected_ = false;
    bool highlighted_ = false;
    std::optional<IndexPath> indexPath_;
};

// Only the row count and the cell are required; the defaults give one section, no header or footer
// titles, and rows that cannot be edited.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual long numberOfSectionsInTableView(TableView& /*tableView*/) { return 1; }
    virtual long tableViewNumberOfRowsInSection(TableView& tableView, long section) = 0;
    virtual std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(
        TableView& tableView, const IndexPath& indexPath) = 0;
    virtual std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, long) {
        return std::nullopt;
    }
    virtual std::optional<std::string> tableViewTitleForFooterInSection(TableView&, long) {
        return std::nullopt;
    }
    // Returning false by default keeps swipe-to-delete off until a data source allows it for a
    // row.
    virtual bool tableViewCanEditRowAtIndexPath(TableView&, const IndexPath&) { return false; }
    // The default ignores the commit, so the row's data stays as it was unless this is overridden.
    virtual void tableViewCommitEditingStyleForRowAtIndexPath(TableView&, TableViewCellEditingStyle,
                                                              const IndexPath&) {}
};

// Every hook has a default: nullopt heights and null header or footer views mean the delegate
// supplies none, and the selection callbacks do nothing.
class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, const IndexPath&) {
        return std::nullopt;
    }
    virtual std::optional<double> tableViewHeightForHeaderInSection(TableView&, long) {
        return std::nullopt;
    }
    virtual std::optional<double> tableViewHeightForFooterInSection(TableView&, long) {
        return std::nullopt;
    }
    virtual std::shared_ptr<View> tableViewViewForHeaderInSection(TableView&, long) {
        return nullptr;
    }
    virtual std::shared_ptr<View> tableViewViewForFooterInSection(TableView&, long) {
        return nullptr;
    }
    virtual void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void tableViewDidDeselectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual TableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(TableView&,
                                                                             const IndexPath&) {
        return TableViewCellEditingStyle::Delete;
    }
    virtual void tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell&,
                                                           const IndexPath&) {}
};

// Shares ownership of its cells through visible_ and pool_, but never owns its data source or
// delegate.
class TableView : public ScrollView {
public:
    using CellBuilder = std::function<std::shared_ptr<TableViewCell>()>;

    TableView(const Rect& frame, TableViewStyle style);

    TableViewStyle style() const { return style_; }
    std::weak_ptr<TableViewDataSource> dataSource() const { return dataSource_; }
    // Held weakly, so the caller must keep the data source alive. Assigning reloads at once, even
    // if the same source is set again.
    void setDataSource(std::weak_ptr<TableViewDataSource> d) {
        dataSource_ = std::move(d);
        reloadData();
    }
    std::weak_ptr<TableViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<TableViewDelegate> d);

    double rowHeight() const { return rowHeight_; }
    // Any new height, even the same value, triggers a full reloadData; the header and footer
    // height setters below do the same.
    void setRowHeight(double h) {
        rowHeight_ = h;
        reloadData();
    }
    std::optional<double> sectionHeaderHeight() const { return sectionHeaderHeight_; }
    // nullopt clears an explicit height instead of setting it to zero.
    void setSectionHeaderHeight(std::optional<double> h) {
        sectionHeaderHeight_ = h;
        reloadData();
    }
    std::optional<double> sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(std::optional<double> h) {
        sectionFooterHeight_ = h;
        reloadData();
    }
    std::shared_ptr<View> tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(std::shared_ptr<View> view);
    std::shared_ptr<View> tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(std::shared_ptr<View> view);
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    // Separator changes only redraw; the data source is not asked again.
    void setSeparatorStyle(TableViewCellSeparatorStyle s) {
        separatorStyle_ = s;
        setNeedsDisplay();
    }
    std::optional<Color> separatorColor() const { return separatorColor_; }
    void setSeparatorColor(std::optional<Color> c) {
        separatorColor_ = c;
        setNeedsDisplay();
    }
    bool allowsSelection() const { return allowsSelection_; }
    // Only stores the flag; unlike the height setters, nothing is reloaded.
    void setAllowsSelection(bool v) { allowsSelection_ = v; }

    // Stored in builders_ by identifier, so dequeueReusableCellWithIdentifier can make a cell from
    // it.
    void registerCellBuilder(const std::string& reuseIdentifier, CellBuilder builder);
    // A reused cell, or one from the identifier's builder, or null.
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(
        const std::string& reuseIdentifier);

    void reloadData();
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths,
                                TableViewRowAnimation animation);
    void reloadSections(const std::vector<long>& sections, TableViewRowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths,
                                TableViewRowAnimation animation);
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths,
                                TableViewRowAnimation animation);
    // Heights are asked again at the end.
    void beginUpdates() {}
    void endUpdates() { reloadData(); }

    long numberOfSections() const;
    long numberOfRowsInSection(long section) const;
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(const IndexPath& indexPath) const;
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::optional<IndexPath> indexPathForRowAtPoint(Point point);
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
    Rect rectForRowAtIndexPath(const IndexPath& indexPath);
    Rect rectForHeaderInSection(long section);
    Rect rectForFooterInSection(long section);
    void scrollToRowAtIndexPath(const IndexPath& indexPath, TableViewScrollPosition position,
                                bool animated);

    void selectRowAtIndexPath(const std::optional<IndexPath>& indexPath, bool animated,
                              TableViewScrollPosition position);
    void deselectRowAtIndexPath(const IndexPath& indexPath, bool animated);
    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }

    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated);

    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    int madeCellCount() const { return madeCells_; }

protected:
    void makeOwnGestureRecognizers() override;
    void handlePan(PanGestureRecognizer& pan) override;

private:
    // Cached geometry and titles of one section, kept in sections_ by section number.
    struct SectionLayout {
        double headerY = 0, headerHeight = 0;
        std::vector<std::pair<double, double>> rows;  // y, height
        double footerY = 0, footerHeight = 0;
        std::optional<std::string> headerTitle, footerTitle;
    };
    void computeLayout();
    void handleSelectionTap(GestureRecognizer& tap);
    void showDeleteConfirmation(const IndexPath& indexPath);
    void hideDeleteConfirmation();
    void recycle(const std::shared_ptr<TableViewCell>& cell);
    void recycleAll();

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    double rowHeight_ = 44;
    // Unset until assigned; the optional keeps "not set" apart from an explicit 0.
    std::optional<double> sectionHeaderHeight_;
    std::optional<double> sectionFooterHeight_;
    std::shared_ptr<View> tableHeaderView_;
    std::shared_ptr<View> tableFooterView_;
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
    std::optional<Color> separatorColor_;
    bool allowsSelection_ = true;
    bool editing_ = false;
    // Cell makers per reuse identifier.
    std::map<std::string, CellBuilder> builders_;
    // Cells waiting for reuse, grouped by reuse identifier.
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
    // std::map requires IndexPath to be ordered with operator<.
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    std::vector<std::shared_ptr<View>> sectionViews_;  // headers and footers shown
    std::vector<SectionLayout> sections_;
    // At most one row can be selected at a time, since selected_ holds a single optional index
    // path; swiping_ and confirming_ likewise hold at most one row each.
    std::optional<IndexPath> selected_;
    std::optional<IndexPath> swiping_;
    std::optional<IndexPath> confirming_;
    std::shared_ptr<TapGestureRecognizer> selectionTap_;
    bool needsReload_ = true;
    int madeCells_ = 0;
};

}  // namespace ui
