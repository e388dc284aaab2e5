/*
 * Implements a grid of reusable cells. The view reads section and item counts from its data source
 * only when a reload is pending. On every layout pass it asks its delegate for each item's size,
 * falling back to the layout's itemSize, and has the flow layout compute one frame per item plus a
 * content size. It then keeps a cell for each item whose frame meets the bounds: visible cells are
 * reused, cells that left are returned to per-identifier pools, and the selection list is
 * re-applied. A tap recognizer resolves the touched item and updates that list, with delegate
 * vetoes and callbacks.
 */
#include "ui/CollectionView.h"

#include <algorithm>
#include <cmath>

namespace ui {

CollectionViewCell::CollectionViewCell(const Rect& frame) : View(frame) {}

// Created on first access at the cell's current size and made flexible, so it tracks later
// resizes; a cell that never asks for it has none.
const std::shared_ptr<View>& CollectionViewCell::contentView() {
    if (!contentView_) {
        contentView_ = std::make_shared<View>(Rect(Point(), frame().size));
        contentView_->setAutoresizingMask(ViewAutoresizingFlexibleWidth |
                                          ViewAutoresizingFlexibleHeight);
        addSubview(contentView_);
    }
    return contentView_;
}

// The old background view leaves the hierarchy first; index 0 puts the new one behind every other
// subview.
void CollectionViewCell::setBackgroundView(std::shared_ptr<View> view) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    if (backgroundView_) {
        backgroundView_->setFrame(Rect(Point(), frame().size));
        insertSubviewAtIndex(backgroundView_, 0);
    }
}

// Only the flag and a redraw change here. The collection view sets this on every placement and
// clears it when recycling all cells.
void CollectionViewCell::setSelected(bool selected) {
    selected_ = selected;
    setNeedsDisplay();
}

void CollectionViewCell::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsDisplay();
}

void CollectionViewCell::layoutSubviews() {
    Rect b(Point(), bounds().size);
    if (contentView_) contentView_->setFrame(b);
    if (backgroundView_) backgroundView_->setFrame(b);
}

std::string CollectionViewCell::dumpAttributes() const {
    std::string s;
    if (indexPath_) s += " item=" + indexPath_->description();
    if (selected_) s += " selected";
    return s;
}

// Lines fill greedily: an item joins the line if the length used so far, plus spacing, plus the
// item still fits in available, with a 1e-9 tolerance for rounding. Example: available 300, items
// 100 long and interitem spacing 10 means a third item would need 320. Lines therefore hold two
// items, and the spare 100 becomes the gap between them.
void CollectionViewFlowLayout::prepareLayout(Size viewSize,
                                             const std::vector<std::vector<Size>>& sections) {
    frames_.clear();
    bool vertical = direction_ == CollectionViewScrollDirection::Vertical;
    // Work in (along the line, across lines) coordinates; vertical scrolling lays lines
    // left to right, horizontal scrolling top to bottom.
    auto along = [vertical](Size s) { return vertical ? s.width : s.height; };
    auto across = [vertical](Size s) { return vertical ? s.height : s.width; };
    double lineLength = vertical ? viewSize.width : viewSize.height;
    double insetStart = vertical ? sectionInset_.left : sectionInset_.top;
    double insetEnd = vertical ? sectionInset_.right : sectionInset_.bottom;
    double insetBefore = vertical ? sectionInset_.top : sectionInset_.left;
    double insetAfter = vertical ? sectionInset_.bottom : sectionInset_.right;
    double available = std::max(0.0, lineLength - insetStart - insetEnd);
    double pos = 0;  // across
    for (std::size_t s = 0; s < sections.size(); ++s) {
        const auto& items = sections[s];
        pos += insetBefore;
        std::size_t i = 0;
        // Holds the gap of the latest full line, reused for a section's last line so that a short
        // final line doesn't spread out; -1 means no full line yet.
        double fullLineSpacing = -1;
        bool firstLine = true;
        while (i < items.size()) {
            std::size_t start = i;
            double used = along(items[i]);
            ++i;
            while (i < items.size() &&
                   used + interitemSpacing_ + along(items[i]) <= available + 1e-9) {
                used += interitemSpacing_ + along(items[i]);
                ++i;
            }
            std::size_t n = i - start;
            double sum = 0, thickness = 0;
            for (std::size_t k = start; k < i; ++k) {
                sum += along(items[k]);
                thickness = std::max(thickness, across(items[k]));
            }
            bool last = i == items.size();
            double spacing, offset = insetStart;
            // An item alone in its section is centred along the line; a lone item on one line of a
            // longer section stays at the start.
            if (n == 1 && firstLine && last) {
                spacing = 0;
                offset += (available - sum) / 2;
            } else if (last && !firstLine && fullLineSpacing >= 0) {
                spacing = fullLineSpacing;
            } else if (n > 1) {
                spacing = (available - sum) / static_cast<double>(n - 1);
                if (!last) fullLineSpacing = spacing;
            } else {
                spacing = 0;
            }
            double x = offset;
            for (std::size_t k = start; k < i; ++k) {
                double a = along(items[k]), c = across(items[k]);
                // Items thinner than the line are centred across its thickness.
                double y = pos + (thickness - c) / 2;
                frames_.emplace_back(IndexPath{static_cast<long>(s), static_cast<long>(k)},
                                     vertical ? Rect(x, y, a, c) : Rect(y, x, c, a));
                x += a + spacing;
            }
            pos += thickness;
            // Line spacing goes only between lines, not after a section's last line.
            if (!last) pos += lineSpacing_;
            firstLine = false;
        }
        pos += insetAfter;
    }
    // The scrolling extent comes from the lines; the other dimension matches the view.
    contentSize_ = vertical ? Size{viewSize.width, pos} : Size{pos, viewSize.height};
}

