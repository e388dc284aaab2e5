/*
 * Draws random strings by turning the alphabet into UTF-16 units and picking one unit per
 * character with a 32-bit value from the cryptographic source.
 */
#include "sdk/model/StringRandom.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "platform/Crypto.h"
#include "platform/Text.h"

std::string randomStringWithLength(std::size_t length, std::string_view alphabet) {
    assert(!alphabet.empty() && "randomStringWithLength needs an alphabet");
    std::u16string units = pf::text::toUtf16(alphabet);
    if (units.empty() || length == 0) return {};
    // Four random bytes are fetched per character in one request, and character i reads bytes 4i
    // to 4i+3.
    auto random = pf::crypto::randomBytes(length * sizeof(std::uint32_t));
    // Without a random source there is nothing safe to hand out.
    if (!random) return {};
    std::u16string result;
    result.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t r;
        std::memcpy(&r, random->data() + i * sizeof(r), sizeof(r));
        // The unit is picked by r modulo the alphabet's unit count; for the 10 digits, r = 1234
        // picks index 4.
        result.push_back(units[r % units.size()]);
    }
    return pf::text::fromUtf16(result);
}

std::string randomAlphanumericStringWithLength(std::size_t length) {
    return randomStringWithLength(length,
                                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXZY0123456789");
}

std::string randomNumericStringWithLength(std::size_t length) {
    return randomStringWithLength(length, "0123456789");
}
