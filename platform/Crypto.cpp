/*
 * Implements the pf::crypto helpers on OpenSSL's EVP interfaces. One-shot digests and the
 * streaming Digest class both map a DigestAlgorithm to an EVP_MD through digestType. Encryption
 * and decryption share aesCbc, which picks the cipher from the key size and returns nothing on any
 * refused input or failed step. Each OpenSSL object is held by a unique_ptr whose deleter calls
 * the matching free function, so every early return releases it. randomBytes tries OpenSSL's
 * generator first and getrandom second, and the hex functions are table and range lookups.
 */
#include "platform/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>

namespace pf::crypto {

// Defined out of line because Crypto.h includes only openssl/types.h, which does not declare
// EVP_CIPHER_CTX_free.
void CipherContextDeleter::operator()(EVP_CIPHER_CTX* context) const {
    EVP_CIPHER_CTX_free(context);
}

namespace {

// Owner types for digest and MAC objects; each frees through its own OpenSSL function, so each
// needs its own deleter.
struct EvpMdCtxDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;

struct EvpMacDeleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
using EvpMacPtr = std::unique_ptr<EVP_MAC, EvpMacDeleter>;

struct EvpMacCtxDeleter {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
using EvpMacCtxPtr = std::unique_ptr<EVP_MAC_CTX, EvpMacCtxDeleter>;

constexpr std::size_t kAesBlockSize = 16;

// Maps the enum to OpenSSL's digest; a value outside the three cases yields null.
const EVP_MD* digestType(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::MD5:
            return EVP_md5();
        case DigestAlgorithm::SHA1:
            return EVP_sha1();
        case DigestAlgorithm::SHA256:
            return EVP_sha256();
    }
    return nullptr;
}

// Sizes the buffer for the largest digest OpenSSL produces, then trims it to the reported length:
// 16 bytes for MD5, 20 for SHA-1, 32 for SHA-256. Any failure returns an empty Data, and since no
// real digest is empty, an empty result means failure.
pf::Data digest(DigestAlgorithm algorithm, Bytes data) {
    pf::Data out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, digestType(algorithm), nullptr) !=
        1) {
        return {};
    }
    out.resize(length);
    return out;
}

// The key length in bytes selects the AES variant; any other length, such as 20, gives null, and
// aesCbc refuses it.
const EVP_CIPHER* aesCbcCipher(std::size_t keySize) {
    switch (keySize) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            return nullptr;
    }
}

// Shared body of encryption and decryption, with encrypt choosing the direction. The size checks
// run before any OpenSSL call, so a bad key or IV never reaches OpenSSL.
std::optional<pf::Data> aesCbc(bool encrypt, Bytes key, Bytes iv, Bytes input, Padding padding) {
    const EVP_CIPHER* cipher = aesCbcCipher(key.size());
    if (cipher == nullptr || iv.size() != kAesBlockSize) return std::nullopt;
    // The input length is passed to OpenSSL as an int and the output holds one block more, so the
    // input is capped to keep both within INT_MAX.
    if (input.size() > static_cast<std::size_t>(INT_MAX) - kAesBlockSize) return std::nullopt;
    // Unpadded input must be whole blocks; so must anything to decrypt.
    if ((padding == Padding::None || !encrypt) && input.size() % kAesBlockSize != 0) {
        return std::nullopt;
    }
    CipherContextPtr context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex2(context.get(), cipher, key.data(), iv.data(),
                                       encrypt ? 1 : 0, nullptr) != 1) {
        return std::nullopt;
    }
    // Set after the context is initialised; with padding off, EVP_CipherFinal_ex neither adds nor
    // strips bytes.
    EVP_CIPHER_CTX_set_padding(context.get(), padding == Padding::PKCS7 ? 1 : 0);
    // One extra block leaves room for PKCS#7 output: encrypting 17 bytes writes 16 in update and
    // 16 in final, 32 in all.
    pf::Data out(input.size() + kAesBlockSize);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1) {
        return std::nullopt;
    }
    int last = 0;
    // On encryption with PKCS#7 this writes the padding block; on decryption it checks and strips
    // the padding and fails when the padding is bad.
    if (EVP_CipherFinal_ex(context.get(), out.data() + written, &last) != 1) return std::nullopt;
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
    return out;
}

}  // namespace

