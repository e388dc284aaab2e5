#pragma once

// Text helpers over UTF-8 std::string where the platform's strings count UTF-16 units or
// composed character sequences (grapheme clusters), on ICU. Pure functions, safe on any thread.
// Invalid UTF-8 reads as U+FFFD (one per maximal bad subsequence), as ICU converts it.
//
// Example:
//   std::size_t units = pf::text::utf16Length("h\u00e9llo \U0001F600");   // 8
//   std::string head = pf::text::prefixFittingBytes(name, 32);  // whole characters only

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

// The platform's "not found" location.
inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// A range of UTF-16 units (the platform's NSRange): `location` and `length`.
struct Range {
    std::size_t location = kNotFound;
    std::size_t length = 0;

    std::size_t end() const { return location + length; }
    bool found() const { return location != kNotFound; }
    friend bool operator==(const Range&, const Range&) = default;
};

namespace text {

// Returns the length (1 to 4) of the well-formed UTF-8 sequence the text starts with, or 0 when
// it starts with bytes that are no UTF-8 (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a sequence cut short) or is empty.
std::size_t utf8SequenceLength(std::string_view text);
// True when the whole text is well-formed UTF-8 (a zero byte counts as a character).
bool isValidUtf8(std::string_view text);

// Returns the text's length in UTF-16 units.
std::size_t utf16Length(std::string_view text);

// Converts between UTF-8 and UTF-16; unpaired surrogates and bad bytes become U+FFFD.
std::u16string toUtf16(std::string_view text);
std::string fromUtf16(std::u16string_view text);

// Returns the UTF-16 range `range` of the text, or nothing when the range reaches past its end.
// A cut through a surrogate pair leaves U+FFFD for the broken half.
std::optional<std::string> substringWithRange(std::string_view text, Range range);
// Returns the first `index` UTF-16 units; nothing when index > utf16Length.
std::optional<std::string> substringToIndex(std::string_view text, std::size_t index);
// Returns the text from UTF-16 unit `index` on; nothing when index > utf16Length.
std::optional<std::string> substringFromIndex(std::string_view text, std::size_t index);

// Returns the UTF-16 range of the composed character sequence that holds unit `index`, or
// nothing when index >= utf16Length.
std::optional<Range> rangeOfComposedCharacterSequenceAtIndex(std::string_view text,
                                                             std::size_t index);
// Splits the text into composed character sequences (a base character with its combining
// marks, a surrogate pair, an emoji sequence, a CR LF pair).
std::vector<std::string> composedCharacterSequences(std::string_view text);
std::size_t composedCharacterCount(std::string_view text);

// Returns the longest head of the text whose UTF-8 form has at most maxBytes bytes and that
// ends between composed character sequences (never inside a multi-byte sequence, a surrogate
// pair or a base character's marks). A text that fits is returned unchanged.
std::string prefixFittingBytes(std::string_view text, std::size_t maxBytes);
// The mirror image: the longest tail of at most maxBytes bytes starting between composed
// character sequences.
std::string suffixFittingBytes(std::string_view text, std::size_t maxBytes);

// Compares after full Unicode case folding, in UTF-16 unit order as the platform does.
std::weak_ordering compareCaseInsensitive(std::string_view a, std::string_view b);
bool equalsCaseInsensitive(std::string_view a, std::string_view b);

// Returns the text in lower or upper case by the root locale's rules (not the process's).
std::string lowercase(std::string_view text);
std::string uppercase(std::string_view text);

// The text that stands for a masked secret (a key, a token) in log lines and errors.
inline constexpr std::string_view kMaskedSecret = "********";

// Returns the text with every occurrence of every secret replaced by kMaskedSecret, in time
// linear in the text's length for each secret; occurrences that overlap or touch become one
// mask. Empty secrets are ignored.
std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace text
}  // namespace pf
