#include "sdk/model/KXDateTimePattern.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr const char* kDateTimeFormat = "yyyy-MM-dd'T'HH:mm:ss";

// The bridge's clock texts are fixed-format UTC; a per-thread formatter per pattern keeps
// ICU's (not thread-safe) formatter objects off shared state.
icu::SimpleDateFormat* utcFormatter(const char* pattern) {
    thread_local std::vector<std::pair<std::string, std::unique_ptr<icu::SimpleDateFormat>>> cache;
    for (auto& [key, formatter] : cache) {
        if (key == pattern) return formatter.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern),
                                                             icu::Locale("nl_NL"), status);
    if (U_FAILURE(status)) return nullptr;
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    formatter->setLenient(false);
    cache.emplace_back(pattern, std::move(formatter));
    return cache.back().second.get();
}

std::optional<std::string> formatUTC(pf::Date date, const char* pattern) {
    const double unixSeconds = date.timeIntervalSince1970();
    // ICU's range is about +/-2.8e5 years; keep well inside it.
    if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > 1e13) return std::nullopt;
    icu::SimpleDateFormat* formatter = utcFormatter(pattern);
    if (!formatter) return std::nullopt;
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(unixSeconds * 1000.0), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The canonical "yyyy-MM-dd'T'HH:mm:ss" text (ASCII digits in every field, years 1600 on), read
// at its fixed places and converted by the standard library's civil calendar: the proleptic
// Gregorian calendar, which is ICU's from 1582 on, with the non-lenient formatter's ranges
// (hours 0-23, minutes and seconds 0-59). Anything else answers nothing here and goes the
// formatter's way; a table test holds the two to the same answers.
std::optional<std::optional<pf::Date>> canonicalUTC(std::string_view text) {
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() != kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    auto field = [&](std::size_t at, std::size_t length) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return value;
    };
    const unsigned year = field(0, 4);
    if (year < 1600) return std::nullopt;  // the Julian switch stays the formatter's business
    const std::chrono::year_month_day day{std::chrono::year(static_cast<int>(year)),
                                          std::chrono::month(field(5, 2)),
                                          std::chrono::day(field(8, 2))};
    const unsigned hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    if (!day.ok() || hour > 23 || minute > 59 || second > 59) return std::optional<pf::Date>();
    const auto days = std::chrono::sys_days(day).time_since_epoch().count();
    return pf::Date::fromUnixTime(static_cast<double>(days) * kSecondsPerDay + hour * 3600.0 +
                                  minute * 60.0 + second);
}

// True for ASCII text without a digit ("none", say): every field of the patterns is a
// number, so such text never parses and the formatter need not be asked. (Outside ASCII the
// formatter may take other scripts' digits.)
bool isAsciiWithoutDigits(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= '0' && c <= '9')) return false;
    }
    return true;
}

std::optional<pf::Date> parseUTC(std::string_view text, const char* pattern) {
    if (pattern == kDateTimeFormat) {
        if (auto canonical = canonicalUTC(text)) return *canonical;
    }
    if (isAsciiWithoutDigits(text)) return std::nullopt;
    icu::SimpleDateFormat* formatter = utcFormatter(pattern);
    if (!formatter) return std::nullopt;
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    UDate parsed = formatter->parse(source, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length()) {
        return std::nullopt;
    }
    return pf::Date::fromUnixTime(parsed / 1000.0);
}

// Case-insensitive recognisers, compiled once; RegexPattern is safe to share across threads.
struct Recogniser {
    std::unique_ptr<icu::RegexPattern> pattern;
    explicit Recogniser(const char* source) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        pattern.reset(icu::RegexPattern::compile(icu::UnicodeString(source),
                                                 UREGEX_CASE_INSENSITIVE, parseError, status));
        if (U_FAILURE(status)) pattern.reset();
    }
};

