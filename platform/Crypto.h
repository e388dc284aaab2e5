#pragma once

// Digests (MD5, SHA-1, SHA-256), HMAC-SHA1, AES-CBC and random bytes on OpenSSL 3's EVP
// interfaces, plus hex helpers. Stateless functions, safe on any thread; failures are empty
// results, never exceptions.
//
// Example:
//   std::string id = pf::crypto::hexString(pf::crypto::md5("bridge-id"));
//   auto sealed = pf::crypto::aesCbcEncrypt(key, iv, plain, pf::crypto::Padding::PKCS7);

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace pf::crypto {

using Bytes = std::span<const std::uint8_t>;

// Frees an OpenSSL cipher context; the one owner type for EVP_CIPHER_CTX in the code base.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const;
};
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Returns the bytes of a string as a byte span (no copy; valid while `text` lives).
inline Bytes bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

enum class DigestAlgorithm { MD5, SHA1, SHA256 };

// One-shot digests.
pf::Data md5(Bytes data);
pf::Data md5(std::string_view text);
pf::Data sha1(Bytes data);
pf::Data sha1(std::string_view text);
pf::Data sha256(Bytes data);
pf::Data sha256(std::string_view text);

// Returns the HMAC-SHA1 of `message` under `key` (20 bytes).
pf::Data hmacSha1(Bytes key, Bytes message);
pf::Data hmacSha1(std::string_view key, std::string_view message);

// A digest fed in pieces (a file read in blocks). Owned by one thread at a time.
class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(Bytes data);
    void update(std::string_view text) { update(bytesOf(text)); }
    // Returns the digest of everything added; the object is spent afterwards (further calls
    // return an empty digest).
    [[nodiscard]] pf::Data finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

enum class Padding {
    None,   // the input must be a whole number of 16-byte blocks
    PKCS7,  // PKCS#7 padding added on encryption, checked and removed on decryption
};

// Encrypts with AES in CBC mode; the key size (16, 24 or 32 bytes) picks AES-128/192/256 and
// the IV must be 16 bytes. Returns nothing for a bad key or IV size, or for unpadded input that
// is not a whole number of blocks.
[[nodiscard]] std::optional<pf::Data> aesCbcEncrypt(Bytes key, Bytes iv, Bytes plaintext,
                                                    Padding padding);
// Decrypts as above. Returns nothing also when the PKCS#7 padding does not check out.
[[nodiscard]] std::optional<pf::Data> aesCbcDecrypt(Bytes key, Bytes iv, Bytes ciphertext,
                                                    Padding padding);

// Returns `count` bytes from the system's cryptographic random source (OpenSSL's generator,
// falling back to getrandom), or nothing when neither can deliver.
[[nodiscard]] std::optional<pf::Data> randomBytes(std::size_t count);

// Returns the bytes as lower-case hex, two digits a byte.
std::string hexString(Bytes data);
// Reads hex digits (either case, even count, nothing else); nothing on any other input.
[[nodiscard]] std::optional<pf::Data> dataFromHexString(std::string_view hex);

}  // namespace pf::crypto
