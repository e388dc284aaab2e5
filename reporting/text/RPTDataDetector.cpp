#include "reporting/text/RPTDataDetector.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/DateFormatter.h"
#include "platform/RegularExpression.h"
#include "platform/TimeZone.h"

namespace {

using Result = RPTTextCheckingResult;

// Patterns are ours and fixed: each compiles once and lives for the process.
std::shared_ptr<const pf::RegularExpression> compile(const std::string& pattern,
                                                     bool caseInsensitive = true) {
    auto expression = pf::RegularExpression::create(pattern, {.caseInsensitive = caseInsensitive});
    assert(expression && "detector pattern does not compile");
    return expression;
}

// Seven to fifteen digits in groups, with an optional country code and area code.
constexpr const char* kPhonePattern =
    R"((?<![\w+/.-])(?:\+\d{1,3}[ .-]?)?(?:\(\d{1,4}\)[ .-]?)?\d{2,5}(?:[ .-]\d{2,5}){1,4}(?![\w/-]))";
constexpr const char* kMonths =
    "(January|February|March|April|May|June|July|August|September|October|November|December|"
    "Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sept|Sep|Oct|Nov|Dec)";
// Optional time after a date: " at 10:30", " 10:30 pm", with an optional "UTC"/"GMT" zone.
constexpr const char* kTimeSuffix =
    R"((?:,?(?: at)? (\d{1,2}):(\d{2})(?: ?([ap])\.?m\.?)?(?: (UTC|GMT))?)?)";
constexpr const char* kStreetSuffixes =
    "(?:Street|street|St|Avenue|Ave|Road|Rd|Lane|Ln|Boulevard|Blvd|Drive|Dr|Way|Court|Ct|Place|Pl|"
    "Square|Sq|Straat|Strasse|Weg|Laan|Plein)";

struct Candidate {
    int priority;  // lower wins an overlap
    Result result;
};

// Every match of the expression in the range. Where the engine gives up on an attempt (a run too
// long for its backtracking stack, say), whether a match starts there is unknown: the search goes
// on after the run of non-space characters the attempt started in, so the matches after it are
// still found. (The patterns searched so repeat their groups a few times at most, which keeps
// the engine's stack small: they are not expected to give up.)
std::vector<pf::RegularExpression::Match> allMatches(const pf::RegularExpression& expression,
                                                     std::string_view text,
                                                     std::optional<pf::Range> range) {
    static const auto run = compile(R"(\S*)");
    pf::ErrorPtr error;
    auto found = expression.matches(text, range, &error);
    while (auto at = pf::RegularExpression::giveUpLocation(error)) {
        const std::size_t limit = range ? range->end() : pf::text::utf16Length(text);
        const std::size_t from =
            std::max(run->rangeOfFirstMatch(text, pf::Range{*at, limit - *at}).end(), *at + 1);
        if (from >= limit) break;
        auto more = expression.matches(text, pf::Range{from, limit - from}, &error);
        std::move(more.begin(), more.end(), std::back_inserter(found));
    }
    return found;
}

int monthNumber(std::string_view name) {
    static constexpr std::array<const char*, 12> kNames{"jan", "feb", "mar", "apr", "may", "jun",
                                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::string lower = pf::text::lowercase(name.substr(0, 3));
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (lower == kNames[i]) return static_cast<int>(i) + 1;
    }
    return 0;
}

int number(const pf::RegularExpression::Match& m, std::size_t group, int fallback = -1) {
    auto text = m.group(group);
    if (!text || text->empty() || text->size() > 4) return fallback;
    int value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A date of calendar fields; nothing when the fields name no day.
std::optional<pf::Date> makeDate(int year, int month, int day, int hour, int minute, bool utc) {
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) {
        return std::nullopt;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", year, month, day,
                  hour < 0 ? 12 : hour, minute < 0 ? 0 : minute);
    pf::DateFormatter formatter(
        {.dateFormat = "yyyy-MM-dd HH:mm",
         .localeIdentifier = "en_US_POSIX",
         .timeZone = utc ? std::optional(pf::TimeZone::utc()) : std::nullopt});
    return formatter.dateFromString(text);
}

void addDates(std::string_view text, std::optional<pf::Range> range, std::vector<Candidate>& out) {
    struct Form {
        std::string pattern;
        int year, month, day;  // capture groups; month < 0: a month name in group -month
    };
    static const std::vector<Form> forms = {
        {std::string(R"(\b(\d{4})-(\d{2})-(\d{2}))") + kTimeSuffix, 1, 2, 3},
        {std::string(R"(\b)") + kMonths + R"(\.? (\d{1,2})(?:st|nd|rd|th)?,? (\d{4})\b)" +
             kTimeSuffix,
         3, -1, 2},
        {std::string(R"(\b(\d{1,2})(?:st|nd|rd|th)? )") + kMonths + R"(\.?,? (\d{4})\b)" +
             kTimeSuffix,
         3, -2, 1},
    };
    static const auto expressions = [] {
        std::vector<std::shared_ptr<const pf::RegularExpression>> e;
        for (const auto& form : forms) e.push_back(compile(form.pattern));
        return e;
    }();
    for (std::size_t f = 0; f < forms.size(); ++f) {
        for (const auto& m : allMatches(*expressions[f], text, range)) {
            const Form& form = forms[f];
            const int month =
                form.month < 0
                    ? monthNumber(m.group(static_cast<std::size_t>(-form.month)).value_or(""))
                    : number(m, static_cast<std::size_t>(form.month));
            // The time groups follow the date's three groups.
            int hour = number(m, 4), minute = number(m, 5);
            const std::string meridiem = pf::text::lowercase(m.group(6).value_or(""));
            if (hour >= 0 && meridiem == "p" && hour < 12) hour += 12;
            if (hour == 12 && meridiem == "a") hour = 0;
            const bool utc = m.group(7).has_value();
            auto date = makeDate(number(m, static_cast<std::size_t>(form.year)), month,
                                 number(m, static_cast<std::size_t>(form.day)), hour, minute, utc);
            if (!date) continue;
            Result r{.resultType = Result::kDate, .range = m.range(), .date = date};
            if (utc) r.timeZone = "UTC";
            out.push_back({1, std::move(r)});
        }
    }
}

// Links are what the pattern
//   (?<![\w@.])(?:(?:https?|ftp)://[^\s<>"'`]+|www\.[\w-]+(?:\.[\w-]+)+[^\s<>"'`]*|
//                 [\w.%+-]+@[\w-]+(?:\.[\w-]+)*\.[a-z]{2,})
// finds, case-insensitively. Searched as one expression, the e-mail alternative tries every
// start in a run of name characters ("x-x-x-...") and scans the run to its end from each: a
// long run costs its length squared. But a name always runs to the end of its run (the run
// cannot hold the "@"), so every start in a run succeeds or fails alike: the run is tried once.
// Web addresses and "www." names are searched as the expression's first two alternatives.
constexpr const char* kWebPattern =
    R"((?<![\w@.])(?:(?:https?|ftp)://[^\s<>"'`]+|www\.[\w-]+(?:\.[\w-]+)+[^\s<>"'`]*))";
constexpr const char* kMailStartPattern = R"((?<![\w@.])[\w.%+-])";
constexpr const char* kMailNamePattern = R"([\w.%+-]+)";
constexpr const char* kMailDomainPattern = R"(@[\w-]+(?:\.[\w-]+)*\.[a-z]{2,})";

// The characters no link holds: a link found from anywhere in a run of other characters ends
// within the run.
constexpr const char* kLinkSeparatorPattern = R"([\s<>"'`])";

