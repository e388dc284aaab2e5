/*
 * Implements the portal digest callback that digestFunctionPointer hands out. The response is
 * built from three MD5 hex strings. It is copied into the caller's buffer NUL-terminated, and cut
 * short if the buffer is small.
 */
#include "widget/HTTPDigestMD5.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Crypto.h"
#include "widget/VNTWidgetSettings.h"

namespace {

std::string md5Hex(const std::string& text) {
    return pf::crypto::hexString(pf::crypto::md5(std::string_view(text)));
}

// A null C string counts as empty, so a missing realm or nonce still yields a digest.
std::string orEmpty(const char* text) { return text ? std::string(text) : std::string(); }

void httpDigestMD5(const char* username, const char* password, const char* realm,
                   const char* method, const char* path, const char* nonce, char* output,
                   std::size_t outputSize) {
    // With no buffer nothing can be written. Otherwise the buffer is emptied first, so each early
    // return below leaves an empty answer.
    if (!output || outputSize == 0) return;
    output[0] = '\0';
    // The SDK passes no password: the secret is the widget's setting.
    std::optional<std::string> secret =
        password ? std::optional<std::string>(password) : VNTWidgetSettings::portalClientSecret();
    if (!secret) return;
    const std::string ha1 = md5Hex(orEmpty(username) + ":" + orEmpty(realm) + ":" + *secret);
    const std::string ha2 = md5Hex(orEmpty(method) + ":" + orEmpty(path));
    const std::string response = md5Hex(ha1 + ":" + orEmpty(nonce) + ":" + ha2);
    // Leaves room for the terminator: a 33-byte buffer gets all 32 hex digits, a 9-byte one only
    // the first 8.
    const std::size_t length = std::min(response.size(), outputSize - 1);
    std::memcpy(output, response.data(), length);
    output[length] = '\0';
}

}  // namespace

KXPortalDigestFunction HTTPDigestMD5::digestFunctionPointer() { return &httpDigestMD5; }