pf::Data md5(Bytes data) { return digest(DigestAlgorithm::MD5, data); }
pf::Data md5(std::string_view text) { return md5(bytesOf(text)); }
pf::Data sha1(Bytes data) { return digest(DigestAlgorithm::SHA1, data); }
pf::Data sha1(std::string_view text) { return sha1(bytesOf(text)); }
pf::Data sha256(Bytes data) { return digest(DigestAlgorithm::SHA256, data); }
pf::Data sha256(std::string_view text) { return sha256(bytesOf(text)); }

// Fetches HMAC, names SHA1 as its digest through a parameter list, and reads the tag into a buffer
// trimmed to the reported length. Every failed step returns an empty Data.
pf::Data hmacSha1(Bytes key, Bytes message) {
    EvpMacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) return {};
    EvpMacCtxPtr context(EVP_MAC_CTX_new(mac.get()));
    if (!context) return {};
    // A writable array because OSSL_PARAM_construct_utf8_string takes a non-const char*; the
    // length 0 lets OpenSSL measure the string itself.
    char digestName[] = "SHA1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t kEmpty = 0;
    const std::uint8_t* keyData = key.empty() ? &kEmpty : key.data();
    if (EVP_MAC_init(context.get(), keyData, key.size(), params) != 1 ||
        EVP_MAC_update(context.get(), message.data(), message.size()) != 1) {
        return {};
    }
    pf::Data out(EVP_MAX_MD_SIZE);
    std::size_t length = 0;
    if (EVP_MAC_final(context.get(), out.data(), &length, out.size()) != 1) return {};
    out.resize(length);
    return out;
}

pf::Data hmacSha1(std::string_view key, std::string_view message) {
    return hmacSha1(bytesOf(key), bytesOf(message));
}

// ok turns false after any failed OpenSSL step or after finish; from then on update does nothing
// and finish returns empty.
struct Digest::Context {
    EvpMdCtxPtr context;
    bool ok = false;
};

// A failed EVP_MD_CTX_new or init leaves ok false instead of throwing.
Digest::Digest(DigestAlgorithm algorithm) : context_(std::make_unique<Context>()) {
    context_->context.reset(EVP_MD_CTX_new());
    context_->ok = context_->context &&
                   EVP_DigestInit_ex(context_->context.get(), digestType(algorithm), nullptr) == 1;
}

Digest::~Digest() = default;

void Digest::update(Bytes data) {
    if (!context_->ok) return;
    context_->ok = EVP_DigestUpdate(context_->context.get(), data.data(), data.size()) == 1;
}

pf::Data Digest::finish() {
    if (!context_->ok) return {};
    // Cleared before finalising, so a second finish returns empty even when this one succeeds.
    context_->ok = false;
    pf::Data out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->context.get(), out.data(), &length) != 1) return {};
    out.resize(length);
    return out;
}

std::optional<pf::Data> aesCbcEncrypt(Bytes key, Bytes iv, Bytes plaintext, Padding padding) {
    return aesCbc(true, key, iv, plaintext, padding);
}

std::optional<pf::Data> aesCbcDecrypt(Bytes key, Bytes iv, Bytes ciphertext, Padding padding) {
    return aesCbc(false, key, iv, ciphertext, padding);
}

// A zero count returns an empty buffer without asking either source.
std::optional<pf::Data> randomBytes(std::size_t count) {
    pf::Data out(count);
    if (count == 0) return out;
    // RAND_bytes takes an int count, so requests above INT_MAX go straight to getrandom.
    if (count <= static_cast<std::size_t>(INT_MAX) &&
        RAND_bytes(out.data(), static_cast<int>(count)) == 1) {
        return out;
    }
    // OpenSSL's generator could not seed; ask the kernel directly.
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked; the loop keeps filling from where it stopped
    // and retries on EINTR.
    while (filled < count) {
        ssize_t n = getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

// Each byte becomes two digits, high nibble first: 0x7f gives "7f".
std::string hexString(Bytes data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t byte : data) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

std::optional<pf::Data> dataFromHexString(std::string_view hex) {
    // An odd number of digits cannot make whole bytes, so it is refused at once.
    if (hex.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    pf::Data out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = nibble(hex[i]);
        int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // High nibble shifted over the low one: "Ab" gives 10 << 4 | 11 = 0xab.
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

}  // namespace pf::crypto
