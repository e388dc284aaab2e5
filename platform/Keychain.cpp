/*
 * Persists generic-password items in a single encrypted file under the keychain directory. Every
 * public operation takes the in-process mutex, then a file lock on keychain.lock, exclusive for
 * changes and shared for lookups. It then reads and decrypts the whole store through readLocked,
 * and mutations rewrite it whole through writeLocked. The store is a property-list array of item
 * dictionaries, sealed with AES-256-GCM under a random 32-byte key kept in keychain.key beside it.
 * Both files are replaced atomically with mode 0600. A store that cannot be read or decrypted is
 * treated as empty, and the next write overwrites it.
 */
#include "platform/Keychain.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/Crypto.h"
#include "platform/FileLock.h"
#include "platform/FileManager.h"
#include "platform/PropertyList.h"

namespace pf {

namespace {

constexpr std::string_view kMagic = "PFKC1";  // also the cipher's associated data
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// 16 << 20 is 16,777,216 bytes. readFile is given this as the largest store it will load.
constexpr std::uint64_t kMaxStoreBytes = 16 << 20;

std::mutex defaultMutex;
// Created lazily by defaultKeychain and dropped by resetForTesting.
std::shared_ptr<Keychain> defaultInstance;  // guarded by defaultMutex

using CipherContext = crypto::CipherContextPtr;

// Output layout is magic, 12-byte random nonce, ciphertext (same length as the plaintext under
// GCM), then the 16-byte tag. A 10-byte plaintext gives 5 + 12 + 10 + 16 = 43 bytes. Any OpenSSL
// failure returns nullopt, never a partial result.
std::optional<Data> seal(const Data& key, const Data& plain) {
    Data out(kMagic.begin(), kMagic.end());
    out.resize(kMagic.size() + kNonceBytes);
    // A fresh random nonce is drawn on every seal, so repeated writes under the same key never
    // reuse one.
    if (RAND_bytes(out.data() + kMagic.size(), kNonceBytes) != 1) return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The update with a null output buffer feeds the magic as associated data. It is authenticated
    // but not encrypted, so changing the header makes open fail.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                           out.data() + kMagic.size()) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length,
                          reinterpret_cast<const unsigned char*>(kMagic.data()),
                          static_cast<int>(kMagic.size())) != 1) {
        return std::nullopt;
    }
    std::size_t start = out.size();
    // Room for the ciphertext plus the tag. The buffer is trimmed to its exact size once the real
    // lengths are known.
    out.resize(start + plain.size() + kTagBytes);
    if (EVP_EncryptUpdate(context.get(), out.data() + start, &length, plain.data(),
                          static_cast<int>(plain.size())) != 1) {
        return std::nullopt;
    }
    int finalLength = 0;
    if (EVP_EncryptFinal_ex(context.get(), out.data() + start + length, &finalLength) != 1) {
        return std::nullopt;
    }
    // The tag follows the bytes actually produced by the update and final steps.
    std::size_t tagAt = start + static_cast<std::size_t>(length + finalLength);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + tagAt) !=
        1) {
        return std::nullopt;
    }
    out.resize(tagAt + kTagBytes);
    return out;
}

// Reverses seal. Input shorter than 33 bytes (magic, nonce and tag with an empty body), or without
// the magic prefix, is rejected before any decryption.
std::optional<Data> open(const Data& key, const Data& sealed) {
    if (sealed.size() < kMagic.size() + kNonceBytes + kTagBytes ||
        std::memcmp(sealed.data(), kMagic.data(), kMagic.size()) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* nonce = sealed.data() + kMagic.size();
    const std::uint8_t* body = nonce + kNonceBytes;
    std::size_t bodyLength = sealed.size() - kMagic.size() - kNonceBytes - kTagBytes;
    // The tag is copied out first because it must be handed to the context before the final step
    // verifies it.
    Data tag(body + bodyLength, body + bodyLength + kTagBytes);
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(context.get(), nullptr, &length,
                          reinterpret_cast<const unsigned char*>(kMagic.data()),
                          static_cast<int>(kMagic.size())) != 1) {
        return std::nullopt;
    }
    // The decryption also authenticates the same magic as associated data, matching seal.
    Data plain(bodyLength + kTagBytes);
    if (EVP_DecryptUpdate(context.get(), plain.data(), &length, body,
                          static_cast<int>(bodyLength)) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) {
        return std::nullopt;
    }
    int finalLength = 0;
    // A wrong tag (tampered or truncated store, another key) fails here.
    if (EVP_DecryptFinal_ex(context.get(), plain.data() + length, &finalLength) != 1) {
        return std::nullopt;
    }
    // Trimmed to the bytes actually produced, dropping the spare capacity.
    plain.resize(static_cast<std::size_t>(length + finalLength));
    return plain;
}

// Returns nullopt both when the key is absent and when its value is not a string.
std::optional<std::string> stringField(const Value& entry, std::string_view key) {
    const Value* value = entry.find(key);
    return value ? value->stringValue() : std::nullopt;
}

