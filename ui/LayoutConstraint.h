#pragma once

// A layout constraint record, as the platform's: two items, attributes, relation, multiplier,
// constant and priority, plus the kind of class it is (the plain class, or one the system adds
// for autoresizing masks or content size). Nothing solves them here; interface files and code
// read and adjust them (a view finds its width constraint and sets its constant).

#include <memory>

namespace ui {

class View;

enum class LayoutAttribute {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
    Baseline = 11,
};

enum class LayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

class LayoutConstraint {
public:
    // The class a constraint is an instance of.
    enum class Kind { Plain, AutoresizingMask, ContentSize };

    static std::shared_ptr<LayoutConstraint> constraintWithItem(
        const std::shared_ptr<View>& view1, LayoutAttribute attr1, LayoutRelation relation,
        const std::shared_ptr<View>& view2, LayoutAttribute attr2, double multiplier,
        double constant, Kind kind = Kind::Plain);

    std::shared_ptr<View> firstItem() const { return firstItem_.lock(); }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutRelation relation() const { return relation_; }
    std::shared_ptr<View> secondItem() const { return secondItem_.lock(); }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    double multiplier() const { return multiplier_; }
    double constant() const { return constant_; }
    void setConstant(double constant) { constant_ = constant; }
    float priority() const { return priority_; }
    void setPriority(float priority) { priority_ = priority; }
    Kind kind() const { return kind_; }

private:
    std::weak_ptr<View> firstItem_;
    LayoutAttribute firstAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutRelation relation_ = LayoutRelation::Equal;
    std::weak_ptr<View> secondItem_;
    LayoutAttribute secondAttribute_ = LayoutAttribute::NotAnAttribute;
    double multiplier_ = 1;
    double constant_ = 0;
    float priority_ = 1000;
    Kind kind_ = Kind::Plain;
};

}  // namespace ui