// Binary search over frames_, which prepareLayout fills in section, then item order; this requires
// IndexPath's < to order the same way. Returns nullopt for an index path that the last
// prepareLayout did not produce.
std::optional<Rect> CollectionViewFlowLayout::frameForItemAtIndexPath(const IndexPath& ip) const {
    auto it =
        std::lower_bound(frames_.begin(), frames_.end(), ip,
                         [](const auto& entry, const IndexPath& key) { return entry.first < key; });
    if (it == frames_.end() || it->first != ip) return std::nullopt;
    return it->second;
}

// A linear scan over every frame, with results in layout order.
std::vector<IndexPath> CollectionViewFlowLayout::indexPathsForElementsInRect(
    const Rect& rect) const {
    std::vector<IndexPath> out;
    for (const auto& [ip, f] : frames_) {
        if (f.intersects(rect)) out.push_back(ip);
    }
    return out;
}

// A null layout is replaced by a default flow layout, so layout_ is never null.
CollectionView::CollectionView(const Rect& frame, std::shared_ptr<CollectionViewFlowLayout> layout)
    : ScrollView(frame),
      layout_(layout ? std::move(layout) : std::make_shared<CollectionViewFlowLayout>()) {}

// Kept as a typed weak pointer for the collection-specific calls, and also passed on to
// ScrollView.
void CollectionView::setDelegate(std::weak_ptr<CollectionViewDelegate> d) {
    delegate_ = d;
    ScrollView::setDelegate(std::move(d));
}

void CollectionView::makeOwnGestureRecognizers() {
    ScrollView::makeOwnGestureRecognizers();
    // The callback captures nothing and reaches the view through the recognizer, so the recognizer
    // holds no reference to it.
    selectionTap_ = std::make_shared<TapGestureRecognizer>([](GestureRecognizer& r) {
        if (auto self = std::dynamic_pointer_cast<CollectionView>(r.view()))
            self->handleSelectionTap(r);
    });
    addGestureRecognizer(selectionTap_);
}

void CollectionView::registerCellBuilder(const std::string& id, CellBuilder builder) {
    builders_[id] = std::move(builder);
}

