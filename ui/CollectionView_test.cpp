/*
 * Checks the flow layout's frame arithmetic directly: several view widths, section insets with
 * horizontal scrolling, and sections that follow one another with lookups by index path and by
 * rect. The last test drives a whole collection view through a window layout pass, with a data
 * source whose cells all come from one registered builder, and counts how often that builder runs
 * across a reload.
 */
#include "ui/CollectionView.h"

#include <gtest/gtest.h>

#include "testing/ui/UiTestSupport.h"

namespace ui {
namespace {

// With 90-point items and inter-item spacing 10, n items need 90n + 10(n − 1), so three take 290
// of 320; spreading puts the 50 spare points into two gaps of 25, giving x 0, 115 and 230. A lone
// item sits at (320 − 90) / 2 = 115. Lines are 90 + 5 apart, so a second line starts at y 95 and
// the content ends at 185.
TEST(CollectionViewFlowLayoutTest, FramesForEachWidth) {
    CollectionViewFlowLayout layout;
    layout.setItemSize({90, 90});
    layout.setMinimumInteritemSpacing(10);
    layout.setMinimumLineSpacing(5);
    layout.setSectionInset({0, 0, 0, 0});
    struct Case {
        double width;
        long items;
        std::vector<Rect> frames;
        double contentHeight;
    } cases[] = {
        // One item alone sits in the middle.
        {320, 1, {Rect(115, 0, 90, 90)}, 90},
        // Three fit (290 <= 320): spread over the line.
        {320, 3, {Rect(0, 0, 90, 90), Rect(115, 0, 90, 90), Rect(230, 0, 90, 90)}, 90},
        // A shorter last line keeps the full line's spacing.
        {320,
         5,
         {Rect(0, 0, 90, 90), Rect(115, 0, 90, 90), Rect(230, 0, 90, 90), Rect(0, 95, 90, 90),
          Rect(115, 95, 90, 90)},
         185},
        // Exactly two fit (190): no room for a third (290 > 250).
        {250, 2, {Rect(0, 0, 90, 90), Rect(160, 0, 90, 90)}, 90},
        // Narrower than one item: one per line, each at the start.
        {80, 2, {Rect(0, 0, 90, 90), Rect(0, 95, 90, 90)}, 185},
    };
    // One layout serves every case, so each prepareLayout must replace the previous case's frames;
    // SCOPED_TRACE labels any failure with the case's width.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        layout.prepareLayout({c.width, 480},
                             {std::vector<Size>(static_cast<std::size_t>(c.items), Size{90, 90})});
        for (long i = 0; i < c.items; ++i) {
            EXPECT_EQ(layout.frameForItemAtIndexPath({0, i}), c.frames[static_cast<std::size_t>(i)])
                << i;
        }
        // The content width is the view width even at 80, where the items are wider than it.
        EXPECT_EQ(layout.collectionViewContentSize(), (Size{c.width, c.contentHeight}));
    }
}

TEST(CollectionViewFlowLayoutTest, InsetsAndHorizontalScrolling) {
    CollectionViewFlowLayout layout;
    layout.setItemSize({50, 40});
    layout.setMinimumInteritemSpacing(10);
    layout.setMinimumLineSpacing(10);
    // The first frame shows the order: top inset 5, left inset 10.
    layout.setSectionInset({5, 10, 5, 10});
    layout.setScrollDirection(CollectionViewScrollDirection::Horizontal);
    // Lines run down the 100-point height less 10 of insets: two items of 40 per column.
    layout.prepareLayout({200, 100}, {std::vector<Size>(3, Size{50, 40})});
    EXPECT_EQ(layout.frameForItemAtIndexPath({0, 0}), Rect(10, 5, 50, 40));
    EXPECT_EQ(layout.frameForItemAtIndexPath({0, 1}), Rect(10, 55, 50, 40));
    // The third item starts a second column at 10 + 50 + 10 = 70. As the shorter last line of a
    // section that has other items, it stays at the top rather than being centred.
    EXPECT_EQ(layout.frameForItemAtIndexPath({0, 2}), Rect(70, 5, 50, 40));
    // The content width is 10 + 50 + 10 + 50 + 10 = 130; the height stays the view's 100.
    EXPECT_EQ(layout.collectionViewContentSize(), (Size{130, 100}));
}

