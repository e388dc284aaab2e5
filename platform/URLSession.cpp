#include "platform/URLSession.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/InFlight.h"
#include "platform/ScopedFd.h"
#include "platform/Text.h"

namespace pf {
namespace {

// The tasks between resume() and finish(), and the count of those plus the deliveries on their
// way (pf/InFlight.h).
std::mutex inFlightMutex;
std::set<const URLSessionDataTask*> resumedTasks;  // guarded by inFlightMutex
std::atomic<std::size_t> tasksInFlight{0};

// Counts one delivery until its block is gone: run, or dropped by its queue.
struct DeliveryInFlight {
    DeliveryInFlight(const DeliveryInFlight&) = delete;
    DeliveryInFlight& operator=(const DeliveryInFlight&) = delete;
    DeliveryInFlight() = default;
    ~DeliveryInFlight() { tasksInFlight.fetch_sub(1); }
};

void countResumed(const URLSessionDataTask* task) {
    std::lock_guard lock(inFlightMutex);
    resumedTasks.insert(task);
    tasksInFlight.fetch_add(1);
}

// Hands the count of a resumed task over to its delivery; null for a task never resumed.
std::shared_ptr<DeliveryInFlight> takeResumed(const URLSessionDataTask* task) {
    std::lock_guard lock(inFlightMutex);
    if (resumedTasks.erase(task) == 0) return nullptr;
    return std::make_shared<DeliveryInFlight>();
}

// The network thread's wait when idle (an hour; in effect untimed).
constexpr int kIdleWaitMs = 60 * 60 * 1000;

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;

std::mutex& resolveMutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<std::string>& resolveEntries() {  // guarded by resolveMutex()
    static std::vector<std::string> entries;
    return entries;
}

std::string describe(URLErrorCode code, const std::string& host, std::uint64_t limit) {
    switch (code) {
        case URLErrorCode::DataLengthExceedsMaximum:
            return "The server's reply is larger than the " + std::to_string(limit) +
                   " bytes this session accepts.";
        case URLErrorCode::Cancelled:
            return "cancelled";
        case URLErrorCode::BadURL:
            return "bad URL";
        case URLErrorCode::TimedOut:
            return "The request timed out.";
        case URLErrorCode::UnsupportedURL:
            return "unsupported URL";
        case URLErrorCode::CannotFindHost:
            return "A server with the specified hostname could not be found.";
        case URLErrorCode::CannotConnectToHost:
            return "Could not connect to the server.";
        case URLErrorCode::NetworkConnectionLost:
            return "The network connection was lost.";
        case URLErrorCode::BadServerResponse:
            return "The server returned an invalid response.";
        case URLErrorCode::SecureConnectionFailed:
            return "An SSL error has occurred and a secure connection to the server cannot be "
                   "made.";
        case URLErrorCode::ServerCertificateUntrusted:
            return "The certificate for this server is invalid. You might be connecting to a "
                   "server that is pretending to be \u201c" +
                   host + "\u201d which could put your confidential information at risk.";
        case URLErrorCode::Unknown:
            break;
    }
    return "unknown error";
}

ErrorPtr makeError(URLErrorCode code, const std::optional<URL>& url, std::uint64_t limit = 0) {
    Dictionary userInfo;
    userInfo.emplace(std::string(kLocalizedDescriptionKey),
                     Value(describe(code, url ? url->host() : std::string(), limit)));
    if (url) {
        userInfo.emplace(std::string(kURLErrorFailingURLStringErrorKey),
                         Value(url->absoluteString()));
    }
    return std::make_shared<Error>(std::string(kURLErrorDomain), static_cast<std::int64_t>(code),
                                   std::move(userInfo));
}

URLErrorCode mapCurlResult(CURLcode result) {
    switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
            return URLErrorCode::TimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
            return URLErrorCode::CannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return URLErrorCode::CannotConnectToHost;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return URLErrorCode::UnsupportedURL;
        case CURLE_URL_MALFORMAT:
            return URLErrorCode::BadURL;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return URLErrorCode::NetworkConnectionLost;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return URLErrorCode::BadServerResponse;
        case CURLE_PEER_FAILED_VERIFICATION:
            return URLErrorCode::ServerCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
            return URLErrorCode::SecureConnectionFailed;
        default:
            return URLErrorCode::Unknown;
    }
}

// A header line must not smuggle further lines into the request.
bool isSafeHeaderText(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// The answer to one challenge, handed from the delegate queue to the waiting network thread.
class ChallengeAnswer {
public:
    void set(URLSessionAuthChallengeDisposition disposition,
             std::shared_ptr<const URLCredential> credential) {
        {
            std::lock_guard lock(mutex_);
            if (answered_) return;
            answered_ = true;
            disposition_ = disposition;
            credential_ = std::move(credential);
        }
        changed_.notify_all();
    }
    void abort() {
        {
            std::lock_guard lock(mutex_);
            aborted_ = true;
        }
        changed_.notify_all();
    }
    // Waits for the answer; nothing when aborted or out of time.
    std::optional<
        std::pair<URLSessionAuthChallengeDisposition, std::shared_ptr<const URLCredential>>>
    wait(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [this] { return answered_ || aborted_; });
        if (!answered_ || aborted_) return std::nullopt;
        return std::make_pair(disposition_, credential_);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;  // guarded by mutex_
    bool aborted_ = false;   // guarded by mutex_
    URLSessionAuthChallengeDisposition disposition_ =
        URLSessionAuthChallengeDisposition::PerformDefaultHandling;  // guarded by mutex_
    std::shared_ptr<const URLCredential> credential_;                // guarded by mutex_
};

}  // namespace

namespace detail {

// One transfer. Owned by the engine; touched only by whoever holds the engine's drive lock.
struct Transfer {
    std::shared_ptr<URLSessionDataTask> task;
    CurlEasyPtr easy;
    CurlSlistPtr headers;
    CurlSlistPtr resolve;
    std::optional<URL> url;
    Data received;
    HeaderFields responseHeaders;
    std::chrono::steady_clock::time_point deadline;
    std::optional<URLErrorCode> trustFailure;  // why our trust check refused the peer
    std::uint64_t maximumBodyBytes = kDefaultMaximumResponseBodyBytes;
    bool bodyTooLarge = false;  // the reply's body passed maximumBodyBytes
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

// The one network thread: a curl multi handle, driven through its socket interface, that runs
// every transfer of the process. Whoever holds driveMutex_ may call into the multi handle; the
// network thread drops it while it waits on the sockets curl asked for, so a resuming thread
// can start a transfer itself while the engine has nothing else in flight.
class NetworkEngine {
public:
    static NetworkEngine& shared() {
        static NetworkEngine engine;
        return engine;
    }

