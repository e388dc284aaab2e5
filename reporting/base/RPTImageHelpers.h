#pragma once

// The SDK screens' image helpers: the app icon's file from the bundle's icon lists, images of
// the SDK resource bundle with the high-resolution variant preferred, fitting into a box,
// rounded corners, an alpha channel, and a screenshot of the app's windows. Stateless; main
// thread (they draw through the UI layer's image contexts).

#include <optional>
#include <string>
#include <string_view>

#include "platform/Bundle.h"
#include "platform/Value.h"
#include "ui/Geometry.h"
#include "ui/Image.h"

// The resource name of the icon of the list whose height is the device's icon height, else of
// the tallest one below it; none for no list (or no array) or when every icon is taller.
std::optional<std::string> rpt_validAppIconStringFromIcons(const pf::Bundle& resourceBundle,
                                                           const std::optional<pf::Value>& icons);
// The icon of the bundle's Info values ("CFBundleIconFiles", "CFBundleIcons", on a tablet
// "CFBundleIcons~ipad", "CFBundleIconFile", last "Icon.png"), looked up in resourceBundle.
std::optional<std::string> rpt_validAppIconFilename(const pf::Bundle& bundle,
                                                    const pf::Bundle& resourceBundle);
// The image of that name in the bundle folder of the main bundle's resources.
ui::ImagePtr rpt_imageNamed(std::string_view imageName, std::string_view bundleName);
// The file's image, its "@2x" variant preferred on a screen of scale 2.
ui::ImagePtr rpt_newWithContentsOfResolutionIndependentFile(const std::string& path);
// The image scaled to fit the box, aspect kept; none for no image or an empty one.
ui::ImagePtr rpt_imageToFitSize(const ui::ImagePtr& image, ui::Size fitSize, bool honorScaleFactor);
// The image clipped to a rectangle inset by the border with corners of cornerSize.
ui::ImagePtr rpt_roundedCornerImage(const ui::ImagePtr& image, long cornerSize, long borderSize);
// The image itself when it has alpha, else a copy with an alpha channel.
ui::ImagePtr rpt_imageWithAlpha(const ui::ImagePtr& image);
// The application's windows on the main screen drawn as the screen shows them.
ui::ImagePtr rpt_screenshot();