TEST(CollectionViewFlowLayoutTest, SectionsFollowOneAnotherAndLookupsFindTheirOwnItems) {
    CollectionViewFlowLayout layout;
    layout.setItemSize({90, 90});
    layout.setMinimumInteritemSpacing(10);
    layout.setMinimumLineSpacing(5);
    layout.setSectionInset({0, 0, 0, 0});
    // Three sections: three items, none, one (alone, in the middle).
    layout.prepareLayout({320, 480}, {std::vector<Size>(3, Size{90, 90}), {}, {Size{90, 90}}});
    EXPECT_EQ(layout.frameForItemAtIndexPath({0, 2}), Rect(230, 0, 90, 90));
    // Section 2 starts at y 90, directly under section 0's line with no line spacing between them;
    // the empty section 1 takes no height.
    EXPECT_EQ(layout.frameForItemAtIndexPath({2, 0}), Rect(115, 90, 90, 90));
    // An item past its section's count, any item of the empty section, and a section past the last
    // each give none.
    for (IndexPath missing : {IndexPath{0, 3}, IndexPath{1, 0}, IndexPath{2, 1}, IndexPath{3, 0}}) {
        EXPECT_EQ(layout.frameForItemAtIndexPath(missing), std::nullopt) << missing.description();
    }
    // The rect spans x 150 to 240 and y 50 to 150, so it touches (0,1) at x 115 to 205, (0,2) at x
    // 230 to 320, and (2,0) below them at y 90 to 180; (0,0) ends at x 90 and is left out. Results
    // come in index path order.
    EXPECT_EQ(layout.indexPathsForElementsInRect(Rect(150, 50, 90, 100)),
              (std::vector<IndexPath>{{0, 1}, {0, 2}, {2, 0}}));
}

// Counts awakeFromNib so the test can check that each made cell woke once; title is filled in by
// the builder.
class Tile : public CollectionViewCell {
public:
    void awakeFromNib() override { ++awoken; }
    std::shared_ptr<View> title;  // an outlet
    int awoken = 0;
};

class Source : public CollectionViewDataSource {
public:
    long collectionViewNumberOfItemsInSection(CollectionView&, long) override { return count; }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(
        CollectionView& cv, const IndexPath& ip) override {
        // Every cell comes from the reuse pool or from the builder registered as "Tile".
        return cv.dequeueReusableCellWithReuseIdentifier("Tile", ip);
    }
    long count = 4;
};

class CollectionViewTest : public testing::UiTest {};

TEST_F(CollectionViewTest, BuildersConnectOutletsAndEachMadeCellAwakesOnce) {
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->setItemSize({100, 100});
    auto grid = std::make_shared<CollectionView>(Rect(0, 0, 320, 480), layout);
    int built = 0;
    grid->registerCellBuilder("Tile", [&] {
        ++built;
        auto tile = std::make_shared<Tile>();
        tile->title = std::make_shared<View>();
        tile->contentView()->addSubview(tile->title);
        return tile;
    });
    auto source = std::make_shared<Source>();
    grid->setDataSource(source);
    window_->addSubview(grid);
    // Cells are made in this layout pass; all four items fit within the 480-point height, so all
    // four are built.
    window_->layoutIfNeeded();
    EXPECT_EQ(built, 4);
    for (const auto& cell : grid->visibleCells()) {
        auto tile = std::static_pointer_cast<Tile>(cell);
        EXPECT_EQ(tile->awoken, 1);
        EXPECT_EQ(tile->title->superview(), tile->contentView());
    }
    // A reload reuses the cells; only new ones are made and awake.
    source->count = 6;
    grid->reloadData();
    window_->layoutIfNeeded();
    // Only two more builder calls: the four cells made before the reload are reused.
    EXPECT_EQ(built, 6);
    EXPECT_EQ(grid->madeCellCount(), 6);
    for (const auto& cell : grid->visibleCells())
        EXPECT_EQ(std::static_pointer_cast<Tile>(cell)->awoken, 1);
    // x 330 lies past the 320-wide content. Three 100-point items fill 320 exactly with the
    // default 10-point gaps, so item 1 spans x 110 to 210 and holds x 115.
    EXPECT_EQ(grid->indexPathForItemAtPoint({330, 10}), std::nullopt);
    EXPECT_EQ(grid->indexPathForItemAtPoint({115, 10}), (IndexPath{0, 1}));
}

}  // namespace
}  // namespace ui
