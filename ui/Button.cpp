/*
 * Implements a control that keeps its title, title colour, shadow colour, image and background
 * image per control-state key, and resolves each one for the current state through a single
 * fallback lookup. Every setter, and every change to enabled, selected or highlighted, runs
 * refresh. refresh pushes the resolved values into the title label and image view, then marks
 * layout and display dirty. layoutSubviews adds those two subviews on its first run and places
 * them in the content rectangle. drawRect paints only the background image, and sizeThatFits
 * measures the same parts that layout places.
 */
#include "ui/Button.h"

#include <algorithm>
#include <cmath>

namespace ui {

// The label and image view are created here but become subviews only on the first layoutSubviews;
// until then only their properties are set.
Button::Button(const Rect& frame)
    : Control(frame),
      titleLabel_(std::make_shared<Label>()),
      imageView_(std::make_shared<ImageView>()) {
    titleLabel_->setFont(Font::systemFontOfSize(15));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setLineBreakMode(LineBreakMode::TruncatingMiddle);
}

// Only this factory sets type_; the constructor leaves it Custom. System gets a normal title
// colour of red 0, green 122/255, blue 1, and every other type gets white. refresh runs at once so
// the label already shows that colour.
std::shared_ptr<Button> Button::buttonWithType(ButtonType type) {
    auto b = std::make_shared<Button>();
    b->type_ = type;
    if (type == ButtonType::System) {
        b->titleColors_[ControlStateNormal] = Color::colorWithRed(0, 122.0 / 255, 1, 1);
    } else {
        b->titleColors_[ControlStateNormal] = Color::whiteColor();
    }
    b->refresh();
    return b;
}

// Lookup order is the exact state key, then the first of disabled, selected and highlighted (in
// that order) whose bit is set in state and that has an entry, then normal. It returns nullopt
// when none match. Example: state selected|highlighted, with entries only for selected and
// highlighted, returns the selected entry.
template <typename T>
std::optional<T> Button::lookup(const std::map<unsigned, T>& table, unsigned state) {
    auto it = table.find(state);
    if (it != table.end()) return it->second;
    // Combined states fall back to their parts, then to normal.
    for (unsigned part : {ControlStateDisabled, ControlStateSelected, ControlStateHighlighted}) {
        if ((state & part) && (it = table.find(part)) != table.end()) return it->second;
    }
    it = table.find(ControlStateNormal);
    if (it != table.end()) return it->second;
    return std::nullopt;
}

// A null title removes the state's entry, so that state falls back through lookup instead of
// showing an empty string.
void Button::setTitle(std::optional<std::string> title, unsigned state) {
    if (title)
        titles_[state] = *title;
    else
        titles_.erase(state);
    refresh();
}
std::optional<std::string> Button::titleForState(unsigned state) const {
    return lookup(titles_, state);
}
// Empty when no entry resolves, so sizeThatFits and layoutSubviews treat the title as zero size.
std::string Button::currentTitle() const { return titleForState(this->state()).value_or(""); }

void Button::setTitleColor(std::optional<Color> color, unsigned state) {
    if (color)
        titleColors_[state] = *color;
    else
        titleColors_.erase(state);
    refresh();
}
std::optional<Color> Button::titleColorForState(unsigned state) const {
    return lookup(titleColors_, state);
}
// White when neither the state nor any fallback has a colour.
Color Button::currentTitleColor() const {
    return titleColorForState(state()).value_or(Color::whiteColor());
}
void Button::setTitleShadowColor(std::optional<Color> color, unsigned state) {
    if (color)
        shadowColors_[state] = *color;
    else
        shadowColors_.erase(state);
    refresh();
}

void Button::setImage(ImagePtr image, unsigned state) {
    if (image)
        images_[state] = std::move(image);
    else
        images_.erase(state);
    refresh();
}
ImagePtr Button::imageForState(unsigned state) const {
    // value_or(nullptr) turns a missing entry into a null image, which callers test for.
    return lookup(images_, state).value_or(nullptr);
}
ImagePtr Button::currentImage() const { return imageForState(state()); }

void Button::setBackgroundImage(ImagePtr image, unsigned state) {
    if (image)
        backgrounds_[state] = std::move(image);
    else
        backgrounds_.erase(state);
    refresh();
}
ImagePtr Button::backgroundImageForState(unsigned state) const {
    return lookup(backgrounds_, state).value_or(nullptr);
}
ImagePtr Button::currentBackgroundImage() const { return backgroundImageForState(state()); }

// Each state setter defers to Control and then refreshes, because the resolved title, colours and
// image all depend on state().
void Button::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    refresh();
}
void Button::setSelected(bool selected) {
    Control::setSelected(selected);
    refresh();
}
void Button::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    refresh();
}

