/*
 * Builds a layout constraint in a shared pointer, storing each argument in its field as given,
 * with no checks on the items, attributes, multiplier or constant and nothing attached to any
 * view.
 */
#include "ui/LayoutConstraint.h"

namespace ui {

std::shared_ptr<LayoutConstraint> LayoutConstraint::constraintWithItem(
    const std::shared_ptr<View>& view1, LayoutAttribute attr1, LayoutRelation relation,
    const std::shared_ptr<View>& view2, LayoutAttribute attr2, double multiplier, double constant,
    Kind kind) {
    auto c = std::make_shared<LayoutConstraint>();
    c->firstItem_ = view1;
    c->firstAttribute_ = attr1;
    c->relation_ = relation;
    c->secondItem_ = view2;
    c->secondAttribute_ = attr2;
    c->multiplier_ = multiplier;
    c->constant_ = constant;
    c->kind_ = kind;
    return c;
}

}  // namespace ui