// Runs the recogniser from the text's start (find, not a whole-text match) and returns the
// captured groups (group 0 = the match); nothing when it does not match. Every recogniser
// matches ASCII only, so UTF-16 offsets of the match equal UTF-8 offsets.
std::optional<std::vector<std::string>> findMatch(const Recogniser& recogniser,
                                                  std::string_view text,
                                                  std::int32_t startIndex = 0) {
    if (!recogniser.pattern) return std::nullopt;
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (startIndex > source.length()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(recogniser.pattern->matcher(source, status));
    if (U_FAILURE(status)) return std::nullopt;
    if (!matcher->find(startIndex, status) || U_FAILURE(status)) return std::nullopt;
    std::vector<std::string> groups;
    for (int32_t group = 0; group <= matcher->groupCount(); ++group) {
        std::string out;
        if (matcher->start(group, status) >= 0) matcher->group(group, status).toUTF8String(out);
        groups.push_back(std::move(out));
    }
    if (U_FAILURE(status)) return std::nullopt;
    return groups;
}

// True when the whole text has the shape "dddd-dd-ddTdd:dd:dd", optionally followed by
// "Add:dd:dd" (ASCII digits; T and A in either case): the absolute form's recogniser
// "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(A[0-9]{2}:[0-9]{2}:[0-9]{2})?$",
// case-insensitive, written out.
bool isAbsoluteTimeForm(std::string_view text) {
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddAdd:dd:dd";
    if (text.size() != 19 && text.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char expected = kShape[i];
        if (expected == 'd') {
            if (c < '0' || c > '9') return false;
        } else if (expected == 'T' || expected == 'A') {
            if (c != expected && c != expected - 'A' + 'a') return false;
        } else if (c != expected) {
            return false;
        }
    }
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when the text holds "Xdd:dd:dd" at `at`, X being the letter in either case.
bool hasTimeAt(std::string_view text, std::size_t at, char letter) {
    if (text.size() < at + 9) return false;
    if (text[at] != letter && text[at] != letter - 'A' + 'a') return false;
    for (std::size_t i = 1; i < 9; ++i) {
        const char c = text[at + i];
        if ((i % 3 == 0) ? c != ':' : !isDigit(c)) return false;
    }
    return true;
}

// The start of a recurring time, "W" with 1 to 3 digits and "/", then an optional "Tdd:dd:dd"
// (either case): what "^W([0-9]{1,3})/(T([0-9]{2}:[0-9]{2}:[0-9]{2}))?" captures, read in
// place. `time` is empty when absent; `end` is where the read stopped.
struct RecurringTimeParts {
    std::string_view days;
    std::string_view time;
    std::size_t end = 0;
};

std::optional<RecurringTimeParts> recurringTimeParts(std::string_view text) {
    if (text.empty() || (text[0] != 'W' && text[0] != 'w')) return std::nullopt;
    std::size_t at = 1;
    while (at < text.size() && isDigit(text[at])) ++at;
    const std::size_t digits = at - 1;
    if (digits < 1 || digits > 3 || at >= text.size() || text[at] != '/') return std::nullopt;
    RecurringTimeParts parts;
    parts.days = text.substr(1, digits);
    ++at;
    if (hasTimeAt(text, at, 'T')) {
        parts.time = text.substr(at + 1, 8);
        at += 9;
    }
    parts.end = at;
    return parts;
}

// The whole recurring-time form, "^W[0-9]{1,3}/(T..:..:..)?(A..:..:..)?$", case-insensitive.
bool isRecurringTimeForm(std::string_view text) {
    auto parts = recurringTimeParts(text);
    if (!parts) return false;
    std::size_t at = parts->end;
    if (hasTimeAt(text, at, 'A')) at += 9;
    return at == text.size();
}

// "yyyy-MM-dd'T'" of the current UTC day, formatted once per day and thread.
std::optional<std::string> todayPrefixUTC() {
    thread_local std::optional<std::int64_t> cachedDay;
    thread_local std::optional<std::string> cachedText;
    const double now = pf::Date::now().timeIntervalSince1970();
    // ICU's range is about +/-2.8e5 years; formatUTC refuses beyond this too.
    if (!std::isfinite(now) || std::fabs(now) > 1e13) return std::nullopt;
    const auto day = static_cast<std::int64_t>(std::floor(now / kSecondsPerDay));
    if (cachedDay != day) {
        cachedText = formatUTC(pf::Date::fromUnixTime(static_cast<double>(day) * kSecondsPerDay),
                               "yyyy-MM-dd'T'");
        cachedDay = day;
    }
    return cachedText;
}

// Reads a decimal integer as the platform's intValue does: optional blanks and sign, then
// digits up to the first other character; no digits give 0. Saturates instead of overflowing.
std::int64_t intValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > 1'000'000'000) return negative ? -1'000'000'000 : 1'000'000'000;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

std::string formatDays(const char* format, std::int64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, static_cast<long long>(value));
    return buffer;
}

std::optional<std::string> timeText(char letter, std::int64_t seconds) {
    if (seconds < 1 || seconds > kSecondsPerDay) return std::nullopt;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d:%02d", letter,
                  static_cast<int>(seconds / 3600), static_cast<int>((seconds % 3600) / 60),
                  static_cast<int>(seconds % 60));
    return std::string(buffer);
}

