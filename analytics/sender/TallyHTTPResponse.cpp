/*
 * Builds response values either from a platform URL response or from raw parts, storing header
 * names in lower case so both constructors give the same keys. saveToDisk encodes status, body and
 * headers as a property list dictionary in a file named by the current second. fromSavedBytes
 * decodes that dictionary, tolerating missing or wrongly typed entries, and readFromURL feeds it
 * the bytes of a file read with a size cap.
 */
#include "analytics/sender/TallyHTTPResponse.h"

#include <cctype>

#include "analytics/support/TallyUtil.h"
#include "platform/Date.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace {

std::string lowerCased(std::string text) {
    // Converting through unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Saved answers are small; a file beyond this is not one.
constexpr std::uint64_t kMaxSavedResponseBytes = 16u << 20;

}  // namespace

TallyHTTPResponse::TallyHTTPResponse(std::shared_ptr<const pf::HTTPURLResponse> response,
                                     std::optional<pf::Data> body, pf::ErrorPtr error)
    : error_(std::move(error)) {
    // Without a URL response the body is dropped and the status stays 0, so isSuccess is false.
    if (!response) return;
    body_ = std::move(body);
    statusCode_ = TallyUtil::int32FromNSInteger(response->statusCode());
    for (const auto& [name, value] : response->allHeaderFields()) {
        // Names that differ only in case collapse into one entry, and the value read last wins.
        headers_[lowerCased(name)] = value;
    }
}

TallyHTTPResponse::TallyHTTPResponse(std::optional<pf::Data> body, std::int64_t statusCode,
                                     const Headers& headers, pf::ErrorPtr error)
    : body_(std::move(body)),
      statusCode_(TallyUtil::int32FromNSInteger(statusCode)),
      error_(std::move(error)) {
    for (const auto& [name, value] : headers) headers_[lowerCased(name)] = value;
}

std::string TallyHTTPResponse::description() const {
    // The body bytes are used as they are, so bytes that are not text show up raw in the log line.
    const std::string bodyText = body_ ? std::string(body_->begin(), body_->end()) : "(null)";
    return pf::format("status:%ld error:%@ body:%@", static_cast<long>(statusCode_),
                      error_ ? error_->localizedDescription() : std::string("(null)"), bodyText);
}

std::string TallyHTTPResponse::filePath(std::int32_t seconds) {
    return pf::format("%@/tallyResponse%d", TallyUtil::filePathDirectory(), seconds);
}

std::optional<std::string> TallyHTTPResponse::saveToDisk() const {
    pf::Dictionary headers;
    for (const auto& [name, value] : headers_) headers[name] = pf::Value(value);
    const pf::Value plist(pf::Dictionary{{"statusCode", pf::Value(statusCode_)},
                                         {"body", pf::Value(body_.value_or(pf::Data{}))},
                                         {"headers", pf::Value(std::move(headers))}});
    auto bytes = pf::plist::write(plist);
    // Seconds are truncated to 32 bits; two saves within the same second use the same path, and
    // the later atomic write replaces the earlier file.
    const auto seconds = static_cast<std::int32_t>(
        static_cast<std::int64_t>(pf::Date::now().timeIntervalSince1970()));
    const std::string path = filePath(seconds);
    // A failed encoding and a failed write both give no path.
    if (!bytes || !pf::FileManager::writeFileAtomically(path, *bytes)) return std::nullopt;
    TallyUtil::addSkipBackupAttributeToItemAtURL(path);
    return path;
}

std::shared_ptr<TallyHTTPResponse> TallyHTTPResponse::fromSavedBytes(const pf::Data& bytes) {
    auto plist = pf::plist::read(bytes);
    const pf::Dictionary* entries = plist ? plist->dictionary() : nullptr;
    if (!entries) return nullptr;
    std::int64_t status = 0;
    std::optional<pf::Data> body;
    Headers headers;
    if (auto it = entries->find("statusCode"); it != entries->end()) {
        // A missing or non-integer status becomes 0, which counts as an error.
        status = it->second.integerValue().value_or(0);
    }
    if (auto it = entries->find("body"); it != entries->end() && it->second.data()) {
        body = *it->second.data();
    }
    if (auto it = entries->find("headers"); it != entries->end() && it->second.dictionary()) {
        for (const auto& [name, value] : *it->second.dictionary()) {
            // Header values that are not strings are dropped.
            if (value.string()) headers[name] = *value.string();
        }
    }
    // A saved response never carries a transport error.
    return std::make_shared<TallyHTTPResponse>(std::move(body), status, headers, nullptr);
}

std::shared_ptr<TallyHTTPResponse> TallyHTTPResponse::readFromURL(const std::string& path) {
    // Reading is capped at kMaxSavedResponseBytes, 16 << 20 bytes; a failed read gives null.
    auto bytes = pf::FileManager::readFile(path, nullptr, kMaxSavedResponseBytes);
    return bytes ? fromSavedBytes(*bytes) : nullptr;
}