std::optional<Data> dataField(const Value& entry, std::string_view key) {
    const Value* value = entry.find(key);
    if (value && value->data()) return *value->data();
    return std::nullopt;
}

// Uses the entry keys that readLocked expects. generic and data are stored only when present, so
// an absent one reads back as nullopt rather than as empty bytes.
Value itemEntry(const Keychain::Item& item) {
    Dictionary entry{{"svce", item.service},      {"acct", item.account},
                     {"labl", item.label},        {"pdmn", item.accessibility},
                     {"cdat", item.creationDate}, {"mdat", item.modificationDate}};
    if (item.generic) entry["gena"] = *item.generic;
    if (item.data) entry["v_Data"] = *item.data;
    return Value(std::move(entry));
}

}  // namespace

// Holders of an earlier instance keep it after resetForTesting, while later calls get a new one.
std::shared_ptr<Keychain> Keychain::defaultKeychain() {
    std::lock_guard lock(defaultMutex);
    if (!defaultInstance) defaultInstance = create(FileManager::libraryDirectory() + "/Keychains");
    return defaultInstance;
}

void Keychain::resetForTesting() {
    std::lock_guard lock(defaultMutex);
    defaultInstance.reset();
}

std::shared_ptr<Keychain> Keychain::create(std::string directory) {
    return std::make_shared<Keychain>(Passkey{}, std::move(directory));
}

// The constructor is public only for make_shared, but it needs a Passkey that only Keychain can
// create, so outside code must go through create.
Keychain::Keychain(Passkey, std::string directory) : directory_(std::move(directory)) {}

