/*
 * Builds equal-relation, multiplier-1 constraints by hand and checks which constraint each finder
 * returns. The expected result is the last plain match, whichever item slot holds the view.
 * Constraints of the system kinds, or on other attributes or views, are passed over.
 */
#include "widget/ViewConstraints.h"

#include <gtest/gtest.h>

namespace {

using ui::LayoutAttribute;
using ui::LayoutConstraint;
using ui::LayoutRelation;

std::shared_ptr<LayoutConstraint> make(
    const std::shared_ptr<ui::View>& a, LayoutAttribute aa, const std::shared_ptr<ui::View>& b,
    LayoutAttribute ba, double constant,
    LayoutConstraint::Kind kind = LayoutConstraint::Kind::Plain) {
    return LayoutConstraint::constraintWithItem(a, aa, LayoutRelation::Equal, b, ba, 1, constant,
                                                kind);
}

TEST(ViewConstraintsTest, LastPlainMatchInTheSuperviewWins) {
    auto parent = std::make_shared<ui::View>();
    auto view = std::make_shared<ui::View>();
    auto other = std::make_shared<ui::View>();
    parent->addSubview(view);
    parent->addSubview(other);
    EXPECT_FALSE(topConstraint(*view));

    // first holds the view as first item and second holds it as second item, so both match the
    // view's Top, and second wins by coming later.
    auto first = make(view, LayoutAttribute::Top, parent, LayoutAttribute::Top, 1);
    auto second = make(other, LayoutAttribute::Bottom, view, LayoutAttribute::Top, 2);
    parent->addConstraint(first);
    parent->addConstraint(second);
    // Constraints the system adds never match, even when later.
    parent->addConstraint(make(view, LayoutAttribute::Top, parent, LayoutAttribute::Top, 3,
                               LayoutConstraint::Kind::AutoresizingMask));
    // This one is plain and last, but it is on other's Top, so topConstraint(*view) still returns
    // second.
    parent->addConstraint(make(other, LayoutAttribute::Top, parent, LayoutAttribute::Top, 4));
    EXPECT_EQ(topConstraint(*view), second);  // as second item, later in the list
    EXPECT_EQ(topConstraint(*other), parent->constraints().back());
    EXPECT_EQ(bottomConstraint(*other), second);
    // No constraint uses Bottom for view.
    EXPECT_FALSE(bottomConstraint(*view));

    struct Case {
        LayoutAttribute attribute;
        std::shared_ptr<LayoutConstraint> (*find)(const ui::View&);
    };
    const Case cases[] = {{LayoutAttribute::Trailing, rightConstraint},
                          {LayoutAttribute::Leading, leftConstraint},
                          {LayoutAttribute::CenterX, centerXConstraint},
                          {LayoutAttribute::CenterY, centerYConstraint}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.attribute));
        // Each pass adds a plain constraint on view alone, so other finds nothing for that
        // attribute.
        auto constraint = make(view, c.attribute, parent, c.attribute, 0);
        parent->addConstraint(constraint);
        EXPECT_EQ(c.find(*view), constraint);
        EXPECT_FALSE(c.find(*other));
    }
}

TEST(ViewConstraintsTest, WidthAndHeightAreTheViewsOwn) {
    auto parent = std::make_shared<ui::View>();
    auto view = std::make_shared<ui::View>();
    parent->addSubview(view);
    // This width constraint lives in the superview, not in the view's own list, so widthConstraint
    // does not find it.
    parent->addConstraint(
        make(view, LayoutAttribute::Width, nullptr, LayoutAttribute::NotAnAttribute, 5));
    EXPECT_FALSE(widthConstraint(*view));
    auto width = make(view, LayoutAttribute::Width, nullptr, LayoutAttribute::NotAnAttribute, 200);
    view->addConstraint(width);
    // Added after width but of the content-size kind, so width (200) is still the answer.
    view->addConstraint(make(view, LayoutAttribute::Width, nullptr, LayoutAttribute::NotAnAttribute,
                             80, LayoutConstraint::Kind::ContentSize));
    auto height = make(view, LayoutAttribute::Height, nullptr, LayoutAttribute::NotAnAttribute, 30);
    view->addConstraint(height);
    EXPECT_EQ(widthConstraint(*view), width);
    EXPECT_EQ(heightConstraint(*view), height);
}

}  // namespace
