/*
 * Runs one HTTP exchange per call of runWithCompletionHandler. Missing or unsupported url and
 * method are refused at once through the completion; otherwise the stored url, method and body go
 * into urlRequest_, and a fresh session with a KXHttpRequesterSSLDelegate makes the task, which is
 * resumed from the main queue. handleDataTaskResponse turns the platform's outcome into one
 * completion call, reporting failures as TransportError, or as Cancelled after cancelRequest.
 * self_ keeps the requester alive from the start of a run until its outcome is handled, and
 * completionHandler_ is taken with std::exchange so a run's handler runs at most once.
 */
#include "sdk/Http/KXHttpRequester.h"

#include <chrono>
#include <utility>

#include "logging/KXLogging.h"
#include "platform/DispatchQueue.h"
#include "platform/Text.h"
#include "platform/URL.h"
#include "sdk/Http/KXHttpRequesterSSLDelegate.h"
#include "sdk/model/KXError.h"
#include "sdk/model/SecretMasking.h"
#include "sdk/model/StringRandom.h"

// These are mutable globals, read on each construction, so changing one affects only requesters
// made afterwards.
std::int64_t DEFAULT_HTTP_TIMEOUT = 8;
std::int64_t IDENTIFIER_LENGTH = 4;
std::int64_t PORTAL_RECEIVE_TIMEOUT = 30;

namespace {

// Every error made here is in KXErrorDomain; the user info is empty unless a transport error's is
// passed on.
pf::ErrorPtr sdkError(KXErrorCode code, pf::Dictionary userInfo = {}) {
    return KXError::errorWithDomain(std::string(KXErrorDomain), static_cast<std::int64_t>(code),
                                    std::move(userInfo));
}

// The comparison is exact and case-sensitive, so "get" or "PATCH" are refused as
// UnsupportedMethod.
bool isSupportedMethod(const std::string& method) {
    return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE";
}

// Gives none for an unparsed URL or for any scheme but http and https, so the trust delegate then
// gets no domain.
std::optional<std::string> domainNameOf(const std::optional<pf::URL>& url) {
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
    return url->host();
}

}  // namespace

std::shared_ptr<KXHttpRequester> KXHttpRequester::create() {
    return std::make_shared<KXHttpRequester>(Passkey{});
}

// The whole seconds become the fractional-seconds duration the request keeps; for example, 30
// becomes 30.0.
std::shared_ptr<KXHttpRequester> KXHttpRequester::createWithTimeoutInterval(
    std::int64_t timeoutInterval) {
    auto requester = create();
    requester->urlRequest_.setTimeoutInterval(
        std::chrono::duration<double>(static_cast<double>(timeoutInterval)));
    return requester;
}

std::shared_ptr<KXHttpRequester> KXHttpRequester::createWithCertificateStore(
    std::shared_ptr<KXTrustedCertificateStore> certificateStore) {
    auto requester = create();
    requester->certificateStore_ = std::move(certificateStore);
    return requester;
}

