/*
 * Turns a profile's colours into stored bytes and ready-to-write escape sequences, using the
 * colour mode LGTTYLogger holds at construction. ANSI looks up the closest palette entry and wraps
 * its code. The RGB escape mode writes the bytes into the sequence directly. The None mode leaves
 * every sequence empty, so the logger writes no colour for that profile.
 */
#include "logging/LGTTYLoggerColorProfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "logging/LGTTYLogger.h"

namespace {

std::uint8_t toByte(double component) {
    // Clamped first, then truncated, e.g. 0.5 gives 127 and 1.7 gives 255.
    return static_cast<std::uint8_t>(std::clamp(component, 0.0, 1.0) * 255.0);
}

// Copies text into a fixed buffer, keeping the terminator; returns the length kept.
template <std::size_t N>
std::size_t copyCode(char (&buffer)[N], std::string_view text) {
    // Keeps at most N − 1 bytes, so the buffer always stays terminated.
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length;
}

}  // namespace

LGTTYLoggerColorProfile::LGTTYLoggerColorProfile(std::optional<LGColor> foregroundColor,
                                                 std::optional<LGColor> backgroundColor,
                                                 std::int32_t flag, std::int32_t context)
    : mask_(flag), context_(context) {
    const LGTTYColorMode mode = LGTTYLogger::colorMode();
    if (foregroundColor) {
        fg_r_ = toByte(foregroundColor->red);
        fg_g_ = toByte(foregroundColor->green);
        fg_b_ = toByte(foregroundColor->blue);
    }
    if (backgroundColor) {
        bg_r_ = toByte(backgroundColor->red);
        bg_g_ = toByte(backgroundColor->green);
        bg_b_ = toByte(backgroundColor->blue);
    }
    if (mode == LGTTYColorMode::ANSI) {
        if (foregroundColor) {
            fgCodeIndex_ = LGTTYLogger::codeIndexForColor(*foregroundColor);
            fgCodeRaw_ = LGTTYLogger::foregroundCodeAtIndex(fgCodeIndex_);
            fgCodeLen_ = copyCode(fgCode_, "\033[" + *fgCodeRaw_);
        }
        if (backgroundColor) {
            bgCodeIndex_ = LGTTYLogger::codeIndexForColor(*backgroundColor);
            bgCodeRaw_ = LGTTYLogger::backgroundCodeAtIndex(bgCodeIndex_);
            bgCodeLen_ = copyCode(bgCode_, "\033[" + *bgCodeRaw_);
        }
        resetCodeLen_ = copyCode(resetCode_, "\033[0m");
    } else if (mode == LGTTYColorMode::RGBEscape) {
        if (foregroundColor) {
            // For example, 214,57,30 gives ESC "[fg214,57,30;" (14 bytes). The longest form, with
            // 255,255,255, is 16 bytes and fits the 24-byte buffer.
            const int n = std::snprintf(fgCode_, sizeof fgCode_, "%sfg%u,%u,%u;", "\033[", fg_r_,
                                        fg_g_, fg_b_);
            fgCodeLen_ = std::min<std::size_t>(n < 0 ? 0 : n, sizeof fgCode_ - 1);
        }
        if (backgroundColor) {
            const int n = std::snprintf(bgCode_, sizeof bgCode_, "%sbg%u,%u,%u;", "\033[", bg_r_,
                                        bg_g_, bg_b_);
            bgCodeLen_ = std::min<std::size_t>(n < 0 ? 0 : n, sizeof bgCode_ - 1);
        }
        resetCodeLen_ = copyCode(resetCode_, "\033[;");
    }
}

// Text longer than 255 characters is cut by snprintf; the raw codes show "(null)" outside the ANSI
// mode.
std::string LGTTYLoggerColorProfile::description() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "<LGTTYLoggerColorProfile: %p mask:%i ctxt:%i fg:%u,%u,%u bg:%u,%u,%u fgCode:%s "
                  "bgCode:%s>",
                  static_cast<const void*>(this), mask_, context_, fg_r_, fg_g_, fg_b_, bg_r_,
                  bg_g_, bg_b_, fgCodeRaw_ ? fgCodeRaw_->c_str() : "(null)",
                  bgCodeRaw_ ? bgCodeRaw_->c_str() : "(null)");
    return text;
}
