#pragma once

// Text measurement with Cairo's FreeType faces: the installed faces are those fontconfig
// lists, by full name ("DejaVu Sans Bold") or PostScript name ("DejaVuSans-Bold"); the system
// font names fall back to fontconfig's sans-serif when DejaVu is missing. Scaled fonts are
// cached per face and size. Main thread.

#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ui/Font.h"

namespace ui {

class CairoFontMetrics : public FontMetrics {
public:
    CairoFontMetrics();
    ~CairoFontMetrics() override;

    bool hasFace(const std::string& name) const override;
    double ascender(const Font& font) const override;
    double descender(const Font& font) const override;
    double lineHeight(const Font& font) const override;
    double widthOfText(const Font& font, std::string_view text) const override;

    // The scaled font for a font (borrowed; lives as long as these metrics).
    cairo_scaled_font_t* scaledFont(const Font& font) const;

    // The metrics installed by ui::cairo::install(), or null.
    static std::shared_ptr<CairoFontMetrics> installed();

private:
    cairo_font_face_t* face(const std::string& name) const;

    std::map<std::string, std::pair<std::string, int>> files_;  // name -> file, face index
    mutable std::map<std::string, cairo_font_face_t*> faces_;
    mutable std::map<std::pair<std::string, double>, cairo_scaled_font_t*> scaled_;
};

}  // namespace ui