    NetworkEngine(const NetworkEngine&) = delete;
    NetworkEngine& operator=(const NetworkEngine&) = delete;

    ~NetworkEngine() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
        for (auto& [easy, transfer] : transfers_) curl_multi_remove_handle(multi_, easy);
        transfers_.clear();
        curl_multi_cleanup(multi_);
    }

    void add(std::shared_ptr<URLSessionDataTask> task) {
        if (startOnCallingThread(task)) return;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(task));
        }
        wake();
    }

    void wake() {
        const std::uint64_t one = 1;
        // A full counter (never, in practice) still leaves the descriptor readable.
        (void)!::write(wakeFd_.get(), &one, sizeof one);
    }

private:
    NetworkEngine() {
        // The thread reads these; made first, they are destroyed only after it is joined.
        resolveMutex();
        resolveEntries();
        curl_global_init(CURL_GLOBAL_DEFAULT);
        wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &NetworkEngine::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        thread_ = std::thread([this] { run(); });
    }

    void run() {
        std::vector<pollfd> ready;  // sockets the last wait found ready
        for (;;) {
            std::vector<pollfd> waitFor{{wakeFd_.get(), POLLIN, 0}};
            int waitMs = kIdleWaitMs;
            {
                std::lock_guard drive(driveMutex_);
                std::vector<std::shared_ptr<URLSessionDataTask>> added;
                {
                    std::lock_guard lock(mutex_);
                    if (stopping_) return;
                    added.swap(pending_);
                }
                for (auto& task : added) start(std::move(task));
                reapCancelled();
                for (const pollfd& entry : ready) act(entry.fd, readiness(entry.revents));
                ready.clear();
                // Runs what is due: new transfers, and curl's own time-outs.
                act(CURL_SOCKET_TIMEOUT, 0);
                long timeoutMs = -1;
                curl_multi_timeout(multi_, &timeoutMs);
                if (timeoutMs >= 0) waitMs = static_cast<int>(std::min<long>(timeoutMs, waitMs));
                for (const auto& [socket, what] : sockets_) {
                    short events = 0;
                    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= POLLIN;
                    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= POLLOUT;
                    waitFor.push_back({socket, events, 0});
                }
            }
            // Every new task, cancel and stop wakes the wait (and so does a transfer that a
            // resuming thread started, so that its socket joins the set).
            if (::poll(waitFor.data(), waitFor.size(), waitMs) <= 0) continue;
            if (waitFor.front().revents != 0) {
                std::uint64_t count = 0;
                (void)!::read(wakeFd_.get(), &count, sizeof count);
            }
            for (std::size_t i = 1; i < waitFor.size(); ++i) {
                if (waitFor[i].revents != 0) ready.push_back(waitFor[i]);
            }
        }
    }

