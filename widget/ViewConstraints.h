#pragma once

// Finding a view's layout constraints (the platform view class's Constraints category). Only
// constraints of the plain class count (never those the system adds for autoresizing masks or
// content size); the whole list is walked and the last match wins. Each returns null when
// nothing matches. Main thread.

#include <memory>

#include "ui/LayoutConstraint.h"
#include "ui/View.h"

// In the superview's constraints: this view as first item with the attribute, or as second
// item with it.
std::shared_ptr<ui::LayoutConstraint> topConstraint(const ui::View& view);
std::shared_ptr<ui::LayoutConstraint> rightConstraint(const ui::View& view);  // trailing
std::shared_ptr<ui::LayoutConstraint> bottomConstraint(const ui::View& view);
std::shared_ptr<ui::LayoutConstraint> leftConstraint(const ui::View& view);  // leading
std::shared_ptr<ui::LayoutConstraint> centerXConstraint(const ui::View& view);
std::shared_ptr<ui::LayoutConstraint> centerYConstraint(const ui::View& view);
// In the view's own constraints: first attribute width, or height.
std::shared_ptr<ui::LayoutConstraint> widthConstraint(const ui::View& view);
std::shared_ptr<ui::LayoutConstraint> heightConstraint(const ui::View& view);
