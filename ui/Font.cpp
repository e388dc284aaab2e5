/*
 * Keeps one process-wide metrics object and routes every font measurement through it at call time.
 * Installing new metrics therefore changes results for fonts that already exist. The default
 * metrics give each composed character half the point size as advance and know only the three
 * system faces.
 */
#include "ui/Font.h"

#include "platform/Text.h"

namespace ui {

namespace {
// Created on first use with the fixed-advance metrics; setCurrent never leaves it null.
std::shared_ptr<FontMetrics>& slot() {
    static std::shared_ptr<FontMetrics> metrics = std::make_shared<FixedAdvanceFontMetrics>();
    return metrics;
}
}  // namespace

// Returns a shared copy, so the caller's metrics stay alive even if others are installed later.
std::shared_ptr<FontMetrics> FontMetrics::current() { return slot(); }

void FontMetrics::setCurrent(std::shared_ptr<FontMetrics> metrics) {
    slot() = metrics ? std::move(metrics) : std::make_shared<FixedAdvanceFontMetrics>();
}

bool FixedAdvanceFontMetrics::hasFace(const std::string& name) const {
    return name == Font::kSystemFontName || name == Font::kBoldSystemFontName ||
           name == Font::kItalicSystemFontName;
}

double FixedAdvanceFontMetrics::widthOfText(const Font& font, std::string_view text) const {
    std::size_t count = 0;
    for (const std::string& c : pf::text::composedCharacterSequences(text)) {
        // Line breaks take no width, and "\r\n" is a single composed sequence: "Relax" at 17
        // points measures 5 × 17 / 2 = 42.5.
        if (c != "\n" && c != "\r\n" && c != "\r") ++count;
    }
    return static_cast<double>(count) * font.pointSize() / 2;
}

std::optional<Font> Font::fontWithName(const std::string& name, double size) {
    // An empty name gives none without asking the metrics.
    if (name.empty() || !FontMetrics::current()->hasFace(name)) return std::nullopt;
    return Font(name, size);
}

Font Font::systemFontOfSize(double size) { return Font(kSystemFontName, size); }
Font Font::boldSystemFontOfSize(double size) { return Font(kBoldSystemFontName, size); }
Font Font::italicSystemFontOfSize(double size) { return Font(kItalicSystemFontName, size); }

double Font::ascender() const { return FontMetrics::current()->ascender(*this); }
double Font::descender() const { return FontMetrics::current()->descender(*this); }
double Font::lineHeight() const { return FontMetrics::current()->lineHeight(*this); }
double Font::widthOfText(std::string_view text) const {
    return FontMetrics::current()->widthOfText(*this, text);
}

}  // namespace ui