// True when the text holds an "A" or "a" (one pass; find_first_of would search the set per
// character).
bool hasLetterA(std::string_view text) {
    for (char c : text) {
        if (c == 'A' || c == 'a') return true;
    }
    return false;
}

bool validWeekdayMask(std::int32_t days) {
    return days >= 0 && days <= KXDateTimePattern::kMaxRecurringDays;
}

// Applies the whole text's random part; false when it is present but invalid.
bool applyRandomPart(KXDateTimePattern& pattern, std::string_view whole) {
    const std::int64_t random = KXDateTimePattern::randomTimeWithTimeString(whole);
    if (random < 0) return false;
    if (random > 0) pattern.setRandomTime(random);
    return true;
}

}  // namespace

std::optional<std::string> KXDateTimePattern::utcDateTimeString(pf::Date date) {
    return formatUTC(date, kDateTimeFormat);
}

std::optional<pf::Date> KXDateTimePattern::dateWithUTCDateTimeString(std::string_view text) {
    return parseUTC(text, kDateTimeFormat);
}

std::optional<std::string> KXDateTimePattern::randomTimeAsStringWithTime(std::int64_t seconds) {
    return timeText('A', seconds);
}

std::optional<std::string> KXDateTimePattern::truncatedTimeAsStringWithTime(std::int64_t seconds) {
    return timeText('T', seconds);
}

namespace {

// The random suffix of a form: empty when there is no window, nothing when it is too long.
std::optional<std::string> randomSuffix(std::int64_t randomTime) {
    if (randomTime > kSecondsPerDay) return std::nullopt;
    if (randomTime < 1) return std::string();
    return KXDateTimePattern::randomTimeAsStringWithTime(randomTime);
}

}  // namespace

std::optional<std::string> KXDateTimePattern::absoluteTimeAsString() const {
    if (!date_) return std::nullopt;
    auto suffix = randomSuffix(randomTime_);
    auto text = formatUTC(*date_, kDateTimeFormat);
    if (!suffix || !text) return std::nullopt;
    return *text + *suffix;
}

std::optional<std::string> KXDateTimePattern::recurringTimeAsString() const {
    if (!date_ || !validWeekdayMask(recurringDays_)) return std::nullopt;
    auto suffix = randomSuffix(randomTime_);
    auto time = formatUTC(*date_, "'T'HH:mm:ss");
    if (!suffix || !time) return std::nullopt;
    return formatDays("W%03lld/", recurringDays_) + *time + *suffix;
}

std::optional<std::string> KXDateTimePattern::timeIntervalAsString() const {
    auto start = truncatedTimeAsStringWithTime(timeInterval_.start);
    auto end = truncatedTimeAsStringWithTime(timeInterval_.end);
    if (!start || !end) return std::nullopt;
    return *start + "-" + *end;
}

std::optional<std::string> KXDateTimePattern::recurringTimeIntervalAsString() const {
    if (!validWeekdayMask(recurringDays_)) return std::nullopt;
    auto interval = timeIntervalAsString();
    if (!interval) return std::nullopt;
    return formatDays("W%03lld/", recurringDays_) + *interval;
}

std::optional<std::string> KXDateTimePattern::timerAsString() const {
    auto time = truncatedTimeAsStringWithTime(timer_);
    auto suffix = randomSuffix(randomTime_);
    if (!time || !suffix) return std::nullopt;
    return "P" + *time + *suffix;
}

std::optional<std::string> KXDateTimePattern::recurringTimerAsString() const {
    if (recurringTimerInterval_ < 0 || recurringTimerInterval_ > 99) return std::nullopt;
    auto timer = timerAsString();
    if (!timer) return std::nullopt;
    return formatDays("R%02lld/", recurringTimerInterval_) + *timer;
}