    // Starts a plain-http transfer on the calling thread when the engine is idle, so that its
    // request goes out without waiting for the network thread to be scheduled; true when it
    // took the task. Never for https: the trust callback waits for the delegate queue, which
    // may be the caller's own. Only while nothing else is in flight, so that no other
    // transfer's callbacks run here.
    bool startOnCallingThread(std::shared_ptr<URLSessionDataTask>& task) {
        const auto& url = task->originalRequest().url();
        if (!url || url->scheme() != "http") return false;
        std::unique_lock drive(driveMutex_, std::try_to_lock);
        if (!drive.owns_lock() || !transfers_.empty()) return false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || !pending_.empty()) return false;
        }
        start(std::move(task));
        act(CURL_SOCKET_TIMEOUT, 0);  // resolves the literal and connects
        // A near peer has often accepted by now: the request goes out at once, as a blocking
        // client's would. (curl checks that the connection is up; if not, this does nothing.)
        std::vector<curl_socket_t> connecting;
        for (const auto& [socket, what] : sockets_) {
            if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) connecting.push_back(socket);
        }
        for (curl_socket_t socket : connecting) act(socket, CURL_CSELECT_OUT);
        drive.unlock();
        wake();  // the network thread takes the transfer's socket and time-outs from here
        return true;
    }

    static int readiness(short revents) {
        int mask = 0;
        if (revents & (POLLIN | POLLHUP)) mask |= CURL_CSELECT_IN;
        if (revents & POLLOUT) mask |= CURL_CSELECT_OUT;
        if (revents & (POLLERR | POLLNVAL)) mask |= CURL_CSELECT_ERR;
        return mask;
    }

    // With driveMutex_ held: lets curl act on a socket (or on what is due), then completes
    // every transfer it finished.
    void act(curl_socket_t socket, int mask) {
        int running = 0;
        curl_multi_socket_action(multi_, socket, mask, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) complete(message->easy_handle, message->data.result);
        }
    }

    // Called by curl, inside a call made with driveMutex_ held.
    static int onSocket(CURL*, curl_socket_t socket, int what, void* user, void*) {
        auto* engine = static_cast<NetworkEngine*>(user);
        if (what == CURL_POLL_REMOVE) {
            engine->sockets_.erase(socket);
        } else {
            engine->sockets_[socket] = what;
        }
        return 0;
    }

    void start(std::shared_ptr<URLSessionDataTask> task) {
        const URLRequest& request = task->originalRequest();
        if (task->isCanceling()) {
            task->finish(std::nullopt, nullptr, makeError(URLErrorCode::Cancelled, request.url()));
            return;
        }
        if (!request.url()) {
            task->finish(std::nullopt, nullptr, makeError(URLErrorCode::BadURL, std::nullopt));
            return;
        }
        const URL& url = *request.url();
        if (url.scheme() != "http" && url.scheme() != "https") {
            task->finish(std::nullopt, nullptr, makeError(URLErrorCode::UnsupportedURL, url));
            return;
        }
        const std::string& method = request.httpMethod();
        if (!isToken(method)) {
            task->finish(std::nullopt, nullptr, makeError(URLErrorCode::BadURL, url));
            return;
        }
        auto transfer = std::make_unique<Transfer>();
        transfer->task = std::move(task);
        transfer->url = url;
        transfer->easy.reset(curl_easy_init());
        if (!transfer->easy) {
            transfer->task->finish(std::nullopt, nullptr, makeError(URLErrorCode::Unknown, url));
            return;
        }
        CURL* easy = transfer->easy.get();
        if (auto session = transfer->task->session()) {
            transfer->maximumBodyBytes = session->configuration().maximumResponseBodyBytes;
        }
        // A declared length past the cap ends the exchange before any of the body arrives.
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::min<std::uint64_t>(
                             transfer->maximumBodyBytes,
                             static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()))));
        double seconds = request.timeoutInterval().count();
        if (!(seconds > 0)) seconds = URLRequest::kDefaultTimeoutInterval.count();
        auto timeout = std::chrono::milliseconds(
            std::max<long long>(1, static_cast<long long>(seconds * 1000.0)));
        transfer->deadline = std::chrono::steady_clock::now() + timeout;

        curl_easy_setopt(easy, CURLOPT_URL, url.absoluteString().c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");  // never an environment proxy
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Each exchange gets a connection and a handshake of its own, as an ephemeral session:
        // a reused connection would skip the trust decision of this task's session.
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        // No Accept-Encoding unless the request asks: the bridge and the portal answer small
        // JSON, and a peer that compresses it (brotli above all) spends far more setting up
        // than the bytes save. A request that asks gets the answer decoded; curl then sends
        // the field itself, with the request's value.
        const auto acceptEncoding = request.valueForHTTPHeaderField("Accept-Encoding");
        const bool decodes =
            acceptEncoding && !acceptEncoding->empty() && isSafeHeaderText(*acceptEncoding);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING,
                         decodes ? acceptEncoding->c_str() : nullptr);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &NetworkEngine::onData);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &NetworkEngine::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());

        const auto& body = request.httpBody();
        if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (method == "GET" ||
                   (!body && method != "POST" && method != "PUT" && method != "PATCH")) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            if (method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else {
            curl_off_t size = body ? static_cast<curl_off_t>(body->size()) : 0;
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size);
            curl_easy_setopt(
                easy, CURLOPT_COPYPOSTFIELDS,
                body && !body->empty() ? reinterpret_cast<const char*>(body->data()) : "");
            if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        // An empty body needs no type; curl would otherwise announce a form.
        if ((!body || body->empty()) && !request.valueForHTTPHeaderField("Content-Type")) {
            headers = curl_slist_append(headers, "Content-Type:");
        }
        for (const auto& [name, value] : request.allHTTPHeaderFields()) {
            if (!isToken(name) || !isSafeHeaderText(value)) continue;
            if (decodes && text::equalsCaseInsensitive(name, "Accept-Encoding")) continue;
            std::string line = name + ": " + value;
            if (value.empty()) line = name + ";";  // curl's spelling of an empty field
            headers = curl_slist_append(headers, line.c_str());
        }
        transfer->headers.reset(headers);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

        curl_slist* resolve = nullptr;
        for (const auto& entry : URLSession::resolveOverrides()) {
            resolve = curl_slist_append(resolve, entry.c_str());
        }
        transfer->resolve.reset(resolve);
        if (resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);

        if (url.scheme() == "https") {
            // The peer is judged by our own callback (the session's delegate), which checks the
            // host name too; curl's own checks would only repeat it against the system roots.
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &NetworkEngine::onSslContext);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, transfer.get());
        }

        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            transfer->task->finish(std::nullopt, nullptr, makeError(URLErrorCode::Unknown, url));
            return;
        }
        transfers_.emplace(easy, std::move(transfer));
    }

    void reapCancelled() {
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if (it->second->task->isCanceling()) {
                curl_multi_remove_handle(multi_, it->first);
                auto transfer = std::move(it->second);
                it = transfers_.erase(it);
                transfer->task->finish(std::nullopt, nullptr,
                                       makeError(URLErrorCode::Cancelled, transfer->url));
            } else {
                ++it;
            }
        }
    }

    void complete(CURL* easy, CURLcode result) {
        auto it = transfers_.find(easy);
        if (it == transfers_.end()) return;
        curl_multi_remove_handle(multi_, easy);
        auto transfer = std::move(it->second);
        transfers_.erase(it);
        auto& task = transfer->task;
        if (task->isCanceling()) {
            task->finish(std::nullopt, nullptr, makeError(URLErrorCode::Cancelled, transfer->url));
        } else if (result == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            auto response = std::make_shared<const HTTPURLResponse>(
                transfer->url, status, std::move(transfer->responseHeaders));
            task->finish(std::move(transfer->received), std::move(response), nullptr);
        } else if (transfer->bodyTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            task->finish(std::nullopt, nullptr,
                         makeError(URLErrorCode::DataLengthExceedsMaximum, transfer->url,
                                   transfer->maximumBodyBytes));
        } else {
            URLErrorCode code = transfer->trustFailure.value_or(mapCurlResult(result));
            task->finish(std::nullopt, nullptr, makeError(code, transfer->url));
        }
    }

    static size_t onData(char* bytes, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
        if (size * count > transfer->maximumBodyBytes - transfer->received.size()) {
            // A reply without a declared length (chunked, or until close) is cut here; returning
            // short makes curl end the transfer.
            transfer->bodyTooLarge = true;
            transfer->received = Data();
            return 0;
        }
        transfer->received.insert(transfer->received.end(), begin, begin + size * count);
        return size * count;
    }

    static size_t onHeader(char* bytes, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        std::string_view line(bytes, size * count);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // A new status line (after an interim 1xx reply): only the final reply's fields count.
            transfer->responseHeaders.clear();
            return size * count;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return size * count;
        std::string name(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        auto [it, inserted] = transfer->responseHeaders.emplace(name, std::string(value));
        if (!inserted) it->second.append(", ").append(value);
        return size * count;
    }

    static CURLcode onSslContext(CURL*, void* sslContext, void* user) {
        SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext),
                                         &NetworkEngine::onVerifyChain, user);
        return CURLE_OK;
    }

    // Runs inside the TLS handshake on the network thread: asks the session's delegate on its
    // queue and waits for the answer, so no request byte leaves before trust is decided.
    static int onVerifyChain(X509_STORE_CTX* context, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        bool trusted = decideTrust(*transfer, context);
        X509_STORE_CTX_set_error(context,
                                 trusted ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
        return trusted ? 1 : 0;
    }

    static bool decideTrust(Transfer& transfer, X509_STORE_CTX* context) {
        transfer.trustFailure = URLErrorCode::ServerCertificateUntrusted;
        std::vector<std::shared_ptr<const Certificate>> chain;
        auto append = [&chain](X509* x509) {
            unsigned char* der = nullptr;
            int length = i2d_X509(x509, &der);
            if (length <= 0) return;
            Data bytes(der, der + length);
            OPENSSL_free(der);
            if (auto certificate = Certificate::createWithData(bytes)) {
                chain.push_back(std::move(certificate));
            }
        };
        X509* leaf = X509_STORE_CTX_get0_cert(context);
        if (leaf == nullptr) return false;
        append(leaf);
        if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context)) {
            for (int i = 0; i < sk_X509_num(sent); ++i) {
                X509* x509 = sk_X509_value(sent, i);
                if (X509_cmp(x509, leaf) != 0) append(x509);
            }
        }
        if (chain.empty()) return false;

        const URL& url = *transfer.url;
        auto trust = std::make_shared<ServerTrust>(std::move(chain), url.host());
        auto challenge = std::make_shared<URLAuthenticationChallenge>(
            std::string(kURLAuthenticationMethodServerTrust), url.host(),
            url.effectivePort().value_or(443), trust);
        auto answer = std::make_shared<ChallengeAnswer>();
        auto session = transfer.task->session();
        if (!session) return false;
        transfer.task->setPendingChallenge([answer] { answer->abort(); });
        session->delegateQueue()->async([session, challenge, answer] {
            auto reply = [answer](URLSessionAuthChallengeDisposition disposition,
                                  std::shared_ptr<const URLCredential> credential) {
                answer->set(disposition, std::move(credential));
            };
            if (const auto& delegate = session->delegate()) {
                delegate->didReceiveChallenge(session, challenge, reply);
            } else {
                reply(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
            }
        });
        auto decision = answer->wait(transfer.deadline);
        transfer.task->setPendingChallenge(nullptr);
        if (!decision) {
            transfer.trustFailure =
                transfer.task->isCanceling() ? URLErrorCode::Cancelled : URLErrorCode::TimedOut;
            return false;
        }
        auto [disposition, credential] = *decision;
        if (challenge->isCancelled() ||
            disposition == URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge) {
            transfer.trustFailure = URLErrorCode::Cancelled;
            return false;
        }
        if (disposition == URLSessionAuthChallengeDisposition::UseCredential && credential &&
            credential->serverTrust() == trust) {
            transfer.trustFailure.reset();
            return true;
        }
        TrustEvaluation evaluation = trust->evaluate();
        if (evaluation.evaluated && (evaluation.result == TrustResult::Proceed ||
                                     evaluation.result == TrustResult::Unspecified)) {
            transfer.trustFailure.reset();
            return true;
        }
        return false;
    }

    ScopedFd wakeFd_;  // an eventfd: written to wake the network thread's wait
    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<URLSessionDataTask>> pending_;  // guarded by mutex_
    bool stopping_ = false;                                     // guarded by mutex_
    // Held by whoever calls into multi_; lock it before mutex_ when both are needed.
    std::mutex driveMutex_;
    std::map<CURL*, std::unique_ptr<Transfer>> transfers_;  // guarded by driveMutex_
    std::map<curl_socket_t, int> sockets_;  // guarded by driveMutex_; what curl waits for
};

}  // namespace detail