// A negative IDENTIFIER_LENGTH is clamped to 0, because the size_t conversion would otherwise wrap
// to a huge length.
KXHttpRequester::KXHttpRequester(Passkey)
    : identifierLength_(static_cast<std::size_t>(IDENTIFIER_LENGTH > 0 ? IDENTIFIER_LENGTH : 0)),
      certificateStore_(KXTrustedCertificateStore::sharedInstance()) {
    urlRequest_.setCachePolicy(pf::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    urlRequest_.setTimeoutInterval(
        std::chrono::duration<double>(static_cast<double>(DEFAULT_HTTP_TIMEOUT)));
}

const std::string& KXHttpRequester::identifier() const {
    // call_once makes the first reader on any thread draw the identifier, and every later reader
    // sees the same string.
    std::call_once(identifierOnce_,
                   [this] { identifier_ = randomAlphanumericStringWithLength(identifierLength_); });
    return identifier_;
}

// Refusals return before self_ or completionHandler_ are touched, so the handler runs
// synchronously on the caller's thread and no self-reference is taken.
void KXHttpRequester::runWithCompletionHandler(CompletionHandler completionHandler) {
    auto refuse = [&](KXErrorCode code) {
        if (completionHandler) completionHandler(0, std::nullopt, std::nullopt, sdkError(code));
    };
    // Both missing is checked first: url none with method "GET" gives NoURL, and both none gives
    // NoURLAndMethod.
    if (!url_ && !method_) return refuse(KXErrorCode::NoURLAndMethod);
    if (!url_) return refuse(KXErrorCode::NoURL);
    if (!method_) return refuse(KXErrorCode::NoMethod);
    if (!isSupportedMethod(*method_)) return refuse(KXErrorCode::UnsupportedMethod);

    // The self-reference lets callers drop the requester right after this call;
    // handleDataTaskResponse or cancelRequest releases it.
    self_ = shared_from_this();
    completionHandler_ = std::move(completionHandler);
    urlRequest_.setURL(pf::URL::parse(*url_));
    urlRequest_.setHTTPMethod(*method_);
    // This is reset per run, so a cancel of an earlier exchange does not turn this one's failure
    // into Cancelled.
    cancelled_ = false;
    // A GET never carries a body; a body left from an earlier run must not go out either.
    urlRequest_.setHTTPBody(body_ && *method_ != "GET" ? body_ : std::nullopt);

    // The session's delegate queue is the main queue, so the outcome is handled where it
    // lands, without a serial queue of its own that would only forward it.
    auto task = createDataTaskSessionForRequest(
        urlRequest_, [requester = shared_from_this()](
                         std::optional<pf::Data> data,
                         std::shared_ptr<const pf::HTTPURLResponse> response, pf::ErrorPtr error) {
            // The callback holds its own shared_ptr, which keeps the requester alive until the
            // outcome even after cancelRequest has dropped self_.
            requester->handleDataTaskResponse(std::move(data), std::move(response),
                                              std::move(error));
        });
    dataTask_ = task;
    // A missing task is still reported once, as TransportError, and the self-reference is released
    // so the requester can be freed.
    if (!task) {
        self_.reset();
        if (auto done = std::exchange(completionHandler_, nullptr)) {
            done(0, std::nullopt, std::nullopt, sdkError(KXErrorCode::TransportError));
        }
        return;
    }
    // The resume waits for a later main-queue turn, so a cancelRequest in the same turn still
    // finds the task; the lambda's strong capture keeps the task alive until then, since dataTask_
    // is weak.
    pf::DispatchQueue::main()->async([task] { task->resume(); });
}

void KXHttpRequester::cancelRequest() {
    auto task = dataTask_.lock();
    // With no live task there is nothing to cancel, and cancelled_ stays false.
    if (!task) return;
    task->cancel();
    self_.reset();
    // The platform's cancellation arrives later in handleDataTaskResponse as an error, where this
    // flag turns it into Cancelled.
    cancelled_ = true;
}

std::shared_ptr<pf::URLSessionDataTask> KXHttpRequester::createDataTaskSessionForRequest(
    const pf::URLRequest& request, pf::DataTaskCompletion completionHandler) {
    // The request's URL is the parsed url_; parsing it again would cost as much as the first.
    auto domainName = url_ ? domainNameOf(request.url()) : std::nullopt;
    auto delegate = std::make_shared<KXHttpRequesterSSLDelegate>(domainName, certificateStore_);
    // Each exchange gets a new session, so its delegate is bound to this URL's host; both the
    // trust challenge and the completion run on the main queue.
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral(), delegate,
                                          pf::DispatchQueue::main());
    return session->dataTaskWithRequest(request, std::move(completionHandler));
}

void KXHttpRequester::handleDataTaskResponse(std::optional<pf::Data> data,
                                             std::shared_ptr<const pf::HTTPURLResponse> response,
                                             pf::ErrorPtr error) {
    // The handler is taken first, so a second outcome for the same run finds nothing to call.
    auto done = std::exchange(completionHandler_, nullptr);
    // Dropped before the completion runs, so that a new run started from it keeps its own.
    auto keepAlive = std::move(self_);
    // Only the failing-URL entry of the platform's user info is rewritten; other entries, such as
    // the localized description, pass through.
    if (error) {
        // The error reaches callers, which log and show it: its failing URL is the masked one.
        pf::Dictionary userInfo = error->userInfo();
        std::string failingUrl;
        if (auto it = userInfo.find(pf::kURLErrorFailingURLStringErrorKey); it != userInfo.end()) {
            // urlForLog_ wins when it is set; otherwise the platform's string is masked, and a
            // missing string masks as empty text.
            failingUrl = urlForLog_ ? *urlForLog_
                                    : maskUserNameInApiPaths(it->second.stringValue().value_or(""));
            it->second = pf::Value(failingUrl);
        } else if (urlForLog_) {
            failingUrl = *urlForLog_;
        }
        KX_LOG(kLGLogFlagError, "HTTPConnection failed (code=%d): %@ %@", error->code(),
               error->localizedDescription(), failingUrl);
        // Any error after cancelRequest counts as Cancelled, whatever the platform reported.
        auto code = cancelled_ ? KXErrorCode::Cancelled : KXErrorCode::TransportError;
        if (done) done(0, std::nullopt, std::nullopt, sdkError(code, std::move(userInfo)));
        return;
    }
    // Every HTTP status, 404 included, is delivered without error; status 0 and no headers occur
    // only when no HTTP response came.
    if (!done) return;
    if (response) {
        done(response->statusCode(), std::move(data), response->allHeaderFields(), nullptr);
    } else {
        done(0, std::move(data), std::nullopt, nullptr);
    }
}

std::optional<std::string> KXHttpRequester::parseDomainNameFromUrl(const std::string& url) {
    return domainNameOf(pf::URL::parse(url));
}

// A body with any invalid UTF-8 sequence yields none, never partial text.
std::optional<std::string> replyText(const std::optional<pf::Data>& data) {
    if (!data || data->empty()) return std::nullopt;
    std::string text(data->begin(), data->end());
    if (!pf::text::isValidUtf8(text)) return std::nullopt;
    return text;
}
