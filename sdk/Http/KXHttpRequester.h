#pragma once

// Carries out exactly one HTTP exchange at a time for the SDK, each in an ephemeral URL session
// of its own whose delegate pins server trust to the certificate store. Made, run and cancelled
// on the main queue (the bridge search runs it on its own thread); the completion runs once
// per run: at once on the caller's thread for a refusal, otherwise on the main queue. While
// running it holds itself, so callers need not keep it.
//
// Example:
//   auto requester = KXHttpRequester::create();
//   requester->setUrl("http://192.168.1.2/api/user/lights");
//   requester->setMethod("GET");
//   requester->runWithCompletionHandler([](auto status, auto data, auto headers, auto error) {});

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/HTTPHeaderFields.h"
#include "platform/URLRequest.h"
#include "platform/URLSession.h"
#include "platform/Value.h"
#include "sdk/Http/KXTrustedCertificateStore.h"

// Time-out in seconds that every constructor sets; read at each construction.
extern std::int64_t DEFAULT_HTTP_TIMEOUT;
// Length of a requester's identifier.
extern std::int64_t IDENTIFIER_LENGTH;
// Time-out in seconds the portal layer passes to createWithTimeoutInterval.
extern std::int64_t PORTAL_RECEIVE_TIMEOUT;

class KXHttpRequester : public std::enable_shared_from_this<KXHttpRequester> {
    struct Passkey {};

public:
    // (HTTP status or 0, body or none, header fields or none, KXError or none).
    using CompletionHandler =
        std::function<void(std::int64_t statusCode, std::optional<pf::Data> data,
                           std::optional<pf::HeaderFields> headerFields, pf::ErrorPtr error)>;

    // init: a fresh identifier, a request that ignores cached data with the time-out
    // DEFAULT_HTTP_TIMEOUT, and the shared certificate store.
    static std::shared_ptr<KXHttpRequester> create();
    // init, then the request's time-out becomes the given whole seconds.
    static std::shared_ptr<KXHttpRequester> createWithTimeoutInterval(std::int64_t timeoutInterval);
    // init, then the given store replaces the shared one.
    static std::shared_ptr<KXHttpRequester> createWithCertificateStore(
        std::shared_ptr<KXTrustedCertificateStore> certificateStore);

    explicit KXHttpRequester(Passkey);
    KXHttpRequester(const KXHttpRequester&) = delete;
    KXHttpRequester& operator=(const KXHttpRequester&) = delete;

    const std::string& identifier() const;
    const std::optional<std::string>& url() const { return url_; }
    void setUrl(std::optional<std::string> url) { url_ = std::move(url); }
    const std::optional<std::string>& method() const { return method_; }
    void setMethod(std::optional<std::string> method) { method_ = std::move(method); }
    const std::optional<pf::Data>& body() const { return body_; }
    void setBody(std::optional<pf::Data> body) { body_ = std::move(body); }
    // The request that is finally sent; callers may add header fields before the run.
    pf::URLRequest& urlRequest() { return urlRequest_; }
    const pf::URLRequest& urlRequest() const { return urlRequest_; }
    // The task of the current exchange; lapses once the session releases it.
    std::weak_ptr<pf::URLSessionDataTask> dataTask() const { return dataTask_; }
    bool cancelled() const { return cancelled_; }
    const std::shared_ptr<KXTrustedCertificateStore>& certificateStore() const {
        return certificateStore_;
    }
    void setCertificateStore(std::shared_ptr<KXTrustedCertificateStore> store) {
        certificateStore_ = std::move(store);
    }
    // The URL as this requester's log lines show it (callers mask secrets in it); the URL
    // itself when unset.
    void setUrlForLog(std::optional<std::string> url) { urlForLog_ = std::move(url); }

    // Checks url and method (codes 22 to 25 at once, on the caller's thread), then starts the
    // exchange; the task is resumed from the main queue. Returns before the exchange starts.
    void runWithCompletionHandler(CompletionHandler completionHandler);
    // Cancels the exchange under way; the completion then reports code 26. Main queue.
    void cancelRequest();

    // Returns the host of an http or https URL, without port or IPv6 brackets, as the URL
    // parser of the transfer reads it; nothing for other text.
    static std::optional<std::string> parseDomainNameFromUrl(const std::string& url);

private:
    // Builds the exchange's own session (with a trust delegate for the URL's host, answered
    // on the main queue) and task.
    std::shared_ptr<pf::URLSessionDataTask> createDataTaskSessionForRequest(
        const pf::URLRequest& request, pf::DataTaskCompletion completionHandler);
    // Turns the platform's outcome into the completion call. Main queue.
    void handleDataTaskResponse(std::optional<pf::Data> data,
                                std::shared_ptr<const pf::HTTPURLResponse> response,
                                pf::ErrorPtr error);

    // Drawn on first use: the random source costs more than the rest of setting up a request.
    const std::size_t identifierLength_;  // as set when the requester was made
    mutable std::once_flag identifierOnce_;
    mutable std::string identifier_;
    std::optional<std::string> url_;
    std::optional<std::string> method_;
    std::optional<pf::Data> body_;
    std::optional<std::string> urlForLog_;
    pf::URLRequest urlRequest_;
    CompletionHandler completionHandler_;  // taken once per run
    std::weak_ptr<pf::URLSessionDataTask> dataTask_;
    bool cancelled_ = false;                 // main queue
    std::shared_ptr<KXHttpRequester> self_;  // held while an exchange runs; main queue
    std::shared_ptr<KXTrustedCertificateStore> certificateStore_;
};

// Returns a reply body as text when it is well-formed UTF-8; nothing without a body, for an empty
// one, or when it is not UTF-8 (such a reply is never parsed or logged as text).
std::optional<std::string> replyText(const std::optional<pf::Data>& data);