void URLSessionDelegate::didReceiveChallenge(const std::shared_ptr<URLSession>&,
                                             const std::shared_ptr<URLAuthenticationChallenge>&,
                                             ChallengeCompletion completionHandler) {
    completionHandler(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
}

URLSessionDataTask::URLSessionDataTask(Passkey, std::uint64_t identifier, URLRequest request,
                                       std::shared_ptr<URLSession> session,
                                       DataTaskCompletion completion)
    : identifier_(identifier),
      request_(std::move(request)),
      session_(std::move(session)),
      completion_(std::move(completion)) {}

URLSessionDataTask::State URLSessionDataTask::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool URLSessionDataTask::isCanceling() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Canceling;
}

std::shared_ptr<URLSession> URLSessionDataTask::session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

void URLSessionDataTask::setPendingChallenge(std::function<void()> wake) {
    std::unique_lock lock(mutex_);
    if (wake && state_ == State::Canceling) {
        lock.unlock();
        wake();
        return;
    }
    wakeChallenge_ = std::move(wake);
}

void URLSessionDataTask::resume() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Suspended) return;
        state_ = State::Running;
        countResumed(this);
    }
    detail::NetworkEngine::shared().add(shared_from_this());
}

void URLSessionDataTask::cancel() {
    State previous;
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        previous = state_;
        if (previous != State::Suspended && previous != State::Running) return;
        state_ = State::Canceling;
        wake = wakeChallenge_;
    }
    if (previous == State::Suspended) {
        finish(std::nullopt, nullptr, makeError(URLErrorCode::Cancelled, request_.url()));
        return;
    }
    if (wake) wake();
    detail::NetworkEngine::shared().wake();
}

