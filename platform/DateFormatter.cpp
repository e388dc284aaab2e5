/*
 * Formats and parses dates through an ICU DateFormat that DateFormatter builds lazily under
 * mutex_. Every setter changes options_ or zone_ and sets dirty_; the next stringFromDate or
 * dateFromString calls formatLocked, which rebuilds the format from the current settings or leaves
 * it null when they give no usable locale, pattern or style. Dates cross into ICU as milliseconds
 * since the Unix epoch, converted from and back to pf::Date's seconds since its reference date.
 */
#include "platform/DateFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <climits>
#include <cmath>
#include <utility>

namespace pf {
namespace {

// None returns kNone with no relative flag; the other styles map one to one, and relative adds
// kRelative, e.g. Medium with relative gives kMedium | kRelative.
icu::DateFormat::EStyle icuStyle(DateFormatterStyle style, bool relative) {
    icu::DateFormat::EStyle base = icu::DateFormat::kNone;
    switch (style) {
        case DateFormatterStyle::None:
            return icu::DateFormat::kNone;
        case DateFormatterStyle::Short:
            base = icu::DateFormat::kShort;
            break;
        case DateFormatterStyle::Medium:
            base = icu::DateFormat::kMedium;
            break;
        case DateFormatterStyle::Long:
            base = icu::DateFormat::kLong;
            break;
        case DateFormatterStyle::Full:
            base = icu::DateFormat::kFull;
            break;
    }
    return relative ? static_cast<icu::DateFormat::EStyle>(base | icu::DateFormat::kRelative)
                    : base;
}

// ICU's StringPiece takes an int32_t length, so text longer than INT32_MAX bytes is cut to that
// length.
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(
        text.data(), static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
}

}  // namespace

// zone_ is fixed here even when the options carry no zone; options() reports it back, so callers
// see the zone in force.
DateFormatter::DateFormatter(DateFormatterOptions options)
    : options_(std::move(options)),
      zone_(options_.timeZone ? *options_.timeZone : TimeZone::systemTimeZone()) {}

DateFormatter::~DateFormatter() = default;

icu::DateFormat* DateFormatter::formatLocked() const {
    if (!dirty_) return format_.get();
    // Cleared before building, so a failed build leaves format_ null and later calls return null
    // at once, without retrying, until a setter marks it dirty again.
    dirty_ = false;
    format_.reset();
    icu::Locale locale = options_.localeIdentifier.empty()
                             ? icu::Locale::getDefault()
                             : icu::Locale(options_.localeIdentifier.c_str());
    if (locale.isBogus()) return nullptr;
    std::unique_ptr<icu::DateFormat> format;
    // A pattern wins over the styles; with neither, format stays null and every call yields
    // nothing.
    if (!options_.dateFormat.empty()) {
        UErrorCode status = U_ZERO_ERROR;
        format =
            std::make_unique<icu::SimpleDateFormat>(unicode(options_.dateFormat), locale, status);
        if (U_FAILURE(status)) return nullptr;
    } else if (options_.dateStyle != DateFormatterStyle::None ||
               options_.timeStyle != DateFormatterStyle::None) {
        format.reset(icu::DateFormat::createDateTimeInstance(
            icuStyle(options_.dateStyle, options_.doesRelativeDateFormatting),
            icuStyle(options_.timeStyle, false), locale));
    }
    if (!format) return nullptr;
    // Zone and leniency go onto every newly built format, whichever way it was made.
    format->setTimeZone(zone_.icuTimeZone());
    format->setLenient(options_.lenient);
    if (options_.doesRelativeDateFormatting) {
        // "Today", not "today": the platform writes relative days as standalone words.
        UErrorCode status = U_ZERO_ERROR;
        format->setContext(UDISPCTX_CAPITALIZATION_FOR_STANDALONE, status);
    }
    format_ = std::move(format);
    return format_.get();
}

std::string DateFormatter::stringFromDate(Date date) const {
    // Trace: Date(0), the reference date, is 978307200 Unix seconds, so 978307200000 milliseconds;
    // NaN or infinite seconds return empty before the lock is taken.
    double milliseconds = date.timeIntervalSince1970() * 1000.0;
    if (!std::isfinite(milliseconds)) return {};
    std::lock_guard lock(mutex_);
    icu::DateFormat* format = formatLocked();
    if (format == nullptr) return {};
    icu::UnicodeString text;
    icu::FieldPosition position;
    UErrorCode status = U_ZERO_ERROR;
    // Fails for letters that are no pattern field.
    format->format(milliseconds, text, position, status);
    if (U_FAILURE(status)) return {};
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
    // Converted before locking, so the lock is held only for ICU's work.
    icu::UnicodeString input = unicode(text);
    std::lock_guard lock(mutex_);
    icu::DateFormat* format = formatLocked();
    if (format == nullptr) return std::nullopt;
    icu::ParsePosition position(0);
    UDate milliseconds = format->parse(input, position);
    // Text left over after the date is a mismatch too.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) {
        return std::nullopt;
    }
    // ICU returns milliseconds since the Unix epoch; dividing by 1000 gives the seconds
    // fromUnixTime takes.
    return Date::fromUnixTime(milliseconds / 1000.0);
}

DateFormatterOptions DateFormatter::options() const {
    std::lock_guard lock(mutex_);
    DateFormatterOptions options = options_;
    options.timeZone = zone_;
    return options;
}

std::string DateFormatter::dateFormat() const {
    std::lock_guard lock(mutex_);
    return options_.dateFormat;
}

TimeZone DateFormatter::timeZone() const {
    std::lock_guard lock(mutex_);
    return zone_;
}

void DateFormatter::setDateFormat(std::string dateFormat) {
    std::lock_guard lock(mutex_);
    options_.dateFormat = std::move(dateFormat);
    dirty_ = true;
}

void DateFormatter::setLocaleIdentifier(std::string localeIdentifier) {
    std::lock_guard lock(mutex_);
    options_.localeIdentifier = std::move(localeIdentifier);
    dirty_ = true;
}

void DateFormatter::setTimeZone(TimeZone timeZone) {
    std::lock_guard lock(mutex_);
    zone_ = std::move(timeZone);
    // options_.timeZone is kept in step with zone_, so options() and a rebuild agree.
    options_.timeZone = zone_;
    dirty_ = true;
}

void DateFormatter::setDateStyle(DateFormatterStyle style) {
    std::lock_guard lock(mutex_);
    options_.dateStyle = style;
    // Clearing the pattern lets the style take effect, since formatLocked prefers any non-empty
    // pattern.
    options_.dateFormat.clear();
    dirty_ = true;
}

void DateFormatter::setTimeStyle(DateFormatterStyle style) {
    std::lock_guard lock(mutex_);
    options_.timeStyle = style;
    options_.dateFormat.clear();
    dirty_ = true;
}

void DateFormatter::setDoesRelativeDateFormatting(bool relative) {
    std::lock_guard lock(mutex_);
    options_.doesRelativeDateFormatting = relative;
    dirty_ = true;
}

void DateFormatter::setLenient(bool lenient) {
    std::lock_guard lock(mutex_);
    options_.lenient = lenient;
    dirty_ = true;
}

}  // namespace pf
