/*
 * Encodes protocol fields big-endian into a caller's byte buffer and reads 16- and 32-bit fields
 * back out. Fixed-width appenders all go through appendBigEndian. Length-prefixed appenders write
 * a 1-, 2- or 4-byte count and then the payload. appendString sends long or invalid text through
 * limitStringLength, which repairs it with TallyUtil and cuts it to kMaxStringUnits UTF-16 units.
 * Date helpers convert seconds to milliseconds in truncatedMilliseconds. The readers check bounds
 * with fieldFits before touching any byte, and throw through throwMalformed when the check fails.
 */
#include "analytics/support/TallyProtocolData.h"

#include <bit>
#include <cmath>
#include <limits>

#include "analytics/support/TallyException.h"
#include "analytics/support/TallyUtil.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace {

template <typename T>
void appendBigEndian(T value, pf::Data& data) {
    using U = std::make_unsigned_t<T>;
    // The value is shifted as its unsigned type so that negative values shift with defined
    // results. The cast keeps the two's-complement bits, so -2 as int64 becomes seven FF bytes
    // followed by FE.
    const U bits = static_cast<U>(value);
    // Shifts run from the top byte down, for example 24, 16, 8 and 0 for four bytes, so 0x1E as a
    // ushort gives 00 1E.
    for (int shift = static_cast<int>(sizeof(U) * 8) - 8; shift >= 0; shift -= 8) {
        data.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
}

std::int64_t truncatedMilliseconds(double seconds) {
    // Dates are doubles of seconds since 1970, so a whole number of milliseconds between two of
    // them can come out a hair below itself (10.001 s as 10.000999...); snap to microseconds
    // before cutting, so 10 001 ms stay 10 001.
    const double micros = std::nearbyint(seconds * 1e6);
    // trunc cuts toward zero, so -1900 microseconds give -1 ms rather than -2, and 1,500,000
    // microseconds give 1500 ms.
    const double millis = std::trunc(micros / 1000.0);
    // NaN survives trunc and would make the cast undefined, so it maps to 0.
    if (std::isnan(millis)) return 0;
    // The cast is undefined outside the range; saturate instead.
    if (millis >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (millis <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(millis);
}

[[noreturn]] void throwMalformed(const char* operation, const pf::Data* data, std::int32_t index) {
    // Absent data is reported as length 0.
    const unsigned long length = data ? static_cast<unsigned long>(data->size()) : 0;
    throw TallyException(TallyProtocolData::kMalformedDataException,
                         pf::format("%s: data len=%lu, ix=%d", operation, length, index));
}

bool fieldFits(const pf::Data* data, std::int32_t index, std::size_t width) {
    if (index < 0) return false;
    const std::size_t length = data ? data->size() : 0;
    // Testing index <= length first keeps length - index from wrapping. Comparing width with the
    // remainder avoids overflowing index + width. For example, length 4, index 1 and width 4 fail
    // because 4 > 3.
    return static_cast<std::size_t>(index) <= length && width <= length - index;
}

}  // namespace

void TallyProtocolData::appendBoolean(bool flag, pf::Data& data) { data.push_back(flag ? 1 : 0); }

void TallyProtocolData::appendByte(std::int32_t value, pf::Data& data) {
    data.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void TallyProtocolData::appendUshort(std::uint16_t value, pf::Data& data) {
    appendBigEndian(value, data);
}

void TallyProtocolData::appendInt(std::int32_t value, pf::Data& data) {
    appendBigEndian(value, data);
}

void TallyProtocolData::appendLong(std::int64_t value, pf::Data& data) {
    appendBigEndian(value, data);
}

void TallyProtocolData::appendFloat(float value, pf::Data& data) {
    // bit_cast keeps the IEEE bits, so 1.5f is written as 3F C0 00 00.
    appendBigEndian(std::bit_cast<std::uint32_t>(value), data);
}

void TallyProtocolData::appendDouble(double value, pf::Data& data) {
    appendBigEndian(std::bit_cast<std::uint64_t>(value), data);
}

void TallyProtocolData::appendTimestamp(std::optional<pf::Date> date, pf::Data& data) {
    // An absent date writes eight zero bytes, the same as a date exactly at 1970.
    appendLong(date ? millisecondsSince1970(*date) : 0, data);
}

void TallyProtocolData::appendString(std::optional<std::string_view> string, pf::Data& data) {
    if (!string) {
        appendUshort(0, data);
        return;
    }
    // Short strings are within the limit whatever they hold (units <= bytes); only longer
    // ones, or ones that need repair, need the cut.
    std::string limited;
    std::string_view bytes = *string;
    if (bytes.size() >= 256 || !TallyUtil::isValidString(bytes)) {
        limited = limitStringLength(bytes);
        bytes = limited;
    }
    // The count fits in 16 bits. Uncut text is under 256 bytes, and cut or long-but-short-in-units
    // text holds at most 255 UTF-16 units of at most three bytes each.
    appendUshort(static_cast<std::uint16_t>(bytes.size()), data);
    data.insert(data.end(), bytes.begin(), bytes.end());
}

void TallyProtocolData::appendTinyData(const pf::Data& bytes, pf::Data& data) {
    // The prefix is the length modulo 256, and exactly that many bytes follow. For example, 300
    // bytes write 44 and then their first 44 bytes.
    const std::size_t count = bytes.size() % 256;
    data.push_back(static_cast<std::uint8_t>(count));
    data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

void TallyProtocolData::appendShortData(const pf::Data& bytes, pf::Data& data) {
    const std::size_t count = std::min<std::size_t>(bytes.size(), 65535);
    appendUshort(static_cast<std::uint16_t>(count), data);
    data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

void TallyProtocolData::appendLargeData(const pf::Data& bytes, pf::Data& data) {
    // The cast to int32 keeps all 32 bits, which appendInt then writes unchanged.
    appendInt(static_cast<std::int32_t>(TallyUtil::uint32FromNSUInteger(bytes.size())), data);
    data.insert(data.end(), bytes.begin(), bytes.end());
}

std::string TallyProtocolData::limitStringLength(std::string_view string) {
    std::string clean;
    if (!TallyUtil::isValidString(string)) {
        clean = TallyUtil::validString(string);
        string = clean;
    }
    // Fewer than 256 bytes means fewer than 256 units, so the unit count is skipped. Only text of
    // 256 units or more goes on to the cut.
    if (string.size() < 256 || pf::text::utf16Length(string) < 256) return std::string(string);
    std::size_t units = 0;
    std::size_t end = 0;
    while (end < string.size()) {
        const std::size_t length =
            std::max<std::size_t>(1, pf::text::utf8SequenceLength(string.substr(end)));
        const std::size_t width = length == 4 ? 2 : 1;  // 4-byte sequences are surrogate pairs
        // The loop stops before the character that would pass 255 units, so 254 ASCII bytes
        // followed by a four-byte character keep only the 254.
        if (units + width > kMaxStringUnits) break;
        units += width;
        end += length;
    }
    return std::string(string.substr(0, end));
}

std::int64_t TallyProtocolData::timeIntervalFrom(std::optional<pf::Date> from,
                                                 std::optional<pf::Date> to) {
    // Either date being absent gives 0, the same result as two equal dates.
    if (!from || !to) return 0;
    return truncatedMilliseconds(to->timeIntervalSince1970() - from->timeIntervalSince1970());
}

std::int64_t TallyProtocolData::millisecondsSince1970(pf::Date date) {
    return truncatedMilliseconds(date.timeIntervalSince1970());
}

std::int16_t TallyProtocolData::getInt16FromData(const pf::Data* data, std::int32_t index) {
    if (!fieldFits(data, index, 2)) {
        throwMalformed("+[TallyProtocolData getInt16FromData:atIndex:]", data, index);
    }
    const auto* p = data->data() + index;
    // The bytes are joined as uint16 and then cast to int16, so FF FE reads as -2.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((p[0] << 8) | p[1]));
}

std::int32_t TallyProtocolData::getInt32FromData(const pf::Data* data, std::int32_t index) {
    if (!fieldFits(data, index, 4)) {
        throwMalformed("+[TallyProtocolData getInt32FromData:atIndex:]", data, index);
    }
    const auto* p = data->data() + index;
    // Each byte is widened to uint32 before shifting, so a top byte of 0x80 or more never shifts
    // into an int's sign bit.
    return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                     (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
}
