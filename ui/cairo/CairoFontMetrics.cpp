/*
 * Resolves font names to Cairo FreeType faces through fontconfig and answers metrics from Cairo's
 * scaled fonts. The constructor lists the fonts fontconfig knows once, mapping each full name and
 * PostScript name to its file and face index. face() builds and caches one Cairo face per name,
 * and scaledFont() caches one scaled font per name and point size, falling back to the system
 * face. The caches own their Cairo objects until the metrics are destroyed.
 * setInstalledCairoFontMetrics publishes an instance and installed() reads it back.
 */
#include "ui/cairo/CairoFontMetrics.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include "platform/Text.h"

namespace ui {

namespace {
// The function-local static is the one slot, created on first use.
std::shared_ptr<CairoFontMetrics>& installedSlot() {
    static std::shared_ptr<CairoFontMetrics> metrics;
    return metrics;
}
// The three system names count as available even without a listed file; face() serves them through
// fontconfig's sans-serif match.
bool isSystemName(const std::string& name) {
    return name == Font::kSystemFontName || name == Font::kBoldSystemFontName ||
           name == Font::kItalicSystemFontName;
}
struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
}  // namespace

std::shared_ptr<CairoFontMetrics> CairoFontMetrics::installed() { return installedSlot(); }

// Lets install() publish the metrics it made.
void setInstalledCairoFontMetrics(std::shared_ptr<CairoFontMetrics> metrics) {
    installedSlot() = std::move(metrics);
}

CairoFontMetrics::CairoFontMetrics() {
    FcInit();
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    // Only these four properties are fetched, and the empty pattern matches every font.
    FcObjectSet* objects =
        FcObjectSetBuild(FC_FULLNAME, FC_POSTSCRIPT_NAME, FC_FILE, FC_INDEX, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern.get(), objects);
    FcObjectSetDestroy(objects);
    if (!set) return;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        FcChar8* file = nullptr;
        int index = 0;
        // A font without a file can't be loaded, so it is skipped; a missing index leaves 0.
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        FcChar8* name = nullptr;
        // A font can carry several full names, and each becomes a key.
        for (int n = 0; FcPatternGetString(font, FC_FULLNAME, n, &name) == FcResultMatch; ++n) {
            files_.emplace(reinterpret_cast<const char*>(name),
                           std::make_pair(std::string(reinterpret_cast<const char*>(file)), index));
        }
        if (FcPatternGetString(font, FC_POSTSCRIPT_NAME, 0, &name) == FcResultMatch) {
            files_.emplace(reinterpret_cast<const char*>(name),
                           std::make_pair(std::string(reinterpret_cast<const char*>(file)), index));
        }
    }
    FcFontSetDestroy(set);
}

CairoFontMetrics::~CairoFontMetrics() {
    // Scaled fonts are destroyed before the faces they were made from.
    for (auto& [key, sf] : scaled_) cairo_scaled_font_destroy(sf);
    for (auto& [name, face] : faces_) cairo_font_face_destroy(face);
}

bool CairoFontMetrics::hasFace(const std::string& name) const {
    return isSystemName(name) || files_.count(name) > 0;
}

cairo_font_face_t* CairoFontMetrics::face(const std::string& name) const {
    auto cached = faces_.find(name);
    // Only successful lookups are cached, so a failed name is looked up again on every call.
    if (cached != faces_.end()) return cached->second;
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    auto it = files_.find(name);
    // A listed name wins, even over a system name, and loads from its exact file and face index.
    if (it != files_.end()) {
        FcPatternAddString(pattern.get(), FC_FILE,
                           reinterpret_cast<const FcChar8*>(it->second.first.c_str()));
        FcPatternAddInteger(pattern.get(), FC_INDEX, it->second.second);
    } else if (isSystemName(name)) {
        // No DejaVu: whatever fontconfig gives for sans-serif in that weight and slant.
        FcPatternAddString(pattern.get(), FC_FAMILY,
                           reinterpret_cast<const FcChar8*>("sans-serif"));
        if (name == Font::kBoldSystemFontName)
            FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_BOLD);
        if (name == Font::kItalicSystemFontName)
            FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_OBLIQUE);
        // The configuration's substitutions and the defaults are applied before matching, as
        // FcFontMatch expects.
        FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern.get(), &result);
        if (!match) return nullptr;
        pattern.reset(match);
    } else {
        return nullptr;
    }
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(pattern.get());
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        return nullptr;
    }
    faces_[name] = face;
    return face;
}

cairo_scaled_font_t* CairoFontMetrics::scaledFont(const Font& font) const {
    // The key is the name plus the point size, so the system font at 12 and at 14 are two separate
    // entries.
    auto key = std::make_pair(font.fontName(), font.pointSize());
    auto it = scaled_.find(key);
    if (it != scaled_.end()) return it->second;
    cairo_font_face_t* f = face(font.fontName());
    // An unknown name falls back to the system face, so text still renders, only in another font.
    if (!f) f = face(Font::kSystemFontName);
    if (!f) return nullptr;
    cairo_matrix_t size, identity;
    // The size lives in the font matrix, a scale by pointSize; the identity device matrix keeps
    // sizes in points.
    cairo_matrix_init_scale(&size, font.pointSize(), font.pointSize());
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t* options = cairo_font_options_create();
    // Metrics must not depend on the output scale: no hinting of positions.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_scaled_font_t* sf = cairo_scaled_font_create(f, &size, &identity, options);
    cairo_font_options_destroy(options);
    if (cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(sf);
        return nullptr;
    }
    scaled_[key] = sf;
    return sf;
}

double CairoFontMetrics::ascender(const Font& font) const {
    cairo_scaled_font_t* sf = scaledFont(font);
    // With no usable face at all, the values are estimates from the point size: at 16 points,
    // ascender 16, descender −4 and line height 20.
    if (!sf) return font.pointSize();
    cairo_font_extents_t e;
    cairo_scaled_font_extents(sf, &e);
    return e.ascent;
}

double CairoFontMetrics::descender(const Font& font) const {
    cairo_scaled_font_t* sf = scaledFont(font);
    if (!sf) return -font.pointSize() / 4;
    cairo_font_extents_t e;
    cairo_scaled_font_extents(sf, &e);
    // Cairo gives descent as a positive distance below the baseline; the negation turns it into a
    // negative descender.
    return -e.descent;
}

double CairoFontMetrics::lineHeight(const Font& font) const {
    cairo_scaled_font_t* sf = scaledFont(font);
    if (!sf) return font.pointSize() * 1.25;
    cairo_font_extents_t e;
    cairo_scaled_font_extents(sf, &e);
    return e.height;
}

double CairoFontMetrics::widthOfText(const Font& font, std::string_view text) const {
    cairo_scaled_font_t* sf = scaledFont(font);
    if (!sf || text.empty()) return 0;
    // Round-tripping through UTF-16 turns malformed UTF-8 into text Cairo accepts. x_advance is
    // the pen's advance, so trailing spaces count toward the width.
    std::string clean = pf::text::fromUtf16(pf::text::toUtf16(text));
    cairo_text_extents_t e;
    cairo_scaled_font_text_extents(sf, clean.c_str(), &e);
    return e.x_advance;
}

}  // namespace ui

// fontconfig loses a few bytes while it parses its configuration files (not ours to free);
// leak checks in sanitizer builds leave that library out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
