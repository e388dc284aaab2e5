#pragma once

// The outcome of one analytics HTTP request: body, status code, header fields (names in lower
// case) and the transport error. Immutable value once built; it can be written to a saved
// response file in the SDK files directory and read back from one.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/HTTPURLResponse.h"
#include "platform/Value.h"

class TallyHTTPResponse {
public:
    using Headers = std::map<std::string, std::string>;

    // Without a URL response only the error is kept; with one, the body, the status (clamped
    // into 32 bits) and the header fields.
    TallyHTTPResponse(std::shared_ptr<const pf::HTTPURLResponse> response,
                      std::optional<pf::Data> body, pf::ErrorPtr error);
    TallyHTTPResponse(std::optional<pf::Data> body, std::int64_t statusCode, const Headers& headers,
                      pf::ErrorPtr error);

    const std::optional<pf::Data>& body() const { return body_; }
    std::int32_t statusCode() const { return statusCode_; }
    const pf::ErrorPtr& error() const { return error_; }
    const Headers& headers() const { return headers_; }

    // Status 200 to 399.
    bool isSuccess() const { return statusCode_ >= 200 && statusCode_ <= 399; }
    bool isError() const { return !isSuccess(); }
    // "status:%ld error:%@ body:%@".
    std::string description() const;

    // Writes the saved response file for the current second; answers its path, nothing when
    // the file could not be written.
    std::optional<std::string> saveToDisk() const;
    // The response of a saved response file (no error); null when the file is missing or not a
    // dictionary of the expected kinds.
    static std::shared_ptr<TallyHTTPResponse> readFromURL(const std::string& path);
    // The same from the file's bytes (fuzzing and tests).
    static std::shared_ptr<TallyHTTPResponse> fromSavedBytes(const pf::Data& bytes);
    // "<SDK files directory>/tallyResponse<seconds>".
    static std::string filePath(std::int32_t seconds);

private:
    std::optional<pf::Data> body_;
    std::int32_t statusCode_ = 0;
    pf::ErrorPtr error_;
    Headers headers_;
};
