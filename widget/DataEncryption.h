#pragma once

// Encryption of the portal tokens in the shared settings, in the companion app's stored form:
// AES-256 in CBC mode with a zero IV and PKCS#7 padding, keyed by the device's vendor
// identifier without its dashes. Pure functions; any thread.
//
// Example:
//   std::optional<pf::Data> sealed = encrypt(pf::Data(token.begin(), token.end()));
//   std::optional<std::string> token = decrypt(*sealed);

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

// Returns the data encrypted under defaultEncryptionKey(); none when the cipher fails.
std::optional<pf::Data> encrypt(const pf::Data& data);
// Returns the UTF-8 text of the data decrypted under defaultEncryptionKey(); none when the
// data does not decrypt (wrong key, corrupt) or the bytes are not valid UTF-8.
std::optional<std::string> decrypt(const pf::Data& data);

// Returns the vendor identifier without its four dashes (32 hexadecimal characters), made
// anew on each call; none when the device has no vendor identifier.
std::optional<std::string> defaultEncryptionKey();

// The key text goes NUL-terminated into a zero-filled 33-byte buffer, of which the first 32
// bytes are the AES-256 key: a shorter key is zero-padded; a missing key, or one longer than
// 32 bytes, leaves the key all zero bytes. Each returns none on any failure of the cipher.
std::optional<pf::Data> AES256EncryptWithKey(const pf::Data& data,
                                             const std::optional<std::string>& key);
std::optional<pf::Data> AES256DecryptWithKey(const pf::Data& data,
                                             const std::optional<std::string>& key);
