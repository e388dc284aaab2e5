/*
 * Chooses the app's icon file and prepares the images the SDK's screens show. Icon choice reads
 * name lists from a bundle's Info values and decodes each named file, plus its "@2x" sibling, from
 * the resource bundle. It then compares each image's height with a target that depends on OS
 * version, device idiom and screen scale. The drawing functions share one sequence: make a
 * ui::ImageContext (retrying at scale 1 where the screen-scale one fails), make its canvas current
 * with ScopedCurrentCanvas, draw, then take the image. drawCut draws onto whatever canvas is
 * current, so the current-canvas step must come before it.
 */
#include "reporting/base/RPTImageHelpers.h"

#include <cmath>
#include <numbers>

#include "platform/Device.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "reporting/base/RPTHelper.h"
#include "ui/Application.h"
#include "ui/BezierPath.h"
#include "ui/Canvas.h"
#include "ui/Screen.h"
#include "ui/Window.h"
#include "ui/cairo/ImageContext.h"

namespace {

// Largest icon files read while choosing (an icon is a few hundred kilobytes at most).
constexpr std::uint64_t kMaxIconFileBytes = 8u << 20;

bool isPad() { return pf::Device::userInterfaceIdiom() == pf::UserInterfaceIdiom::Pad; }

// Gives the icon height wanted on this device. From iOS 7 on, a phone wants 120 at any scale and a
// tablet 152 at scale 2, else 76. Before 7, a phone wants 114 or 57 and a tablet 144 or 72. Only a
// scale of exactly 2.0 picks the larger size, so a tablet at scale 3 wants 76.
double iconTargetHeight() {
    const double scale = ui::Screen::mainScreen().scale();
    if (!rpt_isPreiOS7Environment()) {
        if (!isPad()) return 120;
        return scale == 2.0 ? 152 : 76;
    }
    if (!isPad()) return scale == 2.0 ? 114 : 57;
    return scale == 2.0 ? 144 : 72;
}

// The extension after the last "." of the last path component; empty when there is none.
std::string pathExtension(const std::string& name) {
    // Example: in "a/b.c/d" the last dot (index 3) lies before the last slash (index 5), so there
    // is no extension; "Icon.png" gives "png".
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return name.substr(dot + 1);
}

// Removes the extension and its dot. A name ending in "." has an empty extension and therefore
// comes back with the dot kept.
std::string deletingPathExtension(const std::string& name) {
    const std::string ext = pathExtension(name);
    return ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
}

// A dictionary is the CFBundleIcons form: the result is its CFBundlePrimaryIcon's
// CFBundleIconFiles, or none when either key is absent. Any other value, none included, is passed
// through for rpt_validAppIconStringFromIcons to accept or reject.
std::optional<pf::Value> iconFilesOf(const std::optional<pf::Value>& icons) {
    if (icons && icons->isDictionary()) {
        const pf::Value* primary = icons->find("CFBundlePrimaryIcon");
        const pf::Value* files = primary ? primary->find("CFBundleIconFiles") : nullptr;
        if (!files) return std::nullopt;
        return *files;
    }
    return icons;
}

// Draws the top-left sourcePixels of the image's bitmap into dest of the current canvas.
void drawCut(const ui::Image& image, const ui::Rect& sourcePixels, const ui::Rect& dest) {
    // Without a current canvas, nothing is drawn and nothing signals it.
    if (ui::Canvas* canvas = ui::Canvas::current()) {
        canvas->drawImage(image, sourcePixels, dest, ui::ImageFilter::Linear);
    }
}

// The rounded rectangle of the oval size, drawn with arcs of radius 1 in the space scaled by
// the oval size; the plain rectangle when either side of the oval is 0.
ui::BezierPath roundedRectPath(const ui::Rect& rect, double ovalWidth, double ovalHeight) {
    // A zero side would otherwise be divided by just below.
    if (ovalWidth == 0 || ovalHeight == 0) return ui::BezierPath::bezierPathWithRect(rect);
    // The path is built in a space where one oval is 1 by 1, so arcs of radius 1 become corners of
    // the oval size once scaled. Example: a 68 by 68 rect with corner 16 gives fw = fh = 4.25, and
    // each corner ends with radius 16.
    const double fw = rect.width() / ovalWidth;
    const double fh = rect.height() / ovalHeight;
    ui::BezierPath path;
    // The path starts at the middle of one vertical side. Each addArcToPoint then runs through a
    // corner to the next mid-side, going round all four corners.
    path.moveToPoint({fw, fh / 2});
    path.addArcToPoint({fw, fh}, {fw / 2, fh}, 1);
    path.addArcToPoint({0, fh}, {0, fh / 2}, 1);
    path.addArcToPoint({0, 0}, {fw / 2, 0}, 1);
    path.addArcToPoint({fw, 0}, {fw, fh / 2}, 1);
    path.closePath();
    // Scales back by the oval size and offsets by the rect's origin so the path lies on the rect.
    path.applyTransform(ui::AffineTransform::scale(ovalWidth, ovalHeight)
                            .concat(ui::AffineTransform::translation(rect.minX(), rect.minY())));
    return path;
}

}  // namespace

