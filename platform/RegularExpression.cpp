#include "platform/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <climits>
#include <utility>

namespace pf {
namespace {

constexpr std::string_view kCocoaErrorDomain = "NSCocoaErrorDomain";
constexpr std::int64_t kFormattingError = 2048;
constexpr std::string_view kMetacharacters = "\\*?+[(){}^$|./";

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(
        text.data(), static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

uint32_t icuFlags(const RegularExpression::Options& options) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    if (options.ignoreMetacharacters) flags |= UREGEX_LITERAL;
    if (options.dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options.anchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options.useUnixLineSeparators) flags |= UREGEX_UNIX_LINES;
    if (options.useUnicodeWordBoundaries) flags |= UREGEX_UWORD;
    return flags;
}

}  // namespace

Range RegularExpression::Match::range(std::size_t group) const {
    return group < ranges_.size() ? ranges_[group] : Range{};
}

std::optional<std::string> RegularExpression::Match::group(std::size_t group) const {
    return group < texts_.size() ? texts_[group] : std::nullopt;
}

std::shared_ptr<const RegularExpression> RegularExpression::create(std::string_view pattern,
                                                                   Options options,
                                                                   ErrorPtr* error) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(unicode(pattern), icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !compiled) {
        if (error) {
            std::string text(pattern);
            std::string description = "The value \u201c";
            description += text;
            description += "\u201d is invalid.";
            *error = std::make_shared<const Error>(
                std::string(kCocoaErrorDomain), kFormattingError,
                Dictionary{{std::string(kLocalizedDescriptionKey), Value(std::move(description))},
                           {"NSInvalidValue", Value(text)}});
        }
        return nullptr;
    }
    return std::make_shared<const RegularExpression>(Passkey{}, std::string(pattern), options,
                                                     std::move(compiled));
}

RegularExpression::RegularExpression(Passkey, std::string pattern, Options options,
                                     std::unique_ptr<icu::RegexPattern> compiled)
    : pattern_(std::move(pattern)), options_(options), compiled_(std::move(compiled)) {}

RegularExpression::~RegularExpression() = default;

std::size_t RegularExpression::numberOfCaptureGroups() const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(status));
    if (U_FAILURE(status) || !matcher) return 0;
    return static_cast<std::size_t>(matcher->groupCount());
}

std::vector<RegularExpression::Match> RegularExpression::find(std::string_view text,
                                                              std::optional<Range> range,
                                                              std::size_t limit) const {
    std::vector<Match> found;
    // The matcher refers to `input`, which therefore lives until the end of the search.
    const icu::UnicodeString input = unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return found;
    if (range) {
        auto length = static_cast<std::size_t>(input.length());
        if (range->location > length || range->length > length - range->location) return found;
        matcher->region(static_cast<int64_t>(range->location),
                        static_cast<int64_t>(range->location + range->length), status);
        if (U_FAILURE(status)) return found;
    }
    const int32_t groups = matcher->groupCount();
    while (found.size() < limit && matcher->find(status) && U_SUCCESS(status)) {
        Match match;
        match.ranges_.reserve(groups + 1);
        match.texts_.reserve(groups + 1);
        for (int32_t g = 0; g <= groups; ++g) {
            int32_t start = matcher->start(g, status);
            int32_t end = matcher->end(g, status);
            if (U_FAILURE(status) || start < 0 || end < start) {
                match.ranges_.push_back(Range{});
                match.texts_.push_back(std::nullopt);
                status = U_ZERO_ERROR;
                continue;
            }
            match.ranges_.push_back(
                Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)});
            match.texts_.push_back(utf8(input.tempSubString(start, end - start)));
        }
        found.push_back(std::move(match));
    }
    return found;
}

std::optional<RegularExpression::Match> RegularExpression::firstMatch(
    std::string_view text, std::optional<Range> range) const {
    auto found = find(text, range, 1);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::vector<RegularExpression::Match> RegularExpression::matches(std::string_view text,
                                                                 std::optional<Range> range) const {
    return find(text, range, static_cast<std::size_t>(-1));
}

std::size_t RegularExpression::numberOfMatches(std::string_view text,
                                               std::optional<Range> range) const {
    return matches(text, range).size();
}

Range RegularExpression::rangeOfFirstMatch(std::string_view text,
                                           std::optional<Range> range) const {
    auto match = firstMatch(text, range);
    return match ? match->range(0) : Range{};
}

std::string RegularExpression::stringByReplacingMatches(
    std::string_view text, std::string_view replacementTemplate) const {
    const icu::UnicodeString input = unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return std::string(text);
    icu::UnicodeString replaced = matcher->replaceAll(unicode(replacementTemplate), status);
    if (U_FAILURE(status)) return std::string(text);
    return utf8(replaced);
}

std::string RegularExpression::escapedPattern(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (kMetacharacters.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace pf