void URLSessionDataTask::finish(std::optional<Data> data,
                                std::shared_ptr<const HTTPURLResponse> response, ErrorPtr error) {
    DataTaskCompletion completion;
    std::shared_ptr<URLSession> session;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Completed) return;
        state_ = State::Completed;
        completion = std::exchange(completion_, nullptr);
        session = std::exchange(session_, nullptr);
        wakeChallenge_ = nullptr;
    }
    auto inFlight = takeResumed(this);
    if (!session) return;
    session->delegateQueue()->async([self = shared_from_this(), session,
                                     completion = std::move(completion), data = std::move(data),
                                     response = std::move(response), error = std::move(error),
                                     inFlight = std::move(inFlight)]() mutable {
        if (completion) completion(std::move(data), std::move(response), std::move(error));
        session->taskFinished(self);
    });
}

std::shared_ptr<URLSession> URLSession::create(URLSessionConfiguration configuration,
                                               std::shared_ptr<URLSessionDelegate> delegate,
                                               std::shared_ptr<DispatchQueue> delegateQueue) {
    if (!delegateQueue) delegateQueue = DispatchQueue::createSerial("pf.URLSession.delegate");
    return std::make_shared<URLSession>(Passkey{}, configuration, std::move(delegate),
                                        std::move(delegateQueue));
}

