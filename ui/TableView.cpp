/*
 * Lays out a data-source-driven list of sectioned rows on top of a scroll view. reloadData only
 * sets a flag. The next layoutSubviews recycles every visible cell, and computeLayout asks the
 * data source and delegate for counts, titles and heights, storing each section's header, row and
 * footer positions in sections_. Every layout pass keeps visible_ (index path to cell) to the rows
 * intersecting the bounds, asks the data source only for newly shown rows and rebuilds header and
 * footer views. A tap recognizer handles selection, and the pan handler diverts leftward swipes on
 * editable rows into a per-cell delete button.
 */
#include "ui/TableView.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
// Width of the delete button, laid out against the cell's right edge.
constexpr double kDeleteButtonWidth = 82;
// Minimum leftward translation at the end of a swipe for the delete button to appear.
constexpr double kSwipeDistance = 30;
}  // namespace

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    setBackgroundColor(Color::whiteColor());
}

const std::shared_ptr<View>& TableViewCell::contentView() {
    // The content view takes the cell's size at creation; layoutSubviews later narrows it for any
    // accessory.
    if (!contentView_) {
        contentView_ = std::make_shared<View>(Rect(Point(), frame().size));
        addSubview(contentView_);
    }
    return contentView_;
}

const std::shared_ptr<Label>& TableViewCell::textLabel() {
    // Labels and the image view are made on first use inside the content view, and each requests
    // layout so the next pass places it.
    if (!textLabel_) {
        textLabel_ = std::make_shared<Label>();
        textLabel_->setFont(Font::boldSystemFontOfSize(17));
        contentView()->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

const std::shared_ptr<Label>& TableViewCell::detailTextLabel() {
    if (!detailTextLabel_) {
        detailTextLabel_ = std::make_shared<Label>();
        detailTextLabel_->setFont(
            Font::systemFontOfSize(style_ == TableViewCellStyle::Subtitle ? 14 : 17));
        detailTextLabel_->setTextColor(Color::grayColor());
        contentView()->addSubview(detailTextLabel_);
        setNeedsLayout();
    }
    return detailTextLabel_;
}

const std::shared_ptr<ImageView>& TableViewCell::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<ImageView>();
        contentView()->addSubview(imageView_);
        setNeedsLayout();
    }
    return imageView_;
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
    // The accessory view is a subview of the cell itself, outside the content view.
    if (accessoryView_) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(view);
    if (accessoryView_) addSubview(accessoryView_);
    setNeedsLayout();
}

void TableViewCell::setBackgroundView(std::shared_ptr<View> view) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    // Index 0 keeps the background view behind every other subview.
    if (backgroundView_) insertSubviewAtIndex(backgroundView_, 0);
    setNeedsLayout();
}

void TableViewCell::setSelected(bool selected, bool) {
    selected_ = selected;
    setNeedsDisplay();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
    highlighted_ = highlighted;
    setNeedsDisplay();
}

// Only selection, highlight and any delete button are reset; label texts and images stay as they
// were.
void TableViewCell::prepareForReuse() {
    selected_ = highlighted_ = false;
    if (deleteButton_) {
        deleteButton_->removeFromSuperview();
        deleteButton_.reset();
    }
}