std::optional<std::string> rpt_validAppIconStringFromIcons(const pf::Bundle& resourceBundle,
                                                           const std::optional<pf::Value>& icons) {
    // Anything other than an array, none included, gives none.
    if (!icons || !icons->isArray()) return std::nullopt;
    const double target = iconTargetHeight();
    std::optional<std::string> best;
    double bestHeight = 0;
    for (const pf::Value& entry : *icons->array()) {
        const std::string* name = entry.string();
        // Entries that are not texts are skipped.
        if (!name) continue;
        std::string extension = pathExtension(*name);
        // A name without an extension is looked for as PNG; a given extension is kept for both
        // candidates.
        if (extension.empty()) extension = "png";
        const std::string stem = deletingPathExtension(*name);
        for (const std::string& candidate : {stem, std::string(pf::format("%@@2x", stem))}) {
            auto path = resourceBundle.pathForResource(candidate, extension);
            if (!path) continue;
            // Files that cannot be found, read or decoded are skipped rather than ending the
            // search.
            auto data = pf::FileManager::readFile(*path, nullptr, kMaxIconFileBytes);
            if (!data) continue;
            auto image = ui::Image::imageWithData(*data);
            if (!image) continue;
            const double height = image->size().height;
            // An exact height ends the search at once, even when a shorter icon was kept earlier.
            if (height == target) return candidate;
            // Otherwise only a strictly taller icon still below the target replaces the kept one,
            // so of equal heights the first stays. Example, target 120: heights 60, 76, 87 keep
            // 87, while a lone 180 keeps nothing.
            if (height < target && height > bestHeight) {
                best = candidate;
                bestHeight = height;
            }
        }
    }
    return best;
}

std::optional<std::string> rpt_validAppIconFilename(const pf::Bundle& bundle,
                                                    const pf::Bundle& resourceBundle) {
    // The lists are tried in a fixed order, and the first that yields an icon wins.
    auto icon = rpt_validAppIconStringFromIcons(
        resourceBundle, bundle.objectForInfoDictionaryKey("CFBundleIconFiles"));
    if (!icon) {
        icon = rpt_validAppIconStringFromIcons(
            resourceBundle, iconFilesOf(bundle.objectForInfoDictionaryKey("CFBundleIcons")));
    }
    // On a tablet, the "~ipad" list only fills in when neither general list gave an icon.
    if (isPad()) {
        auto padIcon = rpt_validAppIconStringFromIcons(
            resourceBundle, iconFilesOf(bundle.objectForInfoDictionaryKey("CFBundleIcons~ipad")));
        if (!icon) icon = padIcon;
    }
    if (icon) return icon;
    // The single-name key is wrapped in a one-entry list so the same height test applies; a
    // non-text value there is skipped like any entry.
    if (auto file = bundle.objectForInfoDictionaryKey("CFBundleIconFile")) {
        if (auto chosen =
                rpt_validAppIconStringFromIcons(resourceBundle, pf::Value(pf::Array{*file}))) {
            return chosen;
        }
    }
    // This is the last resort and can still give none when no "Icon" file passes the height test.
    return rpt_validAppIconStringFromIcons(resourceBundle, pf::Value(pf::Array{"Icon.png"}));
}

