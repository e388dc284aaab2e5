#pragma once

// The cipher of the stored portal tokens: AES-128-CBC without the cipher's own padding over
// the token followed by 1 to 16 spaces, keyed by the token key's bytes and the device id
// (the initialisation vector), written as lower-case hex. Class operations only; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

class KXPortalTokenEncryption {
public:
    KXPortalTokenEncryption() = delete;

    // Returns the hex cipher text of the token (a missing token counts as empty); "" when
    // the cipher fails, which includes a key of more than 16 bytes.
    static std::string encryptToken(const std::optional<std::string>& token,
                                    std::string_view secretKey, std::string_view deviceId);
    // Returns the token with white space and line breaks stripped at both ends; nothing when
    // the cipher fails (a length that is no whole number of blocks) or the text is no UTF-8.
    static std::optional<std::string> decryptToken(std::string_view hexText,
                                                   std::string_view secretKey,
                                                   std::string_view deviceId);
    // Returns the 16 bytes of the vector: the device id's last 16 bytes when it is longer
    // (all zero when that slice is no UTF-8), else its bytes followed by zero bytes.
    static std::string getIvStringFromDeviceId(std::string_view deviceId);
    // Returns the bytes as lower-case hex, two digits a byte.
    static std::string hexStringWithNSData(const pf::Data& data);
    // Reads each pair of characters as one base-16 number as strtoul reads it (what does not
    // read gives 0); an odd last character is read alone.
    static pf::Data dataFromHexString(std::string_view hexText);
};