void TableViewCell::layoutSubviews() {
    Rect b(Point(), bounds().size);
    if (backgroundView_) backgroundView_->setFrame(b);
    // Room kept on the right: a custom accessory's width plus 15, else 33 for a standard accessory
    // type, else nothing.
    double accessory = accessoryView_ ? accessoryView_->frame().width() + 15
                       : accessoryType_ != TableViewCellAccessoryType::None ? 33
                                                                            : 0;
    if (accessoryView_) {
        Size s = accessoryView_->frame().size;
        // Example: a 320×44 cell with a 20×20 accessory view places it at x 285, y 12, and leaves
        // the content view 285 wide.
        accessoryView_->setFrame(
            Rect(b.width() - 15 - s.width, (b.height() - s.height) / 2, s.width, s.height));
    }
    Rect content(0, 0, std::max(0.0, b.width() - accessory), b.height());
    if (contentView_) contentView_->setFrame(content);
    double x = 15;
    if (imageView_ && imageView_->image()) {
        Size s = imageView_->image()->size();
        imageView_->setFrame(Rect(15, (b.height() - s.height) / 2, s.width, s.height));
        // Text starts 15 points after the image, or 15 from the left with no image.
        x = 15 + s.width + 15;
    }
    // Continuing the example with no image: the label is 285 − 15 − 15 = 255 wide.
    double w = std::max(0.0, content.width() - x - 15);
    if (textLabel_) {
        // Subtitle stacks title and detail, centred vertically, only when the detail has text;
        // otherwise the title takes the full height.
        if (style_ == TableViewCellStyle::Subtitle && detailTextLabel_ &&
            !detailTextLabel_->text().empty()) {
            double th = textLabel_->font().lineHeight(), dh = detailTextLabel_->font().lineHeight();
            double top = (b.height() - th - dh) / 2;
            textLabel_->setFrame(Rect(x, top, w, th));
            detailTextLabel_->setFrame(Rect(x, top + th, w, dh));
        } else if (style_ == TableViewCellStyle::Value1 && detailTextLabel_) {
            // Value1 right-aligns the detail at its fitted width and gives the title what is left,
            // less a 6-point gap.
            Size ds = detailTextLabel_->sizeThatFits({w, b.height()});
            detailTextLabel_->setFrame(Rect(x + w - ds.width, 0, ds.width, b.height()));
            textLabel_->setFrame(Rect(x, 0, std::max(0.0, w - ds.width - 6), b.height()));
        } else {
            textLabel_->setFrame(Rect(x, 0, w, b.height()));
        }
    }
    if (deleteButton_) {
        // The delete button covers the cell's full height at its right edge, over the content.
        deleteButton_->setFrame(
            Rect(b.width() - kDeleteButtonWidth, 0, kDeleteButtonWidth, b.height()));
    }
}

std::string TableViewCell::dumpAttributes() const {
    std::string s;
    // Only cells currently placed by the table carry an index path.
    if (indexPath_) s += " row=" + indexPath_->description();
    if (selected_) s += " selected";
    return s;
}

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
    setBackgroundColor(style == TableViewStyle::Grouped ? Color::groupTableViewBackgroundColor()
                                                        : Color::whiteColor());
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> d) {
    delegate_ = d;
    // The same delegate also receives the scroll callbacks; a reload follows because the delegate
    // supplies heights.
    ScrollView::setDelegate(std::move(d));
    reloadData();
}

void TableView::makeOwnGestureRecognizers() {
    ScrollView::makeOwnGestureRecognizers();
    // The callback reaches the table through the recognizer's view instead of capturing it, and
    // does nothing if that view is not a table.
    selectionTap_ = std::make_shared<TapGestureRecognizer>([](GestureRecognizer& r) {
        if (auto self = std::dynamic_pointer_cast<TableView>(r.view())) self->handleSelectionTap(r);
    });
    addGestureRecognizer(selectionTap_);
}

void TableView::setTableHeaderView(std::shared_ptr<View> view) {
    if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = std::move(view);
    // The header view's height sets where the first section starts, so the layout is redone.
    if (tableHeaderView_) addSubview(tableHeaderView_);
    reloadData();
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
    if (tableFooterView_) tableFooterView_->removeFromSuperview();
    tableFooterView_ = std::move(view);
    if (tableFooterView_) addSubview(tableFooterView_);
    reloadData();
}