void Button::refresh() {
    titleLabel_->setText(currentTitle());
    Color color = currentTitleColor();
    // Dimming applies only to System buttons with no exact disabled colour entry; a disabled
    // colour set explicitly is used unchanged. Example: a normal colour at alpha 1 shows at alpha
    // 0.35 while disabled.
    if (type_ == ButtonType::System && !isEnabled() && !titleColors_.count(ControlStateDisabled)) {
        color = color.colorWithAlphaComponent(0.35);
    }
    titleLabel_->setTextColor(color);
    titleLabel_->setShadowColor(lookup(shadowColors_, state()));
    imageView_->setImage(currentImage());
    setNeedsLayout();
    setNeedsDisplay();
}

// The proposed size is ignored. Example: a System button with a 40×18 title, no image and zero
// insets gives 40×30, because 30 is its minimum height.
Size Button::sizeThatFits(Size) const {
    Size title =
        currentTitle().empty() ? Size() : titleLabel_->sizeThatFits({kUnbounded, kUnbounded});
    Size image = currentImage() ? currentImage()->size() : Size();
    // A background image supplies the size only when there is no foreground image width.
    if (auto bg = currentBackgroundImage(); bg && image.width == 0) image = bg->size();
    double w = title.width + image.width + contentEdgeInsets_.left + contentEdgeInsets_.right +
               titleEdgeInsets_.left + titleEdgeInsets_.right;
    double h =
        std::max(title.height + titleEdgeInsets_.top + titleEdgeInsets_.bottom, image.height) +
        contentEdgeInsets_.top + contentEdgeInsets_.bottom;
    if (type_ == ButtonType::System) h = std::max(h, 30.0);
    return {std::ceil(w), std::ceil(h)};
}

void Button::layoutSubviews() {
    // Because the image view is added first, it sits under the label.
    if (!subviewsAdded_) {
        subviewsAdded_ = true;
        addSubview(imageView_);
        addSubview(titleLabel_);
    }
    Rect content = insetRect(Rect(Point(), bounds().size), contentEdgeInsets_);
    Size image = currentImage() ? currentImage()->size() : Size();
    Size title =
        currentTitle().empty() ? Size() : titleLabel_->sizeThatFits({kUnbounded, kUnbounded});
    // The title is clipped to the width that the image and title insets leave. Example: content
    // 100 wide, image 20, title 90, no insets gives titleSpace 80, title width 80 and total 100,
    // so centring adds 0.
    double titleSpace = std::max(
        0.0, content.width() - image.width - titleEdgeInsets_.left - titleEdgeInsets_.right);
    title.width = std::min(title.width, titleSpace);
    double total = image.width + title.width + titleEdgeInsets_.left + titleEdgeInsets_.right;
    double x = content.minX();
    switch (contentHorizontalAlignment()) {
        case ContentHorizontalAlignment::Center:
            x += (content.width() - total) / 2;
            break;
        case ContentHorizontalAlignment::Right:
            x += content.width() - total;
            break;
        default:
            break;
    }
    auto yFor = [&](double h) {
        switch (contentVerticalAlignment()) {
            case ContentVerticalAlignment::Top:
                return content.minY();
            case ContentVerticalAlignment::Bottom:
                return content.maxY() - h;
            default:
                return content.minY() + (content.height() - h) / 2;
        }
    };
    // x was already computed from the unwidened width; for Fill that is content.minX, via the
    // default case.
    if (contentHorizontalAlignment() == ContentHorizontalAlignment::Fill && image.width == 0) {
        title.width = titleSpace;
    }
    imageView_->setFrame(
        insetRect(Rect(x, yFor(image.height), image.width, image.height), imageEdgeInsets_));
    double tx = x + image.width + titleEdgeInsets_.left;
    // The top inset moves the title down and the bottom inset moves it up; neither shrinks it.
    double ty = yFor(title.height) + titleEdgeInsets_.top - titleEdgeInsets_.bottom;
    titleLabel_->setFrame(Rect(tx, ty, title.width, title.height));
}

// The subviews draw the title and image. This draws only the background, stretched over the bounds
// with its caps kept, and does nothing outside a drawing pass.
void Button::drawRect(const Rect&) {
    Canvas* c = Canvas::current();
    if (!c) return;
    if (auto bg = currentBackgroundImage()) c->drawImageInRect(*bg, Rect(Point(), bounds().size));
}

// Reports the resolved title and whether an image resolves, followed by the base control's
// attributes.
std::string Button::dumpAttributes() const {
    std::string s = " title=" + quoteForDump(currentTitle());
    if (currentImage()) s += " image";
    return s + Control::dumpAttributes();
}

}  // namespace ui
