#pragma once

// A font as the platform names it: a face name and a point size. Requesting a face that the
// metrics in force do not have gives none; the system font always exists. Text is measured
// by the FontMetrics in force: fixed advances by default (tests), Cairo's in host programs.
// Main thread only.
//
// Example:
//   std::optional<ui::Font> book = ui::Font::fontWithName("CentraleSans-Book", 14);  // none here
//   ui::Font body = ui::Font::systemFontOfSize(17);
//   double w = body.widthOfText("Relax");

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

class Font {
public:
    // The system font's face name.
    static constexpr const char* kSystemFontName = "DejaVu Sans";
    static constexpr const char* kBoldSystemFontName = "DejaVu Sans Bold";
    static constexpr const char* kItalicSystemFontName = "DejaVu Sans Oblique";

    // Returns the named face at the size, or none when it is not installed.
    static std::optional<Font> fontWithName(const std::string& name, double size);
    static Font systemFontOfSize(double size);
    static Font boldSystemFontOfSize(double size);
    static Font italicSystemFontOfSize(double size);

    const std::string& fontName() const { return name_; }
    double pointSize() const { return size_; }
    Font fontWithSize(double size) const { return Font(name_, size); }

    // Measures through the metrics in force.
    double ascender() const;
    double descender() const;  // negative
    double lineHeight() const;
    double widthOfText(std::string_view text) const;

    friend bool operator==(const Font&, const Font&) = default;

private:
    Font(std::string name, double size) : name_(std::move(name)), size_(size) {}
    std::string name_;
    double size_ = 0;
};

// Text measurement. One set is in force for the process; the default gives every composed
// character half the point size as advance, an ascender of the point size and a descender of
// a quarter of it, and knows only the system faces.
class FontMetrics {
public:
    virtual ~FontMetrics() = default;

    virtual bool hasFace(const std::string& name) const = 0;
    virtual double ascender(const Font& font) const = 0;
    virtual double descender(const Font& font) const = 0;
    virtual double lineHeight(const Font& font) const { return ascender(font) - descender(font); }
    virtual double widthOfText(const Font& font, std::string_view text) const = 0;

    static std::shared_ptr<FontMetrics> current();
    // Installs metrics for the process; null puts the fixed-advance metrics back.
    static void setCurrent(std::shared_ptr<FontMetrics> metrics);
};

class FixedAdvanceFontMetrics : public FontMetrics {
public:
    bool hasFace(const std::string& name) const override;
    double ascender(const Font& font) const override { return font.pointSize(); }
    double descender(const Font& font) const override { return -font.pointSize() / 4; }
    double widthOfText(const Font& font, std::string_view text) const override;
};

}  // namespace ui