// Callers must hold both mutex_ and the file lock. Status becomes kIO only when the store file
// exists but cannot be read. A missing file, a missing or wrong-size key, a failed decryption or
// an unparsable plist all return an empty list with kSuccess.
std::vector<Keychain::Item> Keychain::readLocked(Status* status) const {
    if (status) *status = kSuccess;
    std::vector<Item> items;
    // The sweep runs once per instance, because sweptTemporaries_ is shared state guarded by
    // mutex_.
    if (!sweptTemporaries_) {
        // Temporaries of writers killed mid-write, left beside the store at its first opening.
        FileManager::removeStaleTemporaries(directory_ + "/keychain.db");
        FileManager::removeStaleTemporaries(directory_ + "/keychain.key");
        sweptTemporaries_ = true;
    }
    ErrorPtr error;
    auto sealed = FileManager::readFile(directory_ + "/keychain.db", &error, kMaxStoreBytes);
    if (!sealed) {
        if (status && error && error->code() != ENOENT) *status = kIO;
        return items;
    }
    auto key = FileManager::readFile(directory_ + "/keychain.key", nullptr, 1024);
    // A store that cannot be opened (key lost, tampered, truncated) reads as empty; the next
    // write replaces it.
    if (!key || key->size() != kKeyBytes) return items;
    auto plain = open(*key, *sealed);
    if (!plain) return items;
    auto list = plist::read(*plain);
    if (!list || !list->array()) return items;
    for (const auto& entry : *list->array()) {
        auto service = stringField(entry, "svce");
        auto account = stringField(entry, "acct");
        // Entries without a string service and account cannot be looked up, so they are skipped. A
        // missing label or accessibility becomes "".
        if (!service || !account) continue;
        Item item;
        item.service = *service;
        item.account = *account;
        item.label = stringField(entry, "labl").value_or("");
        item.accessibility = stringField(entry, "pdmn").value_or("");
        item.generic = dataField(entry, "gena");
        item.data = dataField(entry, "v_Data");
        // Dates are kept only when stored as Date values. Otherwise the default Date from Item
        // remains.
        if (const Value* date = entry.find("cdat"); date && date->isDate()) {
            item.creationDate = *date->dateValue();
        }
        if (const Value* date = entry.find("mdat"); date && date->isDate()) {
            item.modificationDate = *date->dateValue();
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Callers must hold the exclusive lock. The key is reused when present with the right size;
// otherwise a new one is generated and written before the store. If that write fails the old store
// is left untouched.
Keychain::Status Keychain::writeLocked(const std::vector<Item>& items) {
    std::string keyPath = directory_ + "/keychain.key";
    auto key = FileManager::readFile(keyPath, nullptr, 1024);
    if (!key || key->size() != kKeyBytes) {
        key = Data(kKeyBytes);
        if (RAND_bytes(key->data(), static_cast<int>(kKeyBytes)) != 1 ||
            !FileManager::writeFileAtomically(keyPath, *key, 0600)) {
            return kIO;
        }
    }
    Array entries;
    entries.reserve(items.size());
    for (const auto& item : items) entries.push_back(itemEntry(item));
    auto plain = plist::write(Value(std::move(entries)));
    if (!plain) return kIO;
    auto sealed = seal(*key, *plain);
    // The plaintext plist is wiped from memory whether or not sealing succeeded.
    OPENSSL_cleanse(plain->data(), plain->size());
    if (!sealed || !FileManager::writeFileAtomically(directory_ + "/keychain.db", *sealed, 0600)) {
        return kIO;
    }
    return kSuccess;
}

// Argument checks come before any locking or file access. The directory is created 0700 first so
// the lock file can be made inside it.
Keychain::Status Keychain::addItem(const Item& item) {
    if (item.service.empty() || item.account.empty()) return kParam;
    std::lock_guard guard(mutex_);
    if (!FileManager::createDirectory(directory_, 0700)) return kIO;
    FileLock lock(directory_ + "/keychain.lock");
    Status status = kSuccess;
    auto items = readLocked(&status);
    if (status != kSuccess) return status;
    // A pair of service and account identifies an item, so at most one item matches in every
    // lookup below.
    for (const auto& existing : items) {
        if (existing.service == item.service && existing.account == item.account) {
            return kDuplicateItem;
        }
    }
    Item added = item;
    // Both dates get the same instant. Any dates on the caller's item are ignored.
    added.creationDate = added.modificationDate = Date::now();
    items.push_back(std::move(added));
    return writeLocked(items);
}

Keychain::Status Keychain::updateItem(std::string_view service, std::string_view account,
                                      std::optional<Data> data, std::optional<std::string> label,
                                      std::optional<std::string> accessibility) {
    if (service.empty() || account.empty()) return kParam;
    std::lock_guard guard(mutex_);
    if (!FileManager::createDirectory(directory_, 0700)) return kIO;
    FileLock lock(directory_ + "/keychain.lock");
    Status status = kSuccess;
    auto items = readLocked(&status);
    if (status != kSuccess) return status;
    for (auto& item : items) {
        if (item.service == service && item.account == account) {
            // data is replaced even when it is nullopt, which clears the secret. Label and
            // accessibility change only when given.
            item.data = std::move(data);
            if (label) item.label = std::move(*label);
            if (accessibility) item.accessibility = std::move(*accessibility);
            item.modificationDate = Date::now();
            return writeLocked(items);
        }
    }
    return kItemNotFound;
}

std::optional<Keychain::Item> Keychain::findItem(std::string_view service, std::string_view account,
                                                 Status* status) const {
    std::lock_guard guard(mutex_);
    FileLock lock(directory_ + "/keychain.lock", FileLock::Mode::Shared);
    Status readStatus = kSuccess;
    auto items = readLocked(&readStatus);
    // After a clean read the status starts as kItemNotFound and becomes kSuccess on a match. A kIO
    // from the read is kept.
    if (status) *status = readStatus == kSuccess ? kItemNotFound : readStatus;
    for (auto& item : items) {
        if (item.service == service && item.account == account) {
            if (status) *status = kSuccess;
            return std::move(item);
        }
    }
    return std::nullopt;
}

Keychain::Status Keychain::deleteItem(std::string_view service, std::string_view account) {
    std::lock_guard guard(mutex_);
    FileLock lock(directory_ + "/keychain.lock");
    Status status = kSuccess;
    auto items = readLocked(&status);
    if (status != kSuccess) return status;
    auto removed = std::erase_if(items, [&](const Item& item) {
        return item.service == service && item.account == account;
    });
    // Nothing is rewritten when no item matched.
    return removed == 0 ? kItemNotFound : writeLocked(items);
}

Keychain::Status Keychain::deleteItems(std::string_view service) {
    std::lock_guard guard(mutex_);
    FileLock lock(directory_ + "/keychain.lock");
    Status status = kSuccess;
    auto items = readLocked(&status);
    if (status != kSuccess) return status;
    auto removed = std::erase_if(items, [&](const Item& item) { return item.service == service; });
    return removed == 0 ? kItemNotFound : writeLocked(items);
}

std::vector<std::string> Keychain::accounts(std::string_view service, Status* status) const {
    std::lock_guard guard(mutex_);
    FileLock lock(directory_ + "/keychain.lock", FileLock::Mode::Shared);
    std::vector<std::string> names;
    // readLocked writes the read status straight into the caller's slot. A service with no items
    // gives an empty list with kSuccess.
    for (const auto& item : readLocked(status)) {
        if (item.service == service) names.push_back(item.account);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Keychain::Status Keychain::setPassword(std::string_view service, std::string_view account,
                                       const Data& data, std::string_view accessibility) {
    Item item;
    item.service = service;
    item.account = account;
    // A new item's label is the service name.
    item.label = service;
    item.accessibility = accessibility;
    item.data = data;
    Status status = addItem(item);
    // On a duplicate only the data is replaced. The stored label and accessibility stay as they
    // were. Adding and updating take the locks separately, one after the other.
    if (status == kDuplicateItem) status = updateItem(service, account, data);
    return status;
}

std::optional<Data> Keychain::password(std::string_view service, std::string_view account,
                                       Status* status) const {
    // An item without data returns nullopt while status stays kSuccess, which tells it apart from
    // a missing item.
    auto item = findItem(service, account, status);
    if (!item) return std::nullopt;
    return item->data;
}

}  // namespace pf
