#pragma once

// A compiled regular expression on ICU, whose pattern syntax is the platform's. Immutable once
// created and shared as a shared_ptr; matching is safe from any thread (each call uses its own
// matcher). Ranges are in UTF-16 units of the searched text, as the platform counts them. A search
// the engine gives up on reports an error when asked: that is not "no match".
//
// Example:
//   auto re = pf::RegularExpression::create("bridge-([0-9a-f]+)", {.caseInsensitive = true});
//   if (auto match = re->firstMatch(text)) use(match->group(1));

#include <unicode/uversion.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/Text.h"

U_NAMESPACE_BEGIN
class RegexMatcher;
class RegexPattern;
U_NAMESPACE_END

namespace pf {

// The platform's matching options; all off by default.
struct RegularExpressionOptions {
    bool caseInsensitive = false;
    bool allowCommentsAndWhitespace = false;
    bool ignoreMetacharacters = false;  // the pattern is a literal text
    bool dotMatchesLineSeparators = false;
    bool anchorsMatchLines = false;
    bool useUnixLineSeparators = false;
    bool useUnicodeWordBoundaries = false;
};

class RegularExpression {
public:
    using Options = RegularExpressionOptions;

    // Domain and codes of the error a search reports when the engine gives up on a match
    // attempt and so cannot say whether there is a (further) match. The matches before it
    // stand; the text from the attempt on is unsearched.
    static constexpr std::string_view kErrorDomain = "pf.RegularExpression";
    static constexpr std::int64_t kErrorCodeStackOverflow = 1;  // backtracking stack ran out
    static constexpr std::int64_t kErrorCodeTimeOut = 2;        // the engine's time limit passed
    static constexpr std::int64_t kErrorCodeEngineFailure = 3;  // anything else, such as memory
    // The user-info key of the UTF-16 location (an integer) of the attempt given up on.
    static constexpr std::string_view kGiveUpLocationKey = "pf.RegularExpressionGiveUpLocation";
    // Returns the location of the attempt an error of kErrorDomain gave up on; nothing for
    // another error or none.
    static std::optional<std::size_t> giveUpLocation(const ErrorPtr& error);
    // For code that drives an ICU matcher of its own (to search one long text many times):
    // runs matcher.find(), whose next attempt is at `from` (where its region or last match
    // puts it), and reports a give-up in `error` as the searches below do. Returns whether it
    // found a match. Takes the matcher's find-progress callback for itself.
    [[nodiscard]] static bool findReportingGiveUp(icu::RegexMatcher& matcher, std::int64_t from,
                                                  ErrorPtr* error);

    // One match: the whole match is group 0, then each capture group in pattern order.
    class Match {
    public:
        // Returns the number of ranges: capture groups plus one.
        std::size_t numberOfRanges() const { return ranges_.size(); }
        // Returns the UTF-16 range of a group; {kNotFound, 0} for a group that took no part
        // in the match or an index out of range.
        Range range(std::size_t group = 0) const;
        // Returns the text of a group, or nothing when it took no part in the match.
        std::optional<std::string> group(std::size_t group = 0) const;

    private:
        friend class RegularExpression;
        std::vector<Range> ranges_;
        std::vector<std::optional<std::string>> texts_;
    };

    // Compiles a pattern. Returns null for a bad pattern and, when `error` is given, sets it to
    // an error in NSCocoaErrorDomain with code 2048 naming the pattern.
    static std::shared_ptr<const RegularExpression> create(std::string_view pattern,
                                                           Options options = {},
                                                           ErrorPtr* error = nullptr);

    ~RegularExpression();
    RegularExpression(const RegularExpression&) = delete;
    RegularExpression& operator=(const RegularExpression&) = delete;

    const std::string& pattern() const { return pattern_; }
    const Options& options() const { return options_; }
    std::size_t numberOfCaptureGroups() const;

    // Each search below sets `error`, when given, to null, or to an error of kErrorDomain when
    // the engine gave up (the result then holds what was found before the attempt it gave up
    // on). Searching past the end of the text is no error.
    //
    // Returns the first match inside `range` (UTF-16 units; the whole text by default), or
    // nothing when there is none or the range reaches past the end of the text.
    std::optional<Match> firstMatch(std::string_view text,
                                    std::optional<Range> range = std::nullopt,
                                    ErrorPtr* error = nullptr) const;
    // Returns every non-overlapping match, left to right.
    std::vector<Match> matches(std::string_view text, std::optional<Range> range = std::nullopt,
                               ErrorPtr* error = nullptr) const;
    std::size_t numberOfMatches(std::string_view text, std::optional<Range> range = std::nullopt,
                                ErrorPtr* error = nullptr) const;
    // Returns the range of the first match, or {kNotFound, 0}.
    Range rangeOfFirstMatch(std::string_view text, std::optional<Range> range = std::nullopt,
                            ErrorPtr* error = nullptr) const;
    // Returns the text with every match replaced by `replacementTemplate`, where "$n" stands
    // for group n and "\" escapes the next character. A bad template leaves the text unchanged;
    // so does a give-up, which also sets `error`.
    std::string stringByReplacingMatches(std::string_view text,
                                         std::string_view replacementTemplate,
                                         ErrorPtr* error = nullptr) const;
    // Returns `text` with every regular-expression metacharacter escaped.
    static std::string escapedPattern(std::string_view text);

private:
    struct Passkey {};

public:
    RegularExpression(Passkey, std::string pattern, Options options,
                      std::unique_ptr<icu::RegexPattern> compiled);

private:
    std::vector<Match> find(std::string_view text, std::optional<Range> range, std::size_t limit,
                            ErrorPtr* error) const;

    std::string pattern_;
    Options options_;
    std::unique_ptr<icu::RegexPattern> compiled_;
};

}  // namespace pf
