#pragma once

// Font metrics for tests of work on long text: the fixed advances, except that U+2060 WORD
// JOINER has no width (as in real faces), counting the bytes they are asked to measure in all.

#include <cstddef>
#include <string_view>

#include "ui/Font.h"

namespace ui::testing {

class CountingFontMetrics : public FixedAdvanceFontMetrics {
public:
    static constexpr std::string_view kJoiner = "\u2060";

    double widthOfText(const Font& font, std::string_view text) const override {
        measured += text.size();
        std::size_t joiners = 0;
        for (std::size_t at = text.find(kJoiner); at != std::string_view::npos;
             at = text.find(kJoiner, at + 1)) {
            ++joiners;
        }
        return FixedAdvanceFontMetrics::widthOfText(font, text) -
               static_cast<double>(joiners) * font.pointSize() / 2;
    }

    mutable std::size_t measured = 0;
};

}  // namespace ui::testing