URLSession::URLSession(Passkey, URLSessionConfiguration configuration,
                       std::shared_ptr<URLSessionDelegate> delegate,
                       std::shared_ptr<DispatchQueue> delegateQueue)
    : configuration_(configuration),
      delegate_(std::move(delegate)),
      delegateQueue_(std::move(delegateQueue)) {}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(
    const URLRequest& request, DataTaskCompletion completionHandler) {
    static std::atomic<std::uint64_t> nextIdentifier{1};
    std::lock_guard lock(mutex_);
    if (invalidated_) return nullptr;
    auto task = std::make_shared<URLSessionDataTask>(
        URLSessionDataTask::Passkey{}, nextIdentifier.fetch_add(1), request, shared_from_this(),
        std::move(completionHandler));
    tasks_.insert(task);
    return task;
}

void URLSession::invalidateAndCancel() {
    std::set<std::shared_ptr<URLSessionDataTask>> tasks;
    {
        std::lock_guard lock(mutex_);
        invalidated_ = true;
        tasks = tasks_;
    }
    for (const auto& task : tasks) task->cancel();
}

void URLSession::taskFinished(const std::shared_ptr<URLSessionDataTask>& task) {
    std::lock_guard lock(mutex_);
    tasks_.erase(task);
}

std::size_t urlSessionTasksInFlight() { return tasksInFlight.load(); }

void URLSession::addResolveOverride(std::string entry) {
    std::lock_guard lock(resolveMutex());
    resolveEntries().push_back(std::move(entry));
}

void URLSession::removeResolveOverride(std::string_view entry) {
    std::lock_guard lock(resolveMutex());
    auto& entries = resolveEntries();
    auto it = std::find(entries.begin(), entries.end(), entry);
    if (it != entries.end()) entries.erase(it);
}

std::vector<std::string> URLSession::resolveOverrides() {
    std::lock_guard lock(resolveMutex());
    return resolveEntries();
}

}  // namespace pf
