#include "analytics/support/TallyUtilChecksum.h"

#include <array>
#include <mutex>

namespace tally {

namespace {

std::once_flag gChecksumTableOnce;
// gChecksumTables[0] is the CRC-32 table; table k gives the register change of a byte followed
// by k zero bytes, so eight bytes are folded per step (one lookup per byte). Written once under
// gChecksumTableOnce.
std::array<std::array<std::uint32_t, 256>, 8> gChecksumTables;

}  // namespace

void generateChecksumTable() {
    std::call_once(gChecksumTableOnce, [] {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            gChecksumTables[0][n] = c;
        }
        for (std::size_t k = 1; k < gChecksumTables.size(); ++k) {
            for (std::uint32_t n = 0; n < 256; ++n) {
                const std::uint32_t previous = gChecksumTables[k - 1][n];
                gChecksumTables[k][n] = gChecksumTables[0][previous & 0xFF] ^ (previous >> 8);
            }
        }
    });
}

std::uint32_t dataChecksum(const std::uint8_t* bytes, std::size_t count) {
    generateChecksumTable();
    if (count == 0) return 0;
    const auto& t = gChecksumTables;
    std::uint32_t crc = 0xFFFFFFFFu;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // The same register as eight single steps, the bytes taken little-end first.
        const std::uint32_t low =
            crc ^ (std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 |
                   std::uint32_t{bytes[i + 2]} << 16 | std::uint32_t{bytes[i + 3]} << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][bytes[i + 4]] ^ t[2][bytes[i + 5]] ^ t[1][bytes[i + 6]] ^
              t[0][bytes[i + 7]];
    }
    for (; i < count; ++i) crc = t[0][(bytes[i] ^ crc) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace tally
