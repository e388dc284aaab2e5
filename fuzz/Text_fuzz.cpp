// Feeds arbitrary bytes to the text helpers, the strict date reader and a regular expression,
// as names, bridge dates and reply texts from outside reach them. The first byte is the byte
// budget of the cuts; the cuts must be heads and tails of the input within the budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/DateFormatter.h"
#include "platform/Format.h"
#include "platform/RegularExpression.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t maxBytes = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string head = pf::text::prefixFittingBytes(text, maxBytes);
    std::string tail = pf::text::suffixFittingBytes(text, maxBytes);
    if (head.size() > maxBytes || text.substr(0, head.size()) != head) std::abort();
    if (tail.size() > maxBytes || text.substr(text.size() - tail.size()) != tail) std::abort();
    if (text.size() <= maxBytes && (head != text || tail != text)) std::abort();

    std::size_t units = pf::text::utf16Length(text);
    if (units > 0) {
        auto range = pf::text::rangeOfComposedCharacterSequenceAtIndex(text, units / 2);
        if (!range || range->location > units / 2 || range->end() <= units / 2) std::abort();
    }
    (void)pf::text::substringWithRange(text, {units / 3, units / 3});
    (void)pf::text::compareCaseInsensitive(text, head);
    (void)pf::text::uppercase(text);

    static pf::DateFormatter formatter({.dateFormat = "yyyy-MM-dd'T'HH:mm:ss",
                                        .localeIdentifier = "nl_NL",
                                        .timeZone = pf::TimeZone::utc()});
    if (auto date = formatter.dateFromString(text)) (void)formatter.stringFromDate(*date);
    (void)pf::TimeZone::withName(text);

    static auto plusSigns =
        pf::RegularExpression::create(R"((\,|\{)\s*"[^"]*"\s*:\s*\+[0-9]*\s*(\,|\}))");
    for (const auto& match : plusSigns->matches(text)) {
        if (!match.group(0) || match.range().end() > units) std::abort();
    }
    (void)pf::format("%@ %s %.3s", text, text, text);
    return 0;
}
