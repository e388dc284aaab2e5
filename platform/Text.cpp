/*
 * Converts UTF-8 text to ICU's UTF-16 UnicodeString for every unit-indexed operation (lengths,
 * substrings, cluster ranges, case comparison and mapping) and converts results back through utf8.
 * Grapheme-cluster work uses one ICU character break iterator per thread, and each function sets
 * its text before use. The byte-offset functions point it at the UTF-8 bytes through a UText owned
 * by a caller-held UTextPtr, which must stay alive while the iterator is used. When the iterator
 * cannot be created, those functions fall back to code-point boundaries found by skipping
 * continuation bytes. Validation and secret masking work on raw bytes without ICU.
 */
#include "platform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <climits>
#include <memory>

namespace pf::text {
namespace {

// Lets unique_ptr close a UText opened by utext_openUTF8 when the holder is reset or destroyed.
struct UTextDeleter {
    void operator()(UText* text) const { utext_close(text); }
};
using UTextPtr = std::unique_ptr<UText, UTextDeleter>;

// ICU indexes with int32_t; longer texts are handled as their first INT32_MAX bytes.
icu::StringPiece piece(std::string_view text) {
    return icu::StringPiece(text.data(), static_cast<int32_t>(std::min<std::size_t>(
                                             text.size(), static_cast<std::size_t>(INT32_MAX))));
}

// Every unit-indexed function starts here, so the indices they take and return count the units of
// this converted string, with bad bytes already turned into U+FFFD.
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(piece(text));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A character (grapheme cluster) break iterator per thread: creating one costs far more
// than reusing it. Null when ICU's data is missing.
icu::BreakIterator* characterIterator() {
    // The lambda runs once per thread on first call; a failed creation stores null, so later calls
    // on that thread return null without retrying.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) created.reset();
        return created;
    }();
    return iterator.get();
}

// Points the thread's character iterator at UTF-8 text, so its boundaries are byte offsets.
// The UText must outlive the iterator's use.
icu::BreakIterator* characterIteratorOverUtf8(std::string_view text, UTextPtr& holder) {
    icu::BreakIterator* iterator = characterIterator();
    if (iterator == nullptr) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    // Passing null as the first argument makes ICU allocate a new UText that holder then owns;
    // resetting closes any UText it held before.
    holder.reset(utext_openUTF8(nullptr, text.data(), piece(text).length(), &status));
    // Callers treat null as "no ICU rules" and fall back to code points.
    if (U_FAILURE(status)) return nullptr;
    iterator->setText(holder.get(), status);
    return U_SUCCESS(status) ? iterator : nullptr;
}

// Continuation bytes have the form 10xxxxxx, for example 0xA9 & 0xC0 == 0x80; lead and ASCII bytes
// never do.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Appends to `starts` the start of every occurrence of pattern in text, overlapping ones
// included (Knuth-Morris-Pratt: linear in text and pattern).
void findAll(std::string_view text, std::string_view pattern, std::vector<std::size_t>& starts) {
    const std::size_t m = pattern.size();
    // An empty pattern would match at every position, so it yields nothing, as does a pattern
    // longer than the text.
    if (m == 0 || m > text.size()) return;
    // border[i] is the length of the longest proper prefix of pattern[0..i] that is also its
    // suffix; for "aa" it is {0, 1}.
    std::vector<std::size_t> border(m, 0);
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
        if (pattern[i] == pattern[k]) ++k;
        border[i] = k;
    }
    for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != pattern[k]) k = border[k - 1];
        if (text[i] == pattern[k]) ++k;
        if (k == m) {
            starts.push_back(i + 1 - m);
            // Falling back to the border instead of 0 keeps overlapping matches: text "aaa" with
            // pattern "aa" reports 0, then k becomes 1 and the third byte completes a match at 1.
            k = border[k - 1];
        }
    }
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char c = p[0];
    // ASCII, including a zero byte, is always one byte.
    if (c < 0x80) return 1;
    std::size_t length = 0;
    // low and high bound the second byte; the default is the plain continuation range, which some
    // lead bytes narrow below.
    unsigned char low = 0x80, high = 0xbf;
    // 0xC0 and 0xC1 only start overlong two-byte forms, and 0x80 to 0xBF are continuation bytes,
    // so all of them fall through to the else branch and return 0.
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0) low = 0xa0;   // no overlong forms
        if (c == 0xed) high = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The size check comes first so p[1] is never read past the end. Example: "\xe0\x80\xaf" has
    // lead 0xE0, so low is 0xA0 and p[1] = 0x80 fails.
    if (text.size() < length || p[1] < low || p[1] > high) return 0;
    // Bytes after the second only need to be plain continuation bytes.
    for (std::size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xbf) return 0;
    }
    return length;
}

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        // ASCII runs, nearly every text, skip the sequence check.
        if (static_cast<unsigned char>(text.front()) < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        const std::size_t length = utf8SequenceLength(text);
        // Any ill-formed sequence makes the whole text invalid; no replacement happens here.
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

// Counts after full conversion, so a bad byte run counts as its U+FFFD unit, matching what the
// substring functions index.
std::size_t utf16Length(std::string_view text) {
    return static_cast<std::size_t>(unicode(text).length());
}

std::u16string toUtf16(std::string_view text) {
    icu::UnicodeString u = unicode(text);
    return std::u16string(u.getBuffer(), u.getBuffer() + u.length());
}

// Texts longer than INT32_MAX units are cut there; an unpaired surrogate becomes U+FFFD when
// written as UTF-8.
std::string fromUtf16(std::u16string_view text) {
    return utf8(icu::UnicodeString(
        text.data(), static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
}

std::optional<std::string> substringWithRange(std::string_view text, Range range) {
    icu::UnicodeString u = unicode(text);
    auto length = static_cast<std::size_t>(u.length());
    // location is checked first so length - location cannot wrap, and the subtraction avoids
    // overflowing location + length when location is kNotFound. Example: {4, 2} on 5 units fails
    // because 2 > 5 - 4.
    if (range.location > length || range.length > length - range.location) return std::nullopt;
    // tempSubString shares u's buffer, so it is converted to UTF-8 here while u is still alive.
    return utf8(
        u.tempSubString(static_cast<int32_t>(range.location), static_cast<int32_t>(range.length)));
}

std::optional<std::string> substringToIndex(std::string_view text, std::size_t index) {
    return substringWithRange(text, Range{0, index});
}

std::optional<std::string> substringFromIndex(std::string_view text, std::size_t index) {
    icu::UnicodeString u = unicode(text);
    // index equal to the length is allowed and yields an empty string.
    if (index > static_cast<std::size_t>(u.length())) return std::nullopt;
    return utf8(u.tempSubString(static_cast<int32_t>(index)));
}

std::optional<Range> rangeOfComposedCharacterSequenceAtIndex(std::string_view text,
                                                             std::size_t index) {
    icu::UnicodeString u = unicode(text);
    auto length = static_cast<std::size_t>(u.length());
    // An empty text therefore always yields nothing.
    if (index >= length) return std::nullopt;
    icu::BreakIterator* iterator = characterIterator();
    // Without ICU's data, each unit stands alone, even half of a surrogate pair.
    if (iterator == nullptr) return Range{index, 1};
    iterator->setText(u);
    // ICU moves an index inside a surrogate pair back to the pair's start.
    int32_t i = u.getChar32Start(static_cast<int32_t>(index));
    int32_t start = iterator->isBoundary(i) ? i : iterator->preceding(i);
    int32_t end = iterator->following(i);
    // DONE before the text's first or after its last boundary is replaced by the text's start or
    // end.
    if (start == icu::BreakIterator::DONE) start = 0;
    if (end == icu::BreakIterator::DONE) end = u.length();
    return Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
}

std::vector<std::string> composedCharacterSequences(std::string_view text) {
    std::vector<std::string> sequences;
    UTextPtr holder;
    icu::BreakIterator* iterator = characterIteratorOverUtf8(text, holder);
    if (iterator == nullptr) {
        // Without ICU's rules, fall back to code points.
        for (std::size_t i = 0; i < text.size();) {
            std::size_t j = i + 1;
            while (j < text.size() && isContinuationByte(text[j])) ++j;
            sequences.emplace_back(text.substr(i, j - i));
            i = j;
        }
        return sequences;
    }
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE;
         start = end, end = iterator->next()) {
        sequences.emplace_back(text.substr(start, end - start));
    }
    return sequences;
}

std::size_t composedCharacterCount(std::string_view text) {
    UTextPtr holder;
    icu::BreakIterator* iterator = characterIteratorOverUtf8(text, holder);
    // Falls back to the sequences path, which also finds no iterator and splits by code point.
    if (iterator == nullptr) return composedCharacterSequences(text).size();
    // Walks the same boundaries as composedCharacterSequences without building strings.
    std::size_t count = 0;
    iterator->first();
    while (iterator->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

std::string prefixFittingBytes(std::string_view text, std::size_t maxBytes) {
    // Past this point maxBytes < text.size(), so text[position] below is in range.
    if (text.size() <= maxBytes) return std::string(text);
    UTextPtr holder;
    icu::BreakIterator* iterator = characterIteratorOverUtf8(text, holder);
    std::size_t cut = 0;
    if (iterator != nullptr) {
        // The last boundary at or before maxBytes. ICU moves an offset inside a code point
        // back to its start, so start there.
        auto position = static_cast<int32_t>(maxBytes);
        while (position > 0 && isContinuationByte(text[position])) --position;
        int32_t boundary =
            iterator->isBoundary(position) ? position : iterator->preceding(position);
        // No boundary before the position means no whole cluster fits, so the result is empty.
        cut = boundary == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(boundary);
    } else {
        // The fallback only keeps code points whole; a base character can lose its marks.
        cut = maxBytes;
        while (cut > 0 && isContinuationByte(text[cut])) --cut;
    }
    return std::string(text.substr(0, cut));
}

std::string suffixFittingBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    UTextPtr holder;
    icu::BreakIterator* iterator = characterIteratorOverUtf8(text, holder);
    // from is where a tail of exactly maxBytes would start.
    std::size_t from = text.size() - maxBytes;
    // If no boundary lies at or after from, cut stays at the end and the result is empty.
    std::size_t cut = text.size();
    if (iterator != nullptr) {
        // The first boundary at or after text.size() - maxBytes.
        auto position = static_cast<int32_t>(from);
        // Moves forward past continuation bytes to the next lead byte or the end. Example: grin +
        // "x" with maxBytes 3 gives from 2; bytes 2 and 3 continue the grin, so position is 4, a
        // boundary, and "x" is kept.
        while (static_cast<std::size_t>(position) < text.size() &&
               isContinuationByte(text[position])) {
            ++position;
        }
        int32_t boundary =
            iterator->isBoundary(position) ? position : iterator->following(position);
        if (boundary != icu::BreakIterator::DONE) cut = static_cast<std::size_t>(boundary);
    } else {
        // The fallback only keeps code points whole, as in prefixFittingBytes.
        cut = from;
        while (cut < text.size() && isContinuationByte(text[cut])) ++cut;
    }
    return std::string(text.substr(cut));
}

std::weak_ordering compareCaseInsensitive(std::string_view a, std::string_view b) {
    icu::UnicodeString ua = unicode(a);
    icu::UnicodeString ub = unicode(b);
    // Canonically equivalent texts (a precomposed "é" and "e" + U+0301) compare equal.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString na = nfd->normalize(ua, status);
        icu::UnicodeString nb = nfd->normalize(ub, status);
        // If normalization fails, both texts are compared as converted, without normalizing.
        if (U_SUCCESS(status)) {
            ua = std::move(na);
            ub = std::move(nb);
        }
    }
    // Full case folding maps "ß" to "ss", so "STRASSE" and "straße" are equivalent; such distinct
    // texts comparing equal is why the result is a weak ordering.
    int8_t result = ua.caseCompare(ub, U_FOLD_CASE_DEFAULT);
    if (result < 0) return std::weak_ordering::less;
    if (result > 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

bool equalsCaseInsensitive(std::string_view a, std::string_view b) {
    return compareCaseInsensitive(a, b) == std::weak_ordering::equivalent;
}

std::string lowercase(std::string_view text) {
    // The root locale maps "I" to "i" whatever the process locale.
    return utf8(unicode(text).toLower(icu::Locale::getRoot()));
}

std::string uppercase(std::string_view text) {
    return utf8(unicode(text).toUpper(icu::Locale::getRoot()));
}

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
    // Covered byte ranges as +1/-1 marks at their ends, summed in one pass over the text.
    std::vector<std::int32_t> marks;
    std::vector<std::size_t> starts;
    for (const std::string& secret : secrets) {
        starts.clear();
        findAll(text, secret, starts);
        if (starts.empty()) continue;
        // Allocated only once some secret occurs; size + 1 because an occurrence can end at
        // text.size().
        if (marks.empty()) marks.assign(text.size() + 1, 0);
        for (std::size_t start : starts) {
            ++marks[start];
            --marks[start + secret.size()];
        }
    }
    // No secret occurred anywhere, so the text is copied unchanged.
    if (marks.empty()) return std::string(text);
    std::string result;
    result.reserve(text.size());
    std::int32_t depth = 0;
    // depth counts the occurrences covering byte i, and one mask is written when coverage begins.
    // For "aaa" with "aa", marks are +1, +1, -1 at bytes 0 to 2, so depth runs 1, 2, 1 and one
    // mask replaces all three bytes. Searching ran on the original text, so the mask's own
    // characters are never matched.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool wasCovered = depth > 0;
        depth += marks[i];
        if (depth > 0) {
            if (!wasCovered) result += kMaskedSecret;
        } else {
            result += text[i];
        }
    }
    return result;
}

}  // namespace pf::text