ui::ImagePtr rpt_imageNamed(std::string_view imageName, std::string_view bundleName) {
    // The three parts are joined with "/" as given, below the main bundle's resource path.
    const std::string path =
        pf::format("%@/%@/%@", pf::Bundle::mainBundle()->resourcePath(), bundleName, imageName);
    return rpt_newWithContentsOfResolutionIndependentFile(path);
}

ui::ImagePtr rpt_newWithContentsOfResolutionIndependentFile(const std::string& path) {
    // The scale is truncated to an integer, so scales from 2.0 up to below 3.0 count as 2, while
    // scale 3 takes the plain file.
    if (static_cast<int>(ui::Screen::mainScreen().scale()) == 2) {
        const std::size_t slash = path.rfind('/');
        const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string variant =
            directory + pf::format("%@@2x.%@", deletingPathExtension(file), pathExtension(file));
        if (pf::FileManager::fileExists(variant))
            return ui::Image::imageWithContentsOfFile(variant);
    }
    return ui::Image::imageWithContentsOfFile(path);
}

ui::ImagePtr rpt_imageToFitSize(const ui::ImagePtr& image, ui::Size fitSize,
                                bool honorScaleFactor) {
    if (!image) return nullptr;
    // Single precision, as the drawing's own arithmetic is.
    const float scale = honorScaleFactor ? static_cast<float>(image->scale()) : 1.0f;
    const float sourceWidth = scale * static_cast<float>(image->size().width);
    const float sourceHeight = scale * static_cast<float>(image->size().height);
    // An empty image has no aspect to keep.
    if (sourceWidth <= 0 || sourceHeight <= 0) return nullptr;
    const float aspect = sourceWidth / sourceHeight;
    const float boxWidth = static_cast<float>(fitSize.width);
    const float boxHeight = static_cast<float>(fitSize.height);
    float width = boxWidth;
    float height = boxHeight;
    // When the image's aspect is no wider than the box's, the box height is kept and the width
    // derived; otherwise the width is kept. Example: 200 by 100 into 72 by 72 has aspect 2 above
    // 1, so height = round(72 * 0.5) = 36. Likewise 3 by 2 into 1 by 1 gives round(0.667) = 1.
    if (aspect <= boxWidth / boxHeight) {
        width = std::round(boxHeight * aspect);
    } else {
        height = std::round(boxWidth * (1.0f / aspect));
    }
    const ui::Size fitted{width, height};
    // The whole source, in the units chosen above, is drawn into the fitted rectangle.
    const ui::Rect cut(0, 0, sourceWidth, sourceHeight);
    const ui::Rect dest(0, 0, width, height);
    // Scale 0 asks for the screen's scale, and a context that cannot be made is retried at scale
    // 1. Without honorScaleFactor both tries use scale 1.
    for (double contextScale : {honorScaleFactor ? 0.0 : 1.0, 1.0}) {
        ui::ImageContext context(fitted, false, contextScale);
        if (!context.isValid()) continue;
        ui::ScopedCurrentCanvas current(&context.canvas());
        drawCut(*image, cut, dest);
        return context.takeImage();
    }
    // Reached only when neither context could be made.
    return nullptr;
}

ui::ImagePtr rpt_roundedCornerImage(const ui::ImagePtr& image, long cornerSize, long borderSize) {
    if (!image) return nullptr;
    const ui::Size size = image->size();
    // The clip rect is inset by the border on all sides. Example: 72 by 72 with border 2 gives a
    // 68 by 68 rect at (2, 2); cornerSize 0 makes that a plain rectangle.
    const double border = static_cast<double>(borderSize);
    const ui::BezierPath clip =
        roundedRectPath(ui::Rect(border, border, size.width - 2 * border, size.height - 2 * border),
                        static_cast<double>(cornerSize), static_cast<double>(cornerSize));
    // At the screen's scale; when that context cannot be made, at scale 1 from a copy with alpha.
    for (double contextScale : {0.0, 1.0}) {
        ui::ImageContext context(size, false, contextScale);
        if (!context.isValid()) continue;
        // If the alpha copy cannot be made, the call ends with none.
        ui::ImagePtr source = contextScale == 0 ? image : rpt_imageWithAlpha(image);
        if (!source) return nullptr;
        ui::ScopedCurrentCanvas current(&context.canvas());
        context.canvas().clipToPath(clip);
        // The cut spans the whole bitmap (points times the source's scale) and fills the full
        // point size; whatever lies outside the clip is left undrawn.
        drawCut(*source,
                ui::Rect(0, 0, size.width * source->scale(), size.height * source->scale()),
                ui::Rect(0, 0, size.width, size.height));
        return context.takeImage();
    }
    return nullptr;
}

