/*
 * Tests view geometry and layout: point and rect conversion through a scrolled bounds origin, hit
 * testing that respects alpha and user interaction, and autoresizing of flexible margins and
 * sizes. It also checks when layout passes run, including views marked or moved during a pass,
 * that constraints are stored as shared records, and bezier fill and stroke containment under both
 * fill rules.
 */
#include "ui/View.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "testing/ui/UiTestSupport.h"
#include "ui/BezierPath.h"

namespace ui {
namespace {

class ViewTest : public testing::UiTest {};

TEST_F(ViewTest, HitTestingAndConversionFollowTheTree) {
    auto scroll = std::make_shared<View>(Rect(10, 20, 200, 200));
    scroll->setBounds(Rect(0, 50, 200, 200));  // scrolled down by 50
    auto child = std::make_shared<View>(Rect(5, 60, 20, 20));
    window_->addSubview(scroll);
    scroll->addSubview(child);
    // The child's origin (5, 60) inside scroll, shifted by scroll's frame (10, 20) and minus the
    // bounds offset of 50, gives (15, 30) in the window.
    EXPECT_EQ(child->convertPointToView({0, 0}, nullptr), (Point{15, 30}));
    EXPECT_EQ(child->convertPointFromView({15, 30}, nullptr), (Point{0, 0}));
    // Converting into the child's own superview adds only the frame origin: (1+5, 1+60) = (6, 61).
    EXPECT_EQ(child->convertRectToView(Rect(1, 1, 2, 2), scroll.get()), Rect(6, 61, 2, 2));
    EXPECT_EQ(window_->hitTest({16, 31}, nullptr), child);
    EXPECT_EQ(window_->hitTest({100, 100}, nullptr), scroll);
    child->setAlpha(0);
    // An alpha of 0 takes the child out of hit testing, so the point falls through to scroll.
    EXPECT_EQ(window_->hitTest({16, 31}, nullptr), scroll);
    child->setAlpha(1);
    scroll->setUserInteractionEnabled(false);
    // With interaction turned off, scroll and its whole subtree are skipped, so the window itself
    // is hit.
    EXPECT_EQ(window_->hitTest({16, 31}, nullptr), window_);
}

TEST_F(ViewTest, AutoresizingSharesTheChangeAmongFlexibleParts) {
    auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto toast = std::make_shared<View>(Rect(20, 50, 60, 30));
    toast->setAutoresizingMask(ViewAutoresizingFlexibleLeftMargin |
                               ViewAutoresizingFlexibleRightMargin |
                               ViewAutoresizingFlexibleTopMargin);
    auto fill = std::make_shared<View>(Rect(0, 0, 100, 100));
    fill->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    parent->addSubview(toast);
    parent->addSubview(fill);
    parent->setFrame(Rect(0, 0, 200, 150));
    // Width grows by 100, split between the two flexible margins, so left becomes 20+50 = 70.
    // Height grows by 50 and only the top margin is flexible, so top becomes 50+50 = 100.
    EXPECT_EQ(toast->frame(), Rect(70, 100, 60, 30));
    EXPECT_EQ(fill->frame(), Rect(0, 0, 200, 150));
}

TEST_F(ViewTest, LayoutRunsOnceWhereAskedAndKeepsConstraintRecords) {
    struct Counting : View {
        using View::View;
        void layoutSubviews() override { ++passes; }
        int passes = 0;
    };
    auto v = std::make_shared<Counting>(Rect(0, 0, 10, 10));
    window_->addSubview(v);
    window_->layoutIfNeeded();
    // A second pass with nothing marked does not lay the view out again. A frame change at 508
    // marks it once more.
    window_->layoutIfNeeded();
    EXPECT_EQ(v->passes, 1);
    v->setFrame(Rect(0, 0, 20, 10));
    window_->layoutIfNeeded();
    EXPECT_EQ(v->passes, 2);

    auto width =
        LayoutConstraint::constraintWithItem(v, LayoutAttribute::Width, LayoutRelation::Equal,
                                             nullptr, LayoutAttribute::NotAnAttribute, 1, 300);
    v->addConstraint(width);
    v->addConstraint(LayoutConstraint::constraintWithItem(
        v, LayoutAttribute::Width, LayoutRelation::Equal, nullptr, LayoutAttribute::NotAnAttribute,
        1, 20, LayoutConstraint::Kind::ContentSize));
    ASSERT_EQ(v->constraints().size(), 2u);
    EXPECT_EQ(v->constraints()[1]->kind(), LayoutConstraint::Kind::ContentSize);
    // The change shows up through constraints(), so the view stores the same constraint object
    // that was passed in.
    width->setConstant(488);
    EXPECT_EQ(v->constraints()[0]->constant(), 488);
    EXPECT_EQ(v->constraints()[0]->firstItem(), v);
}

// A pass skips subtrees where nothing asked for layout; views marked while a pass runs are
// laid out by that pass when it has still to reach them, else by the next.
TEST_F(ViewTest, ViewsMarkedDuringAPassAreLaidOutByItOrTheNext) {
    struct Probe : View {
        Probe(std::string n, std::string* l) : name(std::move(n)), log(l) {}
        // Logs the name once per layout. The hook is cleared before it runs, so a hook that marks
        // this view again fires only once.
        void layoutSubviews() override {
            *log += name + " ";
            if (auto f = std::exchange(once, nullptr)) f();
        }
        std::string name;
        std::string* log;
        std::function<void()> once;
    };
    // window: a (a1, a2), b (b1 (b11))
    struct Tree {
        std::string log;
        std::shared_ptr<Probe> a, a1, a2, b, b1, b11, fresh;
    };
    struct Case {
        const char* name;
        // Each case gives the expected logs of the first two passes. The loop at 623 also expects
        // a third pass to log nothing.
        std::function<void(Tree&)> arrange;  // marks and hooks, after a clean pass
        const char* firstPass;
        const char* secondPass;
    } cases[] = {
        {"a sibling marks a later one",
         [](Tree& t) {
             t.a->setNeedsLayout();
             // b11 has not been reached yet in this pass, so the same pass lays it out.
             t.a->once = [&t] { t.b11->setNeedsLayout(); };
         },
         "a b11 ", ""},
        {"a sibling marks the child of an earlier one",
         [](Tree& t) {
             t.b->setNeedsLayout();
             // a2 was already passed, so it waits for the next pass.
             t.b->once = [&t] { t.a2->setNeedsLayout(); };
         },
         "b ", "a2 "},
        {"a view marks itself",
         [](Tree& t) {
             t.b1->setNeedsLayout();
             // A view that marks itself during its own layout is laid out again only by the next
             // pass.
             t.b1->once = [&t] { t.b1->setNeedsLayout(); };
         },
         "b1 ", "b1 "},
        {"a view marks its child",
         [](Tree& t) {
             t.b1->setNeedsLayout();
             t.b1->once = [&t] { t.b11->setNeedsLayout(); };
         },
         "b1 b11 ", ""},
        {"a view adds a subview to itself",
         [](Tree& t) {
             t.a->setNeedsLayout();
             // Subviews are visited after their parent, so a subview added during the parent's
             // layout is laid out in that same pass.
             t.a->once = [&t] { t.a->addSubview(t.fresh); };
         },
         "a fresh ", ""},
        {"a view adds a subview to an earlier sibling's child",
         [](Tree& t) {
             t.b->setNeedsLayout();
             t.b->once = [&t] { t.a1->addSubview(t.fresh); };
         },
         "b ", "fresh "},
        {"a view moves a dirty subtree under an earlier sibling",
         [](Tree& t) {
             t.b11->setNeedsLayout();
             t.b->setNeedsLayout();
             // b1 leaves b's subtree before the pass reaches it and lands under a1, which was
             // already passed. The moved b1 and its dirty b11 are laid out by the next pass.
             t.b->once = [&t] { t.a1->addSubview(t.b1); };
         },
         "b ", "b1 b11 "},
        {"a dirty subtree moved between passes",
         [](Tree& t) {
             t.b11->setNeedsLayout();
             // A moved view is laid out as well, so b1 appears in the log even though only b11 was
             // marked.
             t.a2->addSubview(t.b1);
         },
         "b1 b11 ", ""},
        {"a subtree made dirty while detached",
         [](Tree& t) {
             t.b1->removeFromSuperview();
             // The mark is made while detached, yet it still takes effect once b1 is reattached.
             t.b11->setNeedsLayout();
             t.a->addSubview(t.b1);
         },
         "b1 b11 ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window and tree for each case keep marks from one case out of the next.
        auto window = std::make_shared<Window>(Rect(0, 0, 100, 100));
        Tree t;
        auto make = [&t](const char* name) { return std::make_shared<Probe>(name, &t.log); };
        t.a = make("a"), t.a1 = make("a1"), t.a2 = make("a2");
        t.b = make("b"), t.b1 = make("b1"), t.b11 = make("b11"), t.fresh = make("fresh");
        window->addSubview(t.a);
        window->addSubview(t.b);
        t.a->addSubview(t.a1);
        t.a->addSubview(t.a2);
        t.b->addSubview(t.b1);
        t.b1->addSubview(t.b11);
        window->layoutIfNeeded();
        // A clean first pass visits every view in tree order, with each parent before its
        // children.
        EXPECT_EQ(t.log, "a a1 a2 b b1 b11 ");
        c.arrange(t);
        for (const char* expected : {c.firstPass, c.secondPass, ""}) {
            t.log.clear();
            window->layoutIfNeeded();
            EXPECT_EQ(t.log, expected);
        }
    }
}

TEST(BezierPathTest, FillAndStrokeContainment) {
    BezierPath rounded = BezierPath::bezierPathWithRoundedRect(Rect(0, 0, 100, 50), 10);
    struct Case {
        Point p;
        bool fill;
        bool stroke;  // line width 4
    } cases[] = {
        {{50, 25}, true, false},  {{1, 1}, false, false},    {{1.5, 25}, true, true},
        {{101, 25}, false, true}, {{150, 25}, false, false}, {{50, 49}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(stringFromPoint(c.p));
        EXPECT_EQ(rounded.containsPoint(c.p), c.fill);
        EXPECT_EQ(rounded.strokeContainsPoint(c.p, 4), c.stroke);
    }
    // A ring: even-odd leaves the hole out, non-zero (same direction twice) keeps it.
    BezierPath ring = BezierPath::bezierPathWithRect(Rect(0, 0, 100, 100));
    // Both rects are wound the same way, so the centre has a winding count of 2: non-zero fills
    // it, while even-odd treats the even count as a hole.
    ring.appendPath(BezierPath::bezierPathWithRect(Rect(25, 25, 50, 50)));
    EXPECT_TRUE(ring.containsPoint({50, 50}));
    ring.setUsesEvenOddFillRule(true);
    EXPECT_FALSE(ring.containsPoint({50, 50}));
    EXPECT_TRUE(ring.containsPoint({10, 10}));
    EXPECT_EQ(rounded.bounds(), Rect(0, 0, 100, 50));
}

}  // namespace
}  // namespace ui