// One ICU matcher over a region of UTF-16 text (lookbehind sees nothing before the region). Each
// search answers a match, none, or that the engine gave up on the attempt at `gaveUpAt` (its
// backtracking stack ran out on a very long name, say): a match from there on is then unknown.
class Matcher {
public:
    using Span = std::pair<std::int64_t, std::int64_t>;  // start and end
    struct Found {
        std::optional<Span> match;
        std::optional<std::int64_t> gaveUpAt;
    };

    Matcher(const char* pattern, const icu::UnicodeString& input, std::int64_t start,
            std::int64_t limit)
        : start_(start), limit_(limit) {
        UErrorCode status = U_ZERO_ERROR;
        matcher_.reset(compiled(pattern).matcher(input, status));
        assert(U_SUCCESS(status) && matcher_);
    }

    // The first match at or after `from`.
    Found find(std::int64_t from) {
        UErrorCode status = U_ZERO_ERROR;
        matcher_->region(start_, limit_, from, status);
        if (U_FAILURE(status)) return {};
        pf::ErrorPtr error;
        if (!pf::RegularExpression::findReportingGiveUp(*matcher_, from, &error)) {
            const auto at = pf::RegularExpression::giveUpLocation(error);
            if (!at) return {};
            return {std::nullopt, static_cast<std::int64_t>(*at)};
        }
        return {Span{matcher_->start64(status), matcher_->end64(status)}, {}};
    }
    // The match that starts at `at`.
    Found lookingAt(std::int64_t at) {
        UErrorCode status = U_ZERO_ERROR;
        matcher_->region(at, limit_, status);
        if (U_FAILURE(status)) return {};
        if (!matcher_->lookingAt(status)) return U_FAILURE(status) ? Found{{}, at} : Found{};
        return {Span{at, matcher_->end64(status)}, {}};
    }

private:
    // Each pattern compiles once and lives for the process; matchers are per search.
    static const icu::RegexPattern& compiled(const char* pattern) {
        static std::mutex mutex;
        static std::map<const char*, std::unique_ptr<icu::RegexPattern>> patterns;
        std::lock_guard lock(mutex);
        auto& slot = patterns[pattern];
        if (!slot) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError error;
            slot.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern),
                                                  UREGEX_CASE_INSENSITIVE, error, status));
            assert(U_SUCCESS(status) && slot && "link pattern does not compile");
        }
        return *slot;
    }

    std::unique_ptr<icu::RegexMatcher> matcher_;
    std::int64_t start_, limit_;
};