ui::ImagePtr rpt_imageWithAlpha(const ui::ImagePtr& image) {
    // For none, or for an image that already has alpha, this returns the very same pointer rather
    // than a copy.
    if (!image || image->hasAlpha()) return image;
    // The context is sized pixelWidth times scale, at scale 1; for a scale-1 image that is its
    // pixel size, e.g. 4 by 4.
    const int width = static_cast<int>(image->pixelWidth() * image->scale());
    const int height = static_cast<int>(image->pixelHeight() * image->scale());
    ui::ImageContext context(ui::Size{static_cast<double>(width), static_cast<double>(height)},
                             false, 1);
    if (!context.isValid()) return nullptr;
    ui::ScopedCurrentCanvas current(&context.canvas());
    // The whole pixel bitmap is drawn to fill the context, whose taken image carries an alpha
    // channel.
    drawCut(*image, ui::Rect(0, 0, image->pixelWidth(), image->pixelHeight()),
            ui::Rect(0, 0, width, height));
    return context.takeImage();
}

ui::ImagePtr rpt_screenshot() {
    // Orientations 3 and 4 are landscape, so the screen bounds are swapped; 2 is upside down and
    // keeps them. Example: 375 by 667 becomes 667 by 375.
    ui::Size size = ui::Screen::mainScreen().bounds().size;
    auto& application = ui::Application::sharedApplication();
    const int orientation = application.statusBarOrientation();
    if (orientation == 3 || orientation == 4) std::swap(size.width, size.height);
    // The context uses the screen's scale, as scale 0 asks.
    ui::ImageContext context(size, true, 0);
    if (!context.isValid()) return nullptr;
    ui::Canvas& canvas = context.canvas();
    ui::ScopedCurrentCanvas current(&canvas);
    // Windows are drawn in the order the application lists them, so later ones cover earlier ones.
    for (ui::Window* window : application.windows()) {
        // restoreGState undoes each window's transforms so they do not pile onto the next window.
        canvas.saveGState();
        // Moving to the center, applying the window transform and stepping back by the anchor
        // fraction of the bounds applies the transform about the window's anchor point.
        const ui::Point center = window->center();
        canvas.translate(center.x, center.y);
        canvas.concatCTM(window->transform());
        const ui::Rect bounds = window->bounds();
        const ui::Point anchor = window->layer().anchorPoint();
        canvas.translate(-bounds.width() * anchor.x, -bounds.height() * anchor.y);
        // Turns the drawing onto the landscape or upside-down canvas. For 4 it shifts right by the
        // width and makes a quarter turn. For 3 it shifts down by the height and turns three
        // quarters. For 2 it shifts to the far corner and makes a half turn.
        if (orientation == 4) {
            canvas.translate(size.width, 0);
            canvas.rotate(std::numbers::pi / 2);
        } else if (orientation == 3) {
            canvas.translate(0, size.height);
            canvas.rotate(3 * std::numbers::pi / 2);
        } else if (orientation == 2) {
            canvas.translate(size.width, size.height);
            canvas.rotate(std::numbers::pi);
        }
        // The layer draws at its frame's origin; the translation above already placed it.
        const ui::Rect frame = window->frame();
        canvas.translate(-frame.minX(), -frame.minY());
        window->layer().renderInContext(canvas);
        canvas.restoreGState();
    }
    return context.takeImage();
}