std::optional<std::string> KXDateTimePattern::patternAsString() const {
    if (date_) return recurringDays_ != 0 ? recurringTimeAsString() : absoluteTimeAsString();
    if (timeInterval_.start != 0 && timeInterval_.end != 0) {
        return recurringDays_ != 0 ? recurringTimeIntervalAsString() : timeIntervalAsString();
    }
    if (timer_ >= 1)
        return recurringTimerInterval_ < 0 ? timerAsString() : recurringTimerAsString();
    return std::nullopt;
}

std::int64_t KXDateTimePattern::timeWithTruncatedTimeString(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    while (true) {
        const std::size_t colon = text.find(':', begin);
        parts.push_back(
            text.substr(begin, colon == std::string_view::npos ? colon : colon - begin));
        if (colon == std::string_view::npos) break;
        begin = colon + 1;
    }
    if (parts.size() != 3) return 0;
    const std::int64_t hours = intValue(parts[0]);
    const std::int64_t minutes = intValue(parts[1]);
    const std::int64_t seconds = intValue(parts[2]);
    if (hours > 24 || minutes > 60 || seconds > 60) return 0;
    const std::int64_t total = hours * 3600 + minutes * 60 + seconds;
    return total >= 1 && total <= kSecondsPerDay ? total : 0;
}

std::int64_t KXDateTimePattern::randomTimeWithTimeString(std::string_view whole) {
    static const Recogniser randomPart("A[0-9]{2}:[0-9]{2}:[0-9]{2}");
    // Most texts have no random window: without an "A" after the first character there is
    // nothing to match.
    if (whole.size() < 2 || !hasLetterA(whole.substr(1))) return 0;
    auto match = findMatch(randomPart, whole, 1);
    if (!match) return 0;
    const std::int64_t seconds =
        timeWithTruncatedTimeString(std::string_view((*match)[0]).substr(1));
    return seconds == 0 ? -1 : seconds;
}

std::optional<KXDateTimePattern> KXDateTimePattern::patternWithAbsoluteTimeString(
    std::string_view matched, std::string_view whole) {
    auto date = parseUTC(matched.substr(0, 19), kDateTimeFormat);
    if (!date) return std::nullopt;
    KXDateTimePattern pattern;
    pattern.setDate(*date);
    if (!applyRandomPart(pattern, whole)) return std::nullopt;
    return pattern;
}

std::optional<KXDateTimePattern> KXDateTimePattern::patternWithRecurringTimeString(
    std::string_view matched, std::string_view whole) {
    auto parts = recurringTimeParts(matched);
    if (!parts) return std::nullopt;
    const std::string_view time = parts->time.empty() ? "00:00:00" : parts->time;
    auto today = todayPrefixUTC();
    if (!today) return std::nullopt;
    // Today's date and the time side by side; on the stack when they fit, as they do.
    std::string joined;
    char buffer[48];
    std::string_view text;
    if (today->size() + time.size() <= sizeof buffer) {
        today->copy(buffer, today->size());
        time.copy(buffer + today->size(), time.size());
        text = std::string_view(buffer, today->size() + time.size());
    } else {
        joined = *today + std::string(time);
        text = joined;
    }
    auto date = parseUTC(text, kDateTimeFormat);
    if (!date) return std::nullopt;
    KXDateTimePattern pattern;
    pattern.setRecurringDays(static_cast<std::int32_t>(intValue(parts->days)));
    pattern.setDate(*date);
    if (!applyRandomPart(pattern, whole)) return std::nullopt;
    return pattern;
}

std::optional<KXDateTimePattern> KXDateTimePattern::patternWithTimeIntervalString(
    std::string_view matched, std::string_view) {
    const std::size_t dash = matched.find('-');
    if (matched.size() < 2 || dash == std::string_view::npos) return std::nullopt;
    const std::int64_t start = timeWithTruncatedTimeString(matched.substr(1, dash - 1));
    const std::int64_t end = timeWithTruncatedTimeString(matched.substr(dash + 1).substr(1, 8));
    if (start == 0 || end == 0) return std::nullopt;
    KXDateTimePattern pattern;
    pattern.setTimeInterval({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)});
    return pattern;
}