// A pooled cell is preferred and is reset with prepareForReuse. Otherwise the registered builder
// makes a cell, which is given the reuse identifier and awakeFromNib. Returns null when the pool
// is empty and there is no builder, or when the builder yields nothing.
std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCellWithReuseIdentifier(
    const std::string& id, const IndexPath&) {
    auto& pool = pool_[id];
    if (!pool.empty()) {
        auto cell = pool.back();
        pool.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto it = builders_.find(id);
    if (it == builders_.end() || !it->second) return nullptr;
    auto cell = it->second();
    if (!cell) return nullptr;
    cell->reuseIdentifier_ = id;
    // Counts cells built, not reused.
    ++madeCells_;
    cell->awakeFromNib();
    return cell;
}

void CollectionView::recycleAll() {
    // Every visible cell is detached, cleared of its index path and selection, and pooled under
    // its own identifier.
    for (auto& [ip, cell] : visible_) {
        cell->removeFromSuperview();
        cell->indexPath_.reset();
        cell->setSelected(false);
        pool_[cell->reuseIdentifier_].push_back(cell);
    }
    visible_.clear();
}

// Only marks a reload; the data source is queried in the next layoutSubviews.
void CollectionView::reloadData() {
    needsReload_ = true;
    setNeedsLayout();
}

long CollectionView::numberOfSections() const { return static_cast<long>(counts_.size()); }

long CollectionView::numberOfItemsInSection(long section) const {
    // Sections out of range report zero items.
    if (section < 0 || section >= numberOfSections()) return 0;
    return counts_[static_cast<std::size_t>(section)];
}

void CollectionView::layoutSubviews() {
    // Holds a strong reference to the view while data-source and delegate callbacks run.
    auto self = std::static_pointer_cast<CollectionView>(shared_from_this());
    auto source = dataSource_.lock();
    auto delegate = delegate_.lock();
    if (needsReload_) {
        needsReload_ = false;
        recycleAll();
        counts_.clear();
        if (source) {
            // Negative counts from the data source are clamped to zero.
            long sections = std::max(0L, source->numberOfSectionsInCollectionView(*this));
            for (long s = 0; s < sections; ++s) {
                counts_.push_back(
                    std::max(0L, source->collectionViewNumberOfItemsInSection(*this, s)));
            }
        }
        // Selections past their section's new item count, or in a section that no longer exists,
        // are dropped.
        selected_.erase(std::remove_if(selected_.begin(), selected_.end(),
                                       [this](const IndexPath& ip) {
                                           return ip.item >= numberOfItemsInSection(ip.section);
                                       }),
                        selected_.end());
    }
    std::vector<std::vector<Size>> sizes;
    for (std::size_t s = 0; s < counts_.size(); ++s) {
        std::vector<Size> items;
        for (long i = 0; i < counts_[s]; ++i) {
            std::optional<Size> size;
            if (delegate) {
                size = delegate->collectionViewLayoutSizeForItemAtIndexPath(
                    *this, IndexPath{static_cast<long>(s), i});
            }
            // Sizes are requested on every layout pass, not only on reload.
            items.push_back(size.value_or(layout_->itemSize()));
        }
        sizes.push_back(std::move(items));
    }
    layout_->prepareLayout(bounds().size, sizes);
    setContentSize(layout_->collectionViewContentSize());
    // Layout and content size are updated even without a data source; only cell placement needs
    // one.
    if (!source) return;
    std::vector<IndexPath> wanted = layout_->indexPathsForElementsInRect(bounds());
    // Cells that left the visible area go back to the pool.
    for (auto it = visible_.begin(); it != visible_.end();) {
        // Cells are pooled here without clearing their selected flag; the selection is re-applied
        // whenever a cell is next placed.
        if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
            it->second->removeFromSuperview();
            it->second->indexPath_.reset();
            pool_[it->second->reuseIdentifier_].push_back(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    for (const IndexPath& ip : wanted) {
        // Visible cells are kept, and other items come from the data source. If the data source
        // returns null, the item stays empty.
        auto cell = visible_.count(ip) ? visible_[ip]
                                       : source->collectionViewCellForItemAtIndexPath(*this, ip);
        if (!cell) continue;
        cell->indexPath_ = ip;
        // The dereference is safe to rely on because wanted came from this same layout's frames.
        cell->setFrame(*layout_->frameForItemAtIndexPath(ip));
        cell->setSelected(std::find(selected_.begin(), selected_.end(), ip) != selected_.end());
        // Only cells that are not already children are added, so reused cells keep their place.
        if (cell->superview().get() != this) addSubview(cell);
        visible_[ip] = cell;
    }
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItemAtIndexPath(
    const IndexPath& ip) const {
    auto it = visible_.find(ip);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() const {
    std::vector<std::shared_ptr<CollectionViewCell>> out;
    for (const auto& [ip, cell] : visible_) out.push_back(cell);
    return out;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const {
    std::vector<IndexPath> out;
    for (const auto& [ip, cell] : visible_) out.push_back(ip);
    return out;
}

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(Point point) {
    // Runs any pending layout first so hit-testing uses current frames. A 1×1 query narrows the
    // candidates and containsPoint confirms the hit.
    layoutIfNeeded();
    for (const IndexPath& ip : layout_->indexPathsForElementsInRect(Rect(point.x, point.y, 1, 1))) {
        if (layout_->frameForItemAtIndexPath(ip)->containsPoint(point)) return ip;
    }
    return std::nullopt;
}

std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell& cell) const {
    for (const auto& [ip, c] : visible_) {
        if (c.get() == &cell) return ip;
    }
    return std::nullopt;
}

// In single-selection mode every earlier selection is cleared first, so nullopt simply clears the
// selection; in multiple mode nullopt changes nothing. Duplicates are never added. Only visible
// cells are updated now, and off-screen cells pick up the change when they are placed.
void CollectionView::selectItemAtIndexPath(const std::optional<IndexPath>& ip, bool) {
    if (!allowsMultipleSelection_) {
        for (const IndexPath& old : selected_) {
            if (auto cell = cellForItemAtIndexPath(old)) cell->setSelected(false);
        }
        selected_.clear();
    }
    if (!ip) return;
    if (std::find(selected_.begin(), selected_.end(), *ip) == selected_.end())
        selected_.push_back(*ip);
    if (auto cell = cellForItemAtIndexPath(*ip)) cell->setSelected(true);
}

void CollectionView::deselectItemAtIndexPath(const IndexPath& ip, bool) {
    selected_.erase(std::remove(selected_.begin(), selected_.end(), ip), selected_.end());
    if (auto cell = cellForItemAtIndexPath(ip)) cell->setSelected(false);
}

std::vector<IndexPath> CollectionView::indexPathsForSelectedItems() const { return selected_; }

void CollectionView::handleSelectionTap(GestureRecognizer& tap) {
    // Acts only on a recognized tap while selection is allowed, and only when the tap lands on an
    // item; the delegate may veto.
    if (tap.state() != GestureRecognizerState::Recognized || !allowsSelection_) return;
    auto self = shared_from_this();
    auto ip = indexPathForItemAtPoint(tap.locationInView(this));
    if (!ip) return;
    auto delegate = delegate_.lock();
    if (delegate && !delegate->collectionViewShouldSelectItemAtIndexPath(*this, *ip)) return;
    // In multiple mode, a tap on a selected item toggles it off and reports only the deselect.
    if (allowsMultipleSelection_ &&
        std::find(selected_.begin(), selected_.end(), *ip) != selected_.end()) {
        deselectItemAtIndexPath(*ip, false);
        if (delegate) delegate->collectionViewDidDeselectItemAtIndexPath(*this, *ip);
        return;
    }
    // The snapshot lets the delegate hear about each item that single selection drops. Example: in
    // single mode with (0,1) selected, tapping (0,3) reports didDeselect for (0,1), then didSelect
    // for (0,3). Tapping (0,1) again reports only didSelect.
    std::vector<IndexPath> previous = selected_;
    selectItemAtIndexPath(ip, false);
    if (delegate) {
        for (const IndexPath& old : previous) {
            if (old != *ip && !allowsMultipleSelection_) {
                delegate->collectionViewDidDeselectItemAtIndexPath(*this, old);
            }
        }
        delegate->collectionViewDidSelectItemAtIndexPath(*this, *ip);
    }
}

}  // namespace ui
