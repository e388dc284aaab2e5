/*
 * Each finder walks one constraint list in order, skips every constraint that is not of the plain
 * kind, and overwrites its result on each match, so the last match is returned. The edge and
 * centre finders search the superview's list and match the view by pointer identity in either item
 * slot. The width and height finders search the view's own list.
 */
#include "widget/ViewConstraints.h"

namespace {

using ui::LayoutAttribute;
using ui::LayoutConstraint;

std::shared_ptr<LayoutConstraint> lastInSuperview(const ui::View& view, LayoutAttribute attribute) {
    auto superview = view.superview();
    // A view without a superview has no such constraints, so the result is null.
    if (!superview) return nullptr;
    std::shared_ptr<LayoutConstraint> found;
    for (const auto& constraint : superview->constraints()) {
        if (constraint->kind() != LayoutConstraint::Kind::Plain) continue;
        bool first =
            constraint->firstItem().get() == &view && constraint->firstAttribute() == attribute;
        bool second =
            constraint->secondItem().get() == &view && constraint->secondAttribute() == attribute;
        // Both slots are checked, so view.Top = other.Bottom and other.Bottom = view.Top both
        // count for view's Top.
        if (first || second) found = constraint;
    }
    return found;
}

std::shared_ptr<LayoutConstraint> lastOwn(const ui::View& view, LayoutAttribute attribute) {
    std::shared_ptr<LayoutConstraint> found;
    for (const auto& constraint : view.constraints()) {
        if (constraint->kind() != LayoutConstraint::Kind::Plain) continue;
        // Only the first attribute is compared, not the first item, so any plain width constraint
        // in this list counts; a width constraint in the superview's list never does.
        if (constraint->firstAttribute() == attribute) found = constraint;
    }
    return found;
}

}  // namespace

std::shared_ptr<LayoutConstraint> topConstraint(const ui::View& view) {
    return lastInSuperview(view, LayoutAttribute::Top);
}
std::shared_ptr<LayoutConstraint> rightConstraint(const ui::View& view) {
    // Matches the Trailing attribute, so a constraint written with Right is not found;
    // leftConstraint likewise matches only Leading.
    return lastInSuperview(view, LayoutAttribute::Trailing);
}
std::shared_ptr<LayoutConstraint> bottomConstraint(const ui::View& view) {
    return lastInSuperview(view, LayoutAttribute::Bottom);
}
std::shared_ptr<LayoutConstraint> leftConstraint(const ui::View& view) {
    return lastInSuperview(view, LayoutAttribute::Leading);
}
std::shared_ptr<LayoutConstraint> centerXConstraint(const ui::View& view) {
    return lastInSuperview(view, LayoutAttribute::CenterX);
}
std::shared_ptr<LayoutConstraint> centerYConstraint(const ui::View& view) {
    return lastInSuperview(view, LayoutAttribute::CenterY);
}
std::shared_ptr<LayoutConstraint> widthConstraint(const ui::View& view) {
    return lastOwn(view, LayoutAttribute::Width);
}
std::shared_ptr<LayoutConstraint> heightConstraint(const ui::View& view) {
    return lastOwn(view, LayoutAttribute::Height);
}
