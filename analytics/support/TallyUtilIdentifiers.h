#pragma once

// Identifiers and hashes: generated UUIDs, the vendor identifier, the hardware address of one
// interface (while the settings allow it), digests, the fixed salt, the stable hash that names
// the SDK's files and the checks on names that become file names. Any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace tally {

std::string generateCFUUID();
std::string generateCFUUIDBasedUID();
std::optional<std::string> getIdentifierForVendor();
// The hardware address of the interface (see setHardwareAddressInterfaceName) while the
// settings allow it, as "AA:BB:..."; nothing otherwise.
std::optional<std::string> MACString();
std::optional<pf::Data> getMACUID();
// Name of the interface whose hardware address MACString reads ("en0" by default).
void setHardwareAddressInterfaceName(std::string name);
// This platform has no advertising identifier service: nothing, and tracking allowed.
std::optional<std::string> getTallyId();
bool isAdTrackingEnabled();
void cleanupStoredIdentifierForVendor();

pf::Data hashData(const pf::Data& data);
std::string hashDataToHexString(const std::uint8_t* bytes, std::size_t count);
std::string md5String(std::string_view string);
pf::Data getFixedSalt();
// FNV-1a 32 of the key's UTF-8 bytes: the stable hash that names the SDK's files.
std::int32_t stableHash(std::string_view key);
// False when the text holds "/", "\" or "..": such a name or key never becomes part of a file
// name, so it cannot reach another folder.
bool isSafePathComponent(std::string_view text);
// The key as log lines show it: its first four characters and its length.
std::string maskedKey(std::string_view key);

}  // namespace tally