// The links in the UTF-16 range, as the pattern above finds them: left to right, the leftmost
// start first, and at one start the alternatives in order.
std::vector<std::pair<pf::Range, std::string>> findLinks(std::string_view text,
                                                         std::optional<pf::Range> range) {
    std::vector<std::pair<pf::Range, std::string>> found;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(
        text.data(), static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
    const auto length = static_cast<std::size_t>(input.length());
    std::int64_t start = 0, limit = input.length();
    if (range) {
        if (range->location > length || range->length > length - range->location) return found;
        start = static_cast<std::int64_t>(range->location);
        limit = static_cast<std::int64_t>(range->location + range->length);
    }
    Matcher web(kWebPattern, input, start, limit);
    Matcher mailStart(kMailStartPattern, input, start, limit);
    Matcher mailName(kMailNamePattern, input, start, limit);
    Matcher mailDomain(kMailDomainPattern, input, start, limit);
    Matcher separator(kLinkSeparatorPattern, input, start, limit);
    // Where the engine gives up on an attempt at `at`, whether a link starts there is unknown;
    // the search goes on after the run of characters a link may hold that `at` is in. A link
    // from `at` would have reached the run's end, so no other link there is lost, and each run
    // is given up on once: the work stays linear.
    auto pastRun = [&](std::int64_t at) {
        const auto end = separator.find(at).match;
        return std::max(end ? end->first : limit, at + 1);
    };
    auto nextWebMatch = [&](std::int64_t from) -> std::optional<Matcher::Span> {
        for (;;) {
            const auto found = web.find(from);
            if (!found.gaveUpAt) return found.match;
            from = pastRun(*found.gaveUpAt);
        }
    };
    auto nextMail = [&](std::int64_t from) -> std::optional<Matcher::Span> {
        for (;;) {
            const auto name = mailStart.find(from);
            if (name.gaveUpAt) {
                from = pastRun(*name.gaveUpAt);
                continue;
            }
            if (!name.match) return std::nullopt;
            const std::int64_t runEnd =
                mailName.lookingAt(name.match->first).match.value_or(*name.match).second;
            // A domain the engine gave up on (of very many parts) counts as none, as one that
            // does not match: the search goes on from its "@", and each "@" is tried once.
            if (auto domain = mailDomain.lookingAt(runEnd).match) {
                return Matcher::Span{name.match->first, domain->second};
            }
            from = std::max(runEnd, name.match->second);
        }
    };
    auto nextWeb = nextWebMatch(start);
    auto nextMailMatch = nextMail(start);
    while (nextWeb || nextMailMatch) {
        const auto match = nextWeb && (!nextMailMatch || nextWeb->first <= nextMailMatch->first)
                               ? *nextWeb
                               : *nextMailMatch;
        const std::int64_t end = match.second;
        found.push_back(
            {{static_cast<std::size_t>(match.first), static_cast<std::size_t>(end - match.first)},
             [&] {
                 std::string out;
                 input
                     .tempSubString(static_cast<int32_t>(match.first),
                                    static_cast<int32_t>(end - match.first))
                     .toUTF8String(out);
                 return out;
             }()});
        if (nextWeb && nextWeb->first < end) nextWeb = nextWebMatch(end);
        if (nextMailMatch && nextMailMatch->first < end) nextMailMatch = nextMail(end);
    }
    return found;
}

// Web addresses with a scheme, "www." names, and e-mail addresses (as "mailto:").
void addLinks(std::string_view text, std::optional<pf::Range> range, std::vector<Candidate>& out) {
    for (auto& [r, link] : findLinks(text, range)) {
        // Sentence punctuation after a link is not part of it.
        while (!link.empty() &&
               std::string_view(".,;:!?)]}'\"").find(link.back()) != std::string_view::npos) {
            link.pop_back();
            --r.length;
        }
        if (link.empty()) continue;
        std::string url = link;
        const std::string lower = pf::text::lowercase(link);
        if (lower.starts_with("www.")) {
            url = "http://" + link;
        } else if (lower.find("://") == std::string::npos) {
            url = "mailto:" + link;
        }
        out.push_back({0, Result{.resultType = Result::kLink, .range = r, .URL = url}});
    }
}

void addPhoneNumbers(std::string_view text, std::optional<pf::Range> range,
                     std::vector<Candidate>& out) {
    static const auto expression = compile(kPhonePattern);
    for (const auto& m : allMatches(*expression, text, range)) {
        const std::string number = m.group().value_or("");
        const auto digits = std::count_if(number.begin(), number.end(),
                                          [](char c) { return c >= '0' && c <= '9'; });
        if (digits < 7 || digits > 15) continue;
        out.push_back({3, Result{.resultType = Result::kPhoneNumber,
                                 .range = m.range(),
                                 .phoneNumber = number}});
    }
}

void addAddresses(std::string_view text, std::optional<pf::Range> range,
                  std::vector<Candidate>& out) {
    static const std::string pattern =
        std::string(R"(\b(\d{1,6}[a-z]?(?: [A-Z][\w'-]*){1,4} )") + kStreetSuffixes +
        R"(\.?)(?:, ?([A-Z][\w'-]*(?: [A-Z][\w'-]*){0,2}))?(?:, ?([A-Z]{2})(?: (\d{5}(?:-\d{4})?))?)?\b)";
    static const auto expression = compile(pattern, false);
    for (const auto& m : allMatches(*expression, text, range)) {
        Result r{.resultType = Result::kAddress, .range = m.range()};
        r.addressComponents.emplace("Street", pf::Value(m.group(1).value_or("")));
        if (auto city = m.group(2)) r.addressComponents.emplace("City", pf::Value(*city));
        if (auto state = m.group(3)) r.addressComponents.emplace("State", pf::Value(*state));
        if (auto zip = m.group(4)) r.addressComponents.emplace("ZIP", pf::Value(*zip));
        out.push_back({2, std::move(r)});
    }
}

}  // namespace