std::optional<KXDateTimePattern> KXDateTimePattern::patternWithRecurringTimeIntervalString(
    std::string_view matched, std::string_view whole) {
    static const Recogniser parts(
        "^W([0-9]{1,3})/(T[0-9]{2}:[0-9]{2}:[0-9]{2}-T[0-9]{2}:[0-9]{2}:[0-9]{2})");
    auto groups = findMatch(parts, matched);
    if (!groups) return std::nullopt;
    auto pattern = patternWithTimeIntervalString((*groups)[2], whole);
    if (!pattern) return std::nullopt;
    pattern->setRecurringDays(static_cast<std::int32_t>(intValue((*groups)[1])));
    return pattern;
}

std::optional<KXDateTimePattern> KXDateTimePattern::patternWithTimerString(std::string_view matched,
                                                                           std::string_view whole) {
    if (matched.size() < 2) return std::nullopt;
    std::string_view time = matched.substr(2);
    time = time.substr(0, time.find_first_of("Aa"));
    const std::int64_t seconds = timeWithTruncatedTimeString(time);
    if (seconds == 0) return std::nullopt;
    KXDateTimePattern pattern;
    pattern.setTimer(seconds);
    if (!applyRandomPart(pattern, whole)) return std::nullopt;
    return pattern;
}

std::optional<KXDateTimePattern> KXDateTimePattern::patternWithRecurringTimerString(
    std::string_view matched, std::string_view whole) {
    static const Recogniser parts("^R([0-9]{0,2})/(PT[0-9]{2}:[0-9]{2}:[0-9]{2})");
    auto groups = findMatch(parts, matched);
    if (!groups) return std::nullopt;
    const std::int64_t count = intValue((*groups)[1]);
    if (count < 0 || count > 99) return std::nullopt;
    auto pattern = patternWithTimerString((*groups)[2], whole);
    if (!pattern) return std::nullopt;
    pattern->setRecurringTimerInterval(count);
    return pattern;
}

std::optional<KXDateTimePattern> KXDateTimePattern::patternWithTimeString(std::string_view text) {
    if (text.empty()) return std::nullopt;
    using Reader = std::optional<KXDateTimePattern> (*)(std::string_view, std::string_view);
    struct Form {
        Recogniser recogniser;
        Reader reader;
    };
    // The lower-case first character of each form below.
    static constexpr char kFormLeads[] = {'t', 'w', 'p', 'r'};
    static const Form forms[] = {
        {Recogniser("^T[0-9]{1,2}:[0-9]{2}:[0-9]{2}-T[0-9]{2}:[0-9]{2}:[0-9]{2}"),
         &patternWithTimeIntervalString},
        {Recogniser("^W[0-9]{1,3}/T[0-9]{2}:[0-9]{2}:[0-9]{2}-T[0-9]{2}:[0-9]{2}:[0-9]{2}"),
         &patternWithRecurringTimeIntervalString},
        {Recogniser("^PT[0-9]{1,2}:[0-9]{2}:[0-9]{2}(A[0-9]{2}:[0-9]{2}:[0-9]{2})?$"),
         &patternWithTimerString},
        {Recogniser("^R[0-9]{0,2}/PT[0-9]{2}:[0-9]{2}:[0-9]{2}(A[0-9]{2}:[0-9]{2}:[0-9]{2})?$"),
         &patternWithRecurringTimerString},
    };
    // The absolute and recurring-time forms, the ones nearly every text has, are simple
    // shapes: checked in place. The recurring time comes before the recurring interval.
    if (isDigit(text.front())) {
        if (!isAbsoluteTimeForm(text)) return std::nullopt;
        return patternWithAbsoluteTimeString(text, text);
    }
    if (isRecurringTimeForm(text)) return patternWithRecurringTimeString(text, text);
    // The other forms are anchored and start with their own character (W, T, P or R, either
    // case): only the forms that can match are tried, so "none" and the like cost no matching.
    char lead = text.front();
    if (lead >= 'A' && lead <= 'Z') lead = static_cast<char>(lead - 'A' + 'a');
    for (std::size_t index = 0; index < std::size(forms); ++index) {
        if (lead != kFormLeads[index]) continue;
        const Form& form = forms[index];
        if (auto match = findMatch(form.recogniser, text)) return form.reader((*match)[0], text);
    }
    return std::nullopt;
}

std::optional<KXDateTimePattern> KXDateTimePattern::patternWithTimeString(const pf::Value* value) {
    if (!value || !value->string()) return std::nullopt;
    return patternWithTimeString(*value->string());
}
