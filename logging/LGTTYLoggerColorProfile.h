#pragma once

// One colour pair of the console logger with its ready-made terminal escape
// sequences, for a flag and context or for a tag. Immutable once built; built in
// the colour mode the console logger read from the environment (LGTTYLogger).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A colour as red, green and blue components from 0.0 to 1.0.
struct LGColor {
    double red = 0;
    double green = 0;
    double blue = 0;
};

class LGTTYLoggerColorProfile {
public:
    // Stores each given colour as bytes (component * 255, truncated) and builds the
    // escape sequences of the current colour mode; an absent colour gives no sequence.
    LGTTYLoggerColorProfile(std::optional<LGColor> foregroundColor,
                            std::optional<LGColor> backgroundColor, std::int32_t flag,
                            std::int32_t context);

    std::int32_t mask() const { return mask_; }
    std::int32_t context() const { return context_; }
    std::uint8_t fg_r() const { return fg_r_; }
    std::uint8_t fg_g() const { return fg_g_; }
    std::uint8_t fg_b() const { return fg_b_; }
    std::uint8_t bg_r() const { return bg_r_; }
    std::uint8_t bg_g() const { return bg_g_; }
    std::uint8_t bg_b() const { return bg_b_; }
    // Palette index and code of the closest palette colour; set in the ANSI mode only.
    std::uint64_t fgCodeIndex() const { return fgCodeIndex_; }
    const std::optional<std::string>& fgCodeRaw() const { return fgCodeRaw_; }
    std::uint64_t bgCodeIndex() const { return bgCodeIndex_; }
    const std::optional<std::string>& bgCodeRaw() const { return bgCodeRaw_; }
    // The escape sequences written around a line (empty: none).
    std::string_view fgCode() const { return {fgCode_, fgCodeLen_}; }
    std::string_view bgCode() const { return {bgCode_, bgCodeLen_}; }
    std::string_view resetCode() const { return {resetCode_, resetCodeLen_}; }

    // "<LGTTYLoggerColorProfile: 0x… mask:1 ctxt:0 fg:214,57,30 bg:0,0,0 fgCode:31m bgCode:(null)>"
    std::string description() const;

private:
    std::int32_t mask_;
    std::int32_t context_;
    std::uint8_t fg_r_ = 0, fg_g_ = 0, fg_b_ = 0;
    std::uint8_t bg_r_ = 0, bg_g_ = 0, bg_b_ = 0;
    std::uint64_t fgCodeIndex_ = 0;
    std::optional<std::string> fgCodeRaw_;
    std::uint64_t bgCodeIndex_ = 0;
    std::optional<std::string> bgCodeRaw_;
    char fgCode_[24] = {};
    std::size_t fgCodeLen_ = 0;
    char bgCode_[24] = {};
    std::size_t bgCodeLen_ = 0;
    char resetCode_[8] = {};
    std::size_t resetCodeLen_ = 0;
};