std::shared_ptr<const RPTDataDetector> RPTDataDetector::dataDetectorWithTypes(
    std::uint64_t checkingTypes) {
    const std::uint64_t known =
        checkingTypes & (Result::kDate | Result::kAddress | Result::kLink | Result::kPhoneNumber);
    if (known == 0) return nullptr;
    return std::make_shared<const RPTDataDetector>(Passkey{}, known);
}

RPTDataDetector::RPTDataDetector(Passkey, std::uint64_t checkingTypes) : types_(checkingTypes) {}

std::uint64_t RPTDataDetector::checkingTypesFromDetectorTypes(std::uint64_t detectorTypes) {
    std::uint64_t types = 0;
    if (detectorTypes & 1) types |= Result::kPhoneNumber;
    if (detectorTypes & 2) types |= Result::kLink;
    if (detectorTypes & 4) types |= Result::kAddress;
    if (detectorTypes & 8) types |= Result::kDate;
    return types;
}

std::vector<RPTTextCheckingResult> RPTDataDetector::matchesInString(
    std::string_view text, std::optional<pf::Range> range) const {
    std::vector<Candidate> candidates;
    if (types_ & Result::kLink) addLinks(text, range, candidates);
    if (types_ & Result::kDate) addDates(text, range, candidates);
    if (types_ & Result::kAddress) addAddresses(text, range, candidates);
    if (types_ & Result::kPhoneNumber) addPhoneNumbers(text, range, candidates);
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.priority < b.priority; });
    // The accepted ranges by location: they never overlap, so the only one a candidate can
    // overlap is the last that starts before the candidate ends.
    std::map<std::size_t, std::size_t> taken;  // location -> end
    std::vector<Result> accepted;
    for (auto& candidate : candidates) {
        const pf::Range r = candidate.result.range;
        if (!r.found() || r.length == 0) continue;
        auto next = taken.lower_bound(r.end());
        if (next != taken.begin() && std::prev(next)->second > r.location) continue;
        taken.emplace_hint(next, r.location, r.end());
        accepted.push_back(std::move(candidate.result));
    }
    std::sort(accepted.begin(), accepted.end(),
              [](const Result& a, const Result& b) { return a.range.location < b.range.location; });
    return accepted;
}
