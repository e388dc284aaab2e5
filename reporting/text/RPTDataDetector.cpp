#include "reporting/text/RPTDataDetector.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <iterator>
#include <map>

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

// Web addresses with a scheme, "www." names, and e-mail addresses (as "mailto:").
constexpr const char* kLinkPattern =
    R"((?<![\w@.])(?:(?:https?|ftp)://[^\s<>"'`]+|www\.[\w-]+(?:\.[\w-]+)+[^\s<>"'`]*|[\w.%+-]+@[\w-]+(?:\.[\w-]+)*\.[a-z]{2,}))";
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
        for (const auto& m : expressions[f]->matches(text, range)) {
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

void addLinks(std::string_view text, std::optional<pf::Range> range, std::vector<Candidate>& out) {
    static const auto expression = compile(kLinkPattern);
    for (const auto& m : expression->matches(text, range)) {
        std::string link = m.group().value_or("");
        pf::Range r = m.range();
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
    for (const auto& m : expression->matches(text, range)) {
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
    for (const auto& m : expression->matches(text, range)) {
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
