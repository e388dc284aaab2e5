#pragma once

// A grid of cells, as the platform's collection view with its flow layout: cells come from
// the data source, made by the builder registered for their reuse identifier (which connects
// their outlets; each made cell then gets awakeFromNib once) and reused after reloads.
// Selection is done by the view's own tap recognizer, listed in gestureRecognizers() so that
// a controller can make it wait for a double tap. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/IndexPath.h"
#include "ui/ScrollView.h"
#include "ui/TapGestureRecognizer.h"

namespace ui {

class CollectionView;

class CollectionViewCell : public View {
public:
    explicit CollectionViewCell(const Rect& frame = Rect());

    // Holds the cell's content; made on first use, as big as the cell.
    const std::shared_ptr<View>& contentView();
    std::shared_ptr<View> backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> view);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    std::optional<IndexPath> indexPath() const { return indexPath_; }

    virtual void prepareForReuse() {}
    void layoutSubviews() override;
    std::string dumpAttributes() const override;

private:
    friend class CollectionView;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<View> backgroundView_;
    bool selected_ = false;
    bool highlighted_ = false;
    std::string reuseIdentifier_;
    std::optional<IndexPath> indexPath_;
};

enum class CollectionViewScrollDirection { Vertical = 0, Horizontal = 1 };

// Lines of items: as many as fit in a line with at least the inter-item spacing; a line of
// several items spreads them over the whole line, a section's shorter last line keeps the
// spacing of the full lines, and an item alone in its section sits in the middle.
class CollectionViewFlowLayout {
public:
    Size itemSize() const { return itemSize_; }
    void setItemSize(Size size) { itemSize_ = size; }
    double minimumLineSpacing() const { return lineSpacing_; }
    void setMinimumLineSpacing(double v) { lineSpacing_ = v; }
    double minimumInteritemSpacing() const { return interitemSpacing_; }
    void setMinimumInteritemSpacing(double v) { interitemSpacing_ = v; }
    EdgeInsets sectionInset() const { return sectionInset_; }
    void setSectionInset(EdgeInsets insets) { sectionInset_ = insets; }
    CollectionViewScrollDirection scrollDirection() const { return direction_; }
    void setScrollDirection(CollectionViewScrollDirection d) { direction_ = d; }

    // Lays out sections of item sizes within the view size.
    void prepareLayout(Size viewSize, const std::vector<std::vector<Size>>& sections);
    Size collectionViewContentSize() const { return contentSize_; }
    std::optional<Rect> frameForItemAtIndexPath(const IndexPath& indexPath) const;
    std::vector<IndexPath> indexPathsForElementsInRect(const Rect& rect) const;

private:
    Size itemSize_{50, 50};
    double lineSpacing_ = 10;
    double interitemSpacing_ = 10;
    EdgeInsets sectionInset_;
    CollectionViewScrollDirection direction_ = CollectionViewScrollDirection::Vertical;
    std::vector<std::pair<IndexPath, Rect>> frames_;  // in index path order
    Size contentSize_;
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual long numberOfSectionsInCollectionView(CollectionView& /*collectionView*/) { return 1; }
    virtual long collectionViewNumberOfItemsInSection(CollectionView& collectionView,
                                                      long section) = 0;
    virtual std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(
        CollectionView& collectionView, const IndexPath& indexPath) = 0;
};

class CollectionViewDelegate : public ScrollViewDelegate {
public:
    virtual bool collectionViewShouldSelectItemAtIndexPath(CollectionView&, const IndexPath&) {
        return true;
    }
    virtual void collectionViewDidSelectItemAtIndexPath(CollectionView&, const IndexPath&) {}
    virtual void collectionViewDidDeselectItemAtIndexPath(CollectionView&, const IndexPath&) {}
    // The flow layout's per-item size; none keeps the layout's item size.
    virtual std::optional<Size> collectionViewLayoutSizeForItemAtIndexPath(CollectionView&,
                                                                           const IndexPath&) {
        return std::nullopt;
    }
};

class CollectionView : public ScrollView {
public:
    using CellBuilder = std::function<std::shared_ptr<CollectionViewCell>()>;

    CollectionView(const Rect& frame, std::shared_ptr<CollectionViewFlowLayout> layout);

    std::weak_ptr<CollectionViewDataSource> dataSource() const { return dataSource_; }
    void setDataSource(std::weak_ptr<CollectionViewDataSource> d) {
        dataSource_ = std::move(d);
        reloadData();
    }
    std::weak_ptr<CollectionViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<CollectionViewDelegate> d);
    const std::shared_ptr<CollectionViewFlowLayout>& collectionViewLayout() const {
        return layout_;
    }

    // The builder makes a cell and connects its outlets, as an interface file does.
    void registerCellBuilder(const std::string& reuseIdentifier, CellBuilder builder);
    // A reused cell of the identifier, or a new one from its builder (null without one).
    std::shared_ptr<CollectionViewCell> dequeueReusableCellWithReuseIdentifier(
        const std::string& reuseIdentifier, const IndexPath& indexPath);

    void reloadData();
    long numberOfSections() const;
    long numberOfItemsInSection(long section) const;
    std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(const IndexPath& indexPath) const;
    std::vector<std::shared_ptr<CollectionViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleItems() const;
    // Point in this view's coordinates (content space).
    std::optional<IndexPath> indexPathForItemAtPoint(Point point);
    std::optional<IndexPath> indexPathForCell(const CollectionViewCell& cell) const;

    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool v) { allowsSelection_ = v; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool v) { allowsMultipleSelection_ = v; }
    void selectItemAtIndexPath(const std::optional<IndexPath>& indexPath, bool animated);
    void deselectItemAtIndexPath(const IndexPath& indexPath, bool animated);
    std::vector<IndexPath> indexPathsForSelectedItems() const;

    void layoutSubviews() override;
    // Cells made by builders so far (each awoke once).
    int madeCellCount() const { return madeCells_; }

protected:
    void makeOwnGestureRecognizers() override;

private:
    void handleSelectionTap(GestureRecognizer& tap);
    void recycleAll();

    std::shared_ptr<CollectionViewFlowLayout> layout_;
    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::weak_ptr<CollectionViewDelegate> delegate_;
    std::map<std::string, CellBuilder> builders_;
    std::map<std::string, std::vector<std::shared_ptr<CollectionViewCell>>> pool_;
    std::map<IndexPath, std::shared_ptr<CollectionViewCell>> visible_;
    std::vector<long> counts_;
    std::vector<IndexPath> selected_;
    std::shared_ptr<TapGestureRecognizer> selectionTap_;
    bool needsReload_ = true;
    bool allowsSelection_ = true;
    bool allowsMultipleSelection_ = false;
    int madeCells_ = 0;
};

}  // namespace ui