void TableView::registerCellBuilder(const std::string& id, CellBuilder builder) {
    // A later builder for the same identifier replaces the earlier one.
    builders_[id] = std::move(builder);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& id) {
    // Pooled cells come back last in, first out and are reset; a fresh cell is built only when the
    // pool is empty.
    auto& pool = pool_[id];
    if (!pool.empty()) {
        auto cell = pool.back();
        pool.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto it = builders_.find(id);
    // No builder, an empty builder or a builder returning null all give nullptr.
    if (it == builders_.end() || !it->second) return nullptr;
    auto cell = it->second();
    if (!cell) return nullptr;
    // madeCells_ counts only newly built cells, not reused ones.
    ++madeCells_;
    cell->awakeFromNib();
    return cell;
}

void TableView::recycle(const std::shared_ptr<TableViewCell>& cell) {
    cell->removeFromSuperview();
    cell->indexPath_.reset();
    // Cells without a reuse identifier are dropped rather than pooled.
    if (cell->reuseIdentifier_.empty()) return;
    // A data source that keeps its own cells hands the same ones back; pool each once.
    auto& pool = pool_[cell->reuseIdentifier_];
    if (std::find(pool.begin(), pool.end(), cell) == pool.end()) pool.push_back(cell);
}

void TableView::recycleAll() {
    // Every visible cell goes back to its pool, and visible_ is emptied.
    for (auto& [ip, cell] : visible_) recycle(cell);
    visible_.clear();
}

void TableView::reloadData() {
    // The reload waits for the next layout pass, so several calls in a row cost one reload.
    needsReload_ = true;
    // Forgets the row whose delete button was showing, so the next tap selects instead of
    // dismissing.
    confirming_.reset();
    setNeedsLayout();
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation) {
    // Only visible rows are handed back; paths not on screen are skipped, and the animation
    // argument is ignored.
    for (const IndexPath& ip : paths) {
        auto it = visible_.find(ip);
        if (it == visible_.end()) continue;
        recycle(it->second);
        visible_.erase(it);
    }
    needsReload_ = true;
    setNeedsLayout();
}

// Any list of sections reloads everything.
void TableView::reloadSections(const std::vector<long>&, TableViewRowAnimation) { reloadData(); }

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>&, TableViewRowAnimation) {
    // Row indices can shift, so the selection is dropped before reloading.
    selected_.reset();
    recycleAll();
    reloadData();
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>&, TableViewRowAnimation) {
    // The paths are ignored and all rows reload; the selection is kept as it was.
    recycleAll();
    reloadData();
}

// Counts come from the last computeLayout, not from the data source directly.
long TableView::numberOfSections() const { return static_cast<long>(sections_.size()); }

long TableView::numberOfRowsInSection(long s) const {
    // An out-of-range section has 0 rows.
    if (s < 0 || s >= numberOfSections()) return 0;
    return static_cast<long>(sections_[static_cast<std::size_t>(s)].rows.size());
}

void TableView::computeLayout() {
    // Holding the table keeps it alive while the data source and delegate are called.
    auto self = shared_from_this();
    auto source = dataSource_.lock();
    auto delegate = delegate_.lock();
    sections_.clear();
    // Rows begin below the table header view, whose height is read from its current frame.
    double y = tableHeaderView_ ? tableHeaderView_->frame().height() : 0;
    bool grouped = style_ == TableViewStyle::Grouped;
    // Without a data source there are no sections; negative counts are clamped to 0, so source is
    // non-null inside the loop.
    long count = source ? std::max(0L, source->numberOfSectionsInTableView(*this)) : 0;
    for (long s = 0; s < count; ++s) {
        SectionLayout layout;
        layout.headerTitle = source->tableViewTitleForHeaderInSection(*this, s);
        layout.footerTitle = source->tableViewTitleForFooterInSection(*this, s);
        std::optional<double> hh =
            delegate ? delegate->tableViewHeightForHeaderInSection(*this, s) : std::nullopt;
        if (!hh) hh = sectionHeaderHeight_;
        // Header height comes from the delegate, then sectionHeaderHeight_, then a default: with a
        // title 38 grouped or 22 plain, without one 10 grouped or 0 plain.
        if (!hh) hh = layout.headerTitle ? (grouped ? 38.0 : 22.0) : (grouped ? 10.0 : 0.0);
        layout.headerY = y;
        layout.headerHeight = *hh;
        y += *hh;
        long rows = std::max(0L, source->tableViewNumberOfRowsInSection(*this, s));
        for (long r = 0; r < rows; ++r) {
            std::optional<double> h =
                delegate ? delegate->tableViewHeightForRowAtIndexPath(*this, {s, r}) : std::nullopt;
            // Example: plain style, title "A", two rows at a rowHeight_ of 44 and no header view
            // give a header at 0–22 and rows at 22–66 and 66–110.
            double height = h.value_or(rowHeight_);
            layout.rows.emplace_back(y, height);
            y += height;
        }
        std::optional<double> fh =
            delegate ? delegate->tableViewHeightForFooterInSection(*this, s) : std::nullopt;
        if (!fh) fh = sectionFooterHeight_;
        if (!fh && layout.footerTitle) {
            Size t = sizeOfText(*layout.footerTitle, Font::systemFontOfSize(13),
                                {bounds().width() - 30, kUnbounded});
            // A footer title is measured in 13-point text across the width less 30; a measured
            // height of 15.5 becomes 16 + 12 = 28.
            fh = std::ceil(t.height) + 12;
        }
        // With no footer title the default is 10 grouped or 0 plain, so the example above has a
        // zero footer at 110 and a content height of 110.
        if (!fh) fh = grouped ? 10.0 : 0.0;
        layout.footerY = y;
        layout.footerHeight = *fh;
        y += *fh;
        sections_.push_back(std::move(layout));
    }
    if (tableFooterView_) {
        Rect f = tableFooterView_->frame();
        // The footer view goes after the last section at full width, keeping its own height.
        tableFooterView_->setFrame(Rect(0, y, bounds().width(), f.height()));
        y += f.height();
    }
    if (tableHeaderView_) {
        Rect f = tableHeaderView_->frame();
        tableHeaderView_->setFrame(Rect(0, 0, bounds().width(), f.height()));
    }
    // The content is exactly as wide as the table, so only vertical scrolling has room.
    setContentSize({bounds().width(), y});
}

