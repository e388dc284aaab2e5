/*
 * Compiles patterns with ICU and runs searches and replacements, converting each UTF-8 string to
 * ICU's UTF-16 on the way in and back on the way out. create() compiles once. Each search builds a
 * fresh matcher over its own UTF-16 copy of the text, and the private find() serves every search
 * method with a cap on how many matches to collect. When ICU fails partway through,
 * findReportingGiveUp repeats the failed find with a progress callback that records each attempt's
 * index in an Attempt, so the error can name where the engine stopped. stringByReplacingMatches
 * keeps that callback on for the whole run instead, and giveUpLocation reads the stored location
 * back.
 */
#include "platform/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <climits>
#include <utility>

#include "platform/DataFormatError.h"

namespace pf {
namespace {

constexpr std::string_view kCocoaErrorDomain = "NSCocoaErrorDomain";
constexpr std::int64_t kFormattingError = 2048;
// escapedPattern prefixes each byte found here with a backslash; UTF-8 continuation bytes are all
// 0x80 or above, so they never match these ASCII characters.
constexpr std::string_view kMetacharacters = "\\*?+[(){}^$|./";

// StringPiece takes an int32_t length, so the size is clamped to INT32_MAX bytes before
// conversion.
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(
        text.data(), static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Each option adds one ICU flag bit; with every option off the result is 0, which leaves ICU's
// defaults.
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

// The index of the match attempt a search is at. ICU reports the index of each attempt before it
// begins, except the first of a search (where the search starts), which the caller records. When
// the engine gives up, the index is that of the attempt it gave up on.
struct Attempt {
    int64_t index = 0;
};

// Returning true lets the find go on; returning false would make ICU stop the search.
UBool U_CALLCONV recordAttempt(const void* context, int64_t index) {
    // The context is the caller's own (non-const) Attempt.
    static_cast<Attempt*>(const_cast<void*>(context))->index = index;
    return true;
}

// Where the next find() starts: where the last match ended, one character further after an empty
// match (ICU's rule against finding it again), or the start of the region for the first.
int64_t nextStart(const icu::RegexMatcher& matcher, const icu::UnicodeString& input,
                  std::optional<Range> last) {
    // For example, last = {3, 2} gives 5, and last = {0, 0} gives 1, or 2 when a surrogate pair
    // sits at 0.
    if (!last) return matcher.regionStart64();
    const auto end = static_cast<int32_t>(last->end());
    return last->length == 0 ? input.moveIndex32(end, 1) : end;
}

// The error of a search the engine gave up on at `location`.
ErrorPtr giveUpError(const std::string& pattern, UErrorCode status, int64_t location) {
    // Any status other than the two handled below, such as a memory failure, keeps this code.
    std::int64_t code = RegularExpression::kErrorCodeEngineFailure;
    std::string reason = "the engine failed";
    if (status == U_REGEX_STACK_OVERFLOW) {
        code = RegularExpression::kErrorCodeStackOverflow;
        reason = "its backtracking stack ran out";
    } else if (status == U_REGEX_TIME_OUT) {
        code = RegularExpression::kErrorCodeTimeOut;
        reason = "its time limit passed";
    }
    // With pattern "a+" and location 7 the text reads: Matching "a+" gave up at 7: its
    // backtracking stack ran out.
    std::string description = "Matching \u201c";
    description += pattern;
    description += "\u201d gave up at ";
    description += std::to_string(location);
    description += ": ";
    description += reason;
    description += ".";
    return std::make_shared<const Error>(
        std::string(RegularExpression::kErrorDomain), code,
        Dictionary{{std::string(kLocalizedDescriptionKey), Value(std::move(description))},
                   {std::string(kDebugDescriptionKey), Value(u_errorName(status))},
                   {std::string(RegularExpression::kGiveUpLocationKey), Value(location)}});
}

}  // namespace

bool RegularExpression::findReportingGiveUp(icu::RegexMatcher& matcher, std::int64_t from,
                                            ErrorPtr* error) {
    // Cleared first so that a stale error from the caller never survives a successful search.
    if (error) *error = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    if (matcher.find(status)) return true;
    // Without an error pointer there is nothing to report, so a give-up returns false just like no
    // match.
    if (U_SUCCESS(status) || !error) return false;
    // The engine gave up. Reporting each attempt costs a call per attempt, so the reports are
    // turned on only now, and the search is made again from where it began: it gives up on the
    // same attempt.
    Attempt attempt{from};
    status = U_ZERO_ERROR;
    // region() with a start index resets the matcher, which clears the failed state, and puts the
    // next find at `from` inside the same bounds.
    matcher.region(matcher.regionStart64(), matcher.regionEnd64(), from, status);
    if (U_SUCCESS(status)) matcher.setFindProgressCallback(recordAttempt, &attempt, status);
    const bool found = U_SUCCESS(status) && matcher.find(status);
    UErrorCode ignored = U_ZERO_ERROR;
    // Removed on every path, so the matcher never keeps a pointer to the local `attempt` after
    // this returns.
    matcher.setFindProgressCallback(nullptr, nullptr, ignored);
    // If the repeated search does not give up, its result stands and no error is set.
    if (U_SUCCESS(status)) return found;
    *error = giveUpError(utf8(matcher.pattern().pattern()), status, attempt.index);
    return false;
}

std::optional<std::size_t> RegularExpression::giveUpLocation(const ErrorPtr& error) {
    // Errors from other domains, and locations that are missing, not integers or negative, all
    // give nothing.
    if (!error || error->domain() != kErrorDomain) return std::nullopt;
    const Value* location = lookup(error->userInfo(), kGiveUpLocationKey);
    const auto index = location ? location->integerValue() : std::nullopt;
    if (!index || *index < 0) return std::nullopt;
    return static_cast<std::size_t>(*index);
}

// An index past the last group gives Range{}, just as a group that took no part does.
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
    // A null pattern with a success status is treated as a bad pattern too.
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
    // Only create() can make a Passkey, so the public constructor is usable only from here,
    // through make_shared.
    return std::make_shared<const RegularExpression>(Passkey{}, std::string(pattern), options,
                                                     std::move(compiled));
}

RegularExpression::RegularExpression(Passkey, std::string pattern, Options options,
                                     std::unique_ptr<icu::RegexPattern> compiled)
    : pattern_(std::move(pattern)), options_(options), compiled_(std::move(compiled)) {}

RegularExpression::~RegularExpression() = default;

std::size_t RegularExpression::numberOfCaptureGroups() const {
    UErrorCode status = U_ZERO_ERROR;
    // groupCount lives on a matcher, so a throwaway one is built on each call; 0 if that fails.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(status));
    if (U_FAILURE(status) || !matcher) return 0;
    return static_cast<std::size_t>(matcher->groupCount());
}

std::vector<RegularExpression::Match> RegularExpression::find(std::string_view text,
                                                              std::optional<Range> range,
                                                              std::size_t limit,
                                                              ErrorPtr* error) const {
    std::vector<Match> found;
    if (error) *error = nullptr;
    // The matcher refers to `input`, which therefore lives until the end of the search.
    const icu::UnicodeString input = unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    // Reports the failure at the range's start, or 0, and returns what was collected, which is
    // empty at each place this is called.
    auto failed = [&] {
        if (error) *error = giveUpError(pattern_, status, range ? range->location : 0);
        return std::move(found);
    };
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        // A null matcher with a success status still becomes an engine failure rather than a
        // silent empty result.
        if (U_SUCCESS(status)) status = U_MEMORY_ALLOCATION_ERROR;
        return failed();
    }
    if (range) {
        auto length = static_cast<std::size_t>(input.length());
        // The subtraction avoids overflow. For example, with 7 units and Range{6, 2}, 2 > 1, so
        // the result is empty and `error` stays null.
        if (range->location > length || range->length > length - range->location) return found;
        matcher->region(static_cast<int64_t>(range->location),
                        static_cast<int64_t>(range->location + range->length), status);
        if (U_FAILURE(status)) return failed();
    }
    const int32_t groups = matcher->groupCount();
    std::optional<Range> last;
    // find() stops after `limit` matches without trying again, so firstMatch never reports a
    // give-up that lies after its first match.
    while (found.size() < limit &&
           findReportingGiveUp(*matcher, nextStart(*matcher, input, last), error)) {
        Match match;
        match.ranges_.reserve(groups + 1);
        match.texts_.reserve(groups + 1);
        for (int32_t g = 0; g <= groups; ++g) {
            int32_t start = matcher->start(g, status);
            int32_t end = matcher->end(g, status);
            // ICU gives -1 for a group that took no part. The status is reset so that the later
            // groups are still read.
            if (U_FAILURE(status) || start < 0 || end < start) {
                match.ranges_.push_back(Range{});
                match.texts_.push_back(std::nullopt);
                status = U_ZERO_ERROR;
                continue;
            }
            match.ranges_.push_back(
                Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)});
            // tempSubString gives a read-only view that aliases `input`; only the UTF-8 result is
            // kept.
            match.texts_.push_back(utf8(input.tempSubString(start, end - start)));
        }
        // Group 0's range feeds nextStart, so an empty match moves the next start one character
        // on.
        last = match.ranges_.front();
        found.push_back(std::move(match));
    }
    return found;
}

