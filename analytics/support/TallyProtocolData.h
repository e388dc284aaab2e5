#pragma once

// The analytics SDK's big-endian field encoding: appends fixed-width and
// length-prefixed fields to a caller's buffer and reads 16- and 32-bit fields
// back out of a reply. Class operations only and no state; any thread.
//
// Example:
//   pf::Data out;
//   TallyProtocolData::appendUshort(30, out);
//   TallyProtocolData::appendString("apiKey", out);  // 00 06 'a' 'p' ...

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Date.h"
#include "platform/Value.h"

class TallyProtocolData {
public:
    TallyProtocolData() = delete;

    // Name of the exception the readers raise for a field outside the data.
    static constexpr const char* kMalformedDataException = "Malformed data";
    // Longest string written, in UTF-16 units.
    static constexpr std::size_t kMaxStringUnits = 255;

    static void appendBoolean(bool flag, pf::Data& data);
    // Appends the low 8 bits of the value.
    static void appendByte(std::int32_t value, pf::Data& data);
    static void appendUshort(std::uint16_t value, pf::Data& data);
    static void appendInt(std::int32_t value, pf::Data& data);
    static void appendLong(std::int64_t value, pf::Data& data);
    static void appendFloat(float value, pf::Data& data);
    static void appendDouble(double value, pf::Data& data);
    // Appends the date as milliseconds since 1970 (8 bytes); no date gives 0.
    static void appendTimestamp(std::optional<pf::Date> date, pf::Data& data);
    // Appends the UTF-8 byte count (2 bytes) and the bytes of the string cut by
    // limitStringLength; no string gives 00 00.
    static void appendString(std::optional<std::string_view> string, pf::Data& data);
    // Appends the length modulo 256 (1 byte) and that many leading bytes.
    static void appendTinyData(const pf::Data& bytes, pf::Data& data);
    // Appends the length (2 bytes) and the bytes; at most 65,535 bytes are written, so the
    // prefix always matches what follows.
    static void appendShortData(const pf::Data& bytes, pf::Data& data);
    // Appends the length (4 bytes, clamped to 4,294,967,295) and the bytes.
    static void appendLargeData(const pf::Data& bytes, pf::Data& data);

    // Returns the string when it is shorter than 256 UTF-16 units, else its first 255 units;
    // a surrogate pair that would straddle unit 255 is dropped whole. Bytes that are no UTF-8,
    // and zero characters, come back as U+FFFD (TallyUtil::validString).
    static std::string limitStringLength(std::string_view string);
    // Milliseconds from one date to the other, truncated toward zero; 0 when either is absent.
    static std::int64_t timeIntervalFrom(std::optional<pf::Date> from, std::optional<pf::Date> to);
    // Milliseconds since 1970 of the date, truncated toward zero (saturating; NaN gives 0).
    static std::int64_t millisecondsSince1970(pf::Date date);

    // The big-endian field at index. Throws TallyException kMalformedDataException when the
    // field does not lie wholly inside the data (absent data has length 0).
    static std::int16_t getInt16FromData(const pf::Data* data, std::int32_t index);
    static std::int32_t getInt32FromData(const pf::Data* data, std::int32_t index);
};