void TableView::layoutSubviews() {
    auto self = std::static_pointer_cast<TableView>(shared_from_this());
    if (needsReload_) {
        needsReload_ = false;
        // A pending reload recycles every cell before the new layout, so all shown rows are asked
        // for again below.
        recycleAll();
        computeLayout();
    }
    auto source = dataSource_.lock();
    auto delegate = delegate_.lock();
    // Header and footer views are rebuilt on every layout pass.
    for (auto& v : sectionViews_) v->removeFromSuperview();
    sectionViews_.clear();
    if (!source) return;
    Rect visibleRect = bounds();
    double width = bounds().width();
    for (auto it = visible_.begin(); it != visible_.end();) {
        const IndexPath& ip = it->first;
        // A kept cell's row must still exist in the new layout and overlap the visible bounds;
        // every other cell returns to the pool.
        bool keep = ip.section < numberOfSections() && ip.item < numberOfRowsInSection(ip.section);
        if (keep) {
            auto [y, h] = sections_[static_cast<std::size_t>(ip.section)]
                              .rows[static_cast<std::size_t>(ip.item)];
            keep = Rect(0, y, width, h).intersects(visibleRect);
        }
        if (!keep) {
            recycle(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const SectionLayout& layout = sections_[s];
        auto section = static_cast<long>(s);
        auto addSectionView = [&](std::shared_ptr<View> v, const std::optional<std::string>& title,
                                  double y, double h, bool header) {
            // Zero-height or off-screen headers and footers are skipped; a delegate view wins over
            // a title.
            if (h <= 0 || !Rect(0, y, width, h).intersects(visibleRect)) return;
            if (!v && title) {
                auto label = std::make_shared<Label>();
                label->setText(*title);
                // Header labels are bold 17 points in plain tables and bold 14 in grouped ones;
                // footer labels are 13 points, centred and multi-line.
                label->setFont(header ? Font::boldSystemFontOfSize(
                                            header && style_ == TableViewStyle::Plain ? 17 : 14)
                                      : Font::systemFontOfSize(13));
                label->setTextColor(header ? Color::darkGrayColor() : Color::grayColor());
                label->setNumberOfLines(header ? 1 : 0);
                label->setTextAlignment(header ? TextAlignment::Left : TextAlignment::Center);
                v = label;
                // Title labels are inset 15 points on each side, while delegate views span the
                // full width.
                v->setFrame(Rect(15, y, width - 30, h));
            } else if (v) {
                v->setFrame(Rect(0, y, width, h));
            }
            if (!v) return;
            addSubview(v);
            sectionViews_.push_back(v);
        };
        addSectionView(
            delegate ? delegate->tableViewViewForHeaderInSection(*this, section) : nullptr,
            layout.headerTitle, layout.headerY, layout.headerHeight, true);
        for (std::size_t r = 0; r < layout.rows.size(); ++r) {
            auto [y, h] = layout.rows[r];
            Rect rowRect(0, y, width, h);
            if (!rowRect.intersects(visibleRect)) continue;
            IndexPath ip{section, static_cast<long>(r)};
            // Rows already on screen keep their cell; only newly visible rows call the data
            // source, and a null answer leaves the row empty.
            auto cell = visible_.count(ip) ? visible_[ip]
                                           : source->tableViewCellForRowAtIndexPath(*this, ip);
            if (!cell) continue;
            cell->indexPath_ = ip;
            cell->setFrame(rowRect);
            // Selection is reapplied on every pass, so a row selected while off screen shows
            // selected when it scrolls in.
            cell->setSelected(selected_ == ip, false);
            // willDisplay is sent only when the cell is newly added, not for cells that stay on
            // screen.
            if (cell->superview().get() != this) {
                if (delegate) delegate->tableViewWillDisplayCellForRowAtIndexPath(*this, *cell, ip);
                addSubview(cell);
            }
            visible_[ip] = cell;
        }
        addSectionView(
            delegate ? delegate->tableViewViewForFooterInSection(*this, section) : nullptr,
            layout.footerTitle, layout.footerY, layout.footerHeight, false);
    }
}

void TableView::drawRect(const Rect&) {
    Canvas* c = Canvas::current();
    if (!c || separatorStyle_ == TableViewCellSeparatorStyle::None) return;
    Color color = separatorColor_.value_or(Color::colorWithWhite(0.8, 1));
    Point o = contentOffset();
    for (const auto& [ip, cell] : visible_) {
        Rect f = cell->frame();
        // Each separator is a half-point line along the cell's bottom edge, starting 15 in and
        // shifted by the vertical offset; a cell at y 88 with height 44 and an offset of 50 gets
        // its line at y 81.5.
        c->fillRect(Rect(15, f.maxY() - 0.5 - o.y, f.width() - 15, 0.5), color);
    }
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(const IndexPath& ip) const {
    auto it = visible_.find(ip);
    // Rows off screen give null even if they exist.
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (const auto& [ip, cell] : visible_) out.push_back(cell);
    return out;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) {
    // Applies any pending reload first, so the lookup uses current row positions.
    layoutIfNeeded();
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const auto& rows = sections_[s].rows;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Ranges are half-open and x is ignored; points on headers, footers or below the last
            // row give no index path.
            if (p.y >= rows[r].first && p.y < rows[r].first + rows[r].second) {
                return IndexPath{static_cast<long>(s), static_cast<long>(r)};
            }
        }
    }
    return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
    for (const auto& [ip, c] : visible_) {
        // Only cells in visible_ are matched, by identity.
        if (c.get() == &cell) return ip;
    }
    return std::nullopt;
}

Rect TableView::rectForRowAtIndexPath(const IndexPath& ip) {
    layoutIfNeeded();
    // An index path outside the current layout gives an empty Rect.
    if (ip.section < 0 || ip.section >= numberOfSections() || ip.item < 0 ||
        ip.item >= numberOfRowsInSection(ip.section)) {
        return Rect();
    }
    auto [y, h] =
        sections_[static_cast<std::size_t>(ip.section)].rows[static_cast<std::size_t>(ip.item)];
    return Rect(0, y, bounds().width(), h);
}

Rect TableView::rectForHeaderInSection(long s) {
    layoutIfNeeded();
    if (s < 0 || s >= numberOfSections()) return Rect();
    const auto& l = sections_[static_cast<std::size_t>(s)];
    return Rect(0, l.headerY, bounds().width(), l.headerHeight);
}

Rect TableView::rectForFooterInSection(long s) {
    layoutIfNeeded();
    if (s < 0 || s >= numberOfSections()) return Rect();
    const auto& l = sections_[static_cast<std::size_t>(s)];
    return Rect(0, l.footerY, bounds().width(), l.footerHeight);
}

void TableView::scrollToRowAtIndexPath(const IndexPath& ip, TableViewScrollPosition,
                                       bool animated) {
    // The position argument is ignored; the table scrolls just enough to show the row, clamped to
    // the content.
    scrollRectToVisible(rectForRowAtIndexPath(ip), animated);
}

void TableView::selectRowAtIndexPath(const std::optional<IndexPath>& ip, bool,
                                     TableViewScrollPosition) {
    // Cells are updated only if on screen; cells scrolled in later are fixed by layoutSubviews,
    // and the delegate is not told.
    if (selected_) {
        if (auto cell = cellForRowAtIndexPath(*selected_)) cell->setSelected(false, false);
    }
    selected_ = ip;
    if (ip) {
        if (auto cell = cellForRowAtIndexPath(*ip)) cell->setSelected(true, false);
    }
}

void TableView::deselectRowAtIndexPath(const IndexPath& ip, bool) {
    // Only the selected row can be deselected; any other path does nothing.
    if (selected_ != ip) return;
    selected_.reset();
    if (auto cell = cellForRowAtIndexPath(ip)) cell->setSelected(false, false);
}

void TableView::setEditing(bool editing, bool) {
    editing_ = editing;
    // Leaving editing takes away a showing delete button.
    if (!editing) hideDeleteConfirmation();
}

void TableView::handleSelectionTap(GestureRecognizer& tap) {
    if (tap.state() != GestureRecognizerState::Recognized) return;
    auto self = shared_from_this();
    // While a delete button shows, a tap only dismisses it and selects nothing.
    if (confirming_) {
        // A tap anywhere else takes the delete button away.
        hideDeleteConfirmation();
        return;
    }
    if (!allowsSelection_) return;
    auto ip = indexPathForRowAtPoint(tap.locationInView(this));
    if (!ip) return;
    selectRowAtIndexPath(ip, false, TableViewScrollPosition::None);
    // The delegate hears of the selection after the row is marked selected.
    if (auto d = delegate_.lock()) d->tableViewDidSelectRowAtIndexPath(*this, *ip);
}

void TableView::handlePan(PanGestureRecognizer& pan) {
    auto state = pan.state();
    if (state == GestureRecognizerState::Began) {
        Point t = pan.translationInView(this);
        swiping_.reset();
        // Only a mostly leftward start counts as a swipe: a translation of (-12, 4) qualifies, (4,
        // -12) does not.
        if (std::fabs(t.x) > std::fabs(t.y) && t.x < 0) {
            Point at = pan.locationInView(this);
            // Subtracting the translation gives the point where the drag started, which picks the
            // row.
            auto ip = indexPathForRowAtPoint({at.x - t.x, at.y - t.y});
            auto source = dataSource_.lock();
            auto delegate = delegate_.lock();
            // The data source must allow editing the row, and a delegate, if present, must answer
            // Delete.
            if (ip && source && source->tableViewCanEditRowAtIndexPath(*this, *ip) &&
                (!delegate || delegate->tableViewEditingStyleForRowAtIndexPath(*this, *ip) ==
                                  TableViewCellEditingStyle::Delete)) {
                swiping_ = ip;
                return;
            }
        }
    }
    // While swiping the content does not scroll; Changed callbacks are ignored, and any state
    // other than Ended drops the swipe.
    if (swiping_) {
        if (state == GestureRecognizerState::Ended) {
            IndexPath ip = *swiping_;
            swiping_.reset();
            // Example: ending at a translation x of -40 shows the button; -20 does not.
            if (pan.translationInView(this).x <= -kSwipeDistance) showDeleteConfirmation(ip);
        } else if (state != GestureRecognizerState::Changed) {
            swiping_.reset();
        }
        return;
    }
    ScrollView::handlePan(pan);
}

void TableView::showDeleteConfirmation(const IndexPath& ip) {
    // Only one delete button shows at a time, and only on a visible cell.
    hideDeleteConfirmation();
    auto cell = cellForRowAtIndexPath(ip);
    if (!cell) return;
    confirming_ = ip;
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setTitle(std::string("Delete"), ControlStateNormal);
    button->setTitleColor(Color::whiteColor(), ControlStateNormal);
    button->setBackgroundColor(Color::colorWithRed(1, 59.0 / 255, 48.0 / 255, 1));
    std::weak_ptr<TableView> weak = std::static_pointer_cast<TableView>(shared_from_this());
    button->addTarget(
        [weak, ip](Control&) {
            auto self = weak.lock();
            if (!self) return;
            self->hideDeleteConfirmation();
            if (auto source = self->dataSource_.lock()) {
                source->tableViewCommitEditingStyleForRowAtIndexPath(
                    *self, TableViewCellEditingStyle::Delete, ip);
            }
        },
        ControlEventTouchUpInside);
    // The cell owns the button; its layoutSubviews places it, and prepareForReuse removes it.
    cell->deleteButton_ = button;
    cell->addSubview(button);
    cell->setNeedsLayout();
}

void TableView::hideDeleteConfirmation() {
    if (!confirming_) return;
    // The button is removed only if its cell is still on screen; confirming_ is cleared either
    // way.
    if (auto cell = cellForRowAtIndexPath(*confirming_); cell && cell->deleteButton_) {
        cell->deleteButton_->removeFromSuperview();
        cell->deleteButton_.reset();
    }
    confirming_.reset();
}

}  // namespace ui