std::optional<RegularExpression::Match> RegularExpression::firstMatch(std::string_view text,
                                                                      std::optional<Range> range,
                                                                      ErrorPtr* error) const {
    auto found = find(text, range, 1, error);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::vector<RegularExpression::Match> RegularExpression::matches(std::string_view text,
                                                                 std::optional<Range> range,
                                                                 ErrorPtr* error) const {
    // The largest size_t serves as no limit.
    return find(text, range, static_cast<std::size_t>(-1), error);
}

std::size_t RegularExpression::numberOfMatches(std::string_view text, std::optional<Range> range,
                                               ErrorPtr* error) const {
    // Builds every match, texts included, only to count them.
    return matches(text, range, error).size();
}

Range RegularExpression::rangeOfFirstMatch(std::string_view text, std::optional<Range> range,
                                           ErrorPtr* error) const {
    auto match = firstMatch(text, range, error);
    return match ? match->range(0) : Range{};
}

std::string RegularExpression::stringByReplacingMatches(std::string_view text,
                                                        std::string_view replacementTemplate,
                                                        ErrorPtr* error) const {
    if (error) *error = nullptr;
    const icu::UnicodeString input = unicode(text);
    const icu::UnicodeString replacement = unicode(replacementTemplate);
    UErrorCode status = U_ZERO_ERROR;
    Attempt attempt;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(input, status));
    if (U_SUCCESS(status) && matcher) {
        // Left on for the whole run, because a give-up cannot be searched again without losing the
        // appended output.
        matcher->setFindProgressCallback(recordAttempt, &attempt, status);
    } else if (U_SUCCESS(status)) {
        status = U_MEMORY_ALLOCATION_ERROR;
    }
    // replaceAll() in steps, so that a give-up can say where it was. (Unlike find(), it cannot
    // search again after a give-up, which would lose what appendReplacement() has appended: the
    // attempts are reported throughout.)
    bool gaveUp = U_FAILURE(status);
    icu::UnicodeString replaced;
    std::optional<Range> last;
    while (U_SUCCESS(status)) {
        // Set before each find because ICU does not report the first attempt, and nextStart
        // repeats ICU's rule for where that attempt lies.
        attempt.index = nextStart(*matcher, input, last);
        if (!matcher->find(status)) {
            // A false result with a success status means there are no further matches; only a
            // failure here is a give-up.
            gaveUp = U_FAILURE(status);
            break;
        }
        const int32_t start = matcher->start(status), end = matcher->end(status);
        last = Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
        matcher->appendReplacement(replaced, replacement, status);  // fails on a bad template
    }
    if (U_FAILURE(status)) {
        // A bad template fails in appendReplacement with gaveUp false, so it returns the text
        // unchanged with no error; the test with "$9" shows this.
        if (gaveUp && error) *error = giveUpError(pattern_, status, attempt.index);
        return std::string(text);
    }
    // Adds the text after the last match, or the whole input when nothing matched.
    matcher->appendTail(replaced);
    return utf8(replaced);
}

std::string RegularExpression::escapedPattern(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // For example, "a.b" becomes "a\.b".
        if (kMetacharacters.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace pf
