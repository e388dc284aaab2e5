#pragma once

// The CRC-32 (IEEE 802.3) that seals every report, eight bytes folded per step. Any thread;
// the tables are filled once per process.

#include <cstddef>
#include <cstdint>

#include "platform/Value.h"

namespace tally {

// Fills the CRC-32 table once per process; later calls do nothing.
void generateChecksumTable();
// CRC-32 (IEEE 802.3) of the bytes; 0 for none.
std::uint32_t dataChecksum(const std::uint8_t* bytes, std::size_t count);
inline std::uint32_t dataChecksum(const pf::Data& data) {
    return dataChecksum(data.data(), data.size());
}

}  // namespace tally
