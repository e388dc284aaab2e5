#pragma once

// URL loading as the platform's sessions offer it, on libcurl: a session made from a
// configuration, with a delegate that answers the server-trust challenge and a serial delegate
// queue on which challenges and task completions run. Data tasks start suspended; resume()
// hands them to the one process-wide network thread (a curl multi handle), cancel() ends them
// with a cancellation error. While that thread has nothing in flight, resume() of a plain-http
// task connects and sends on the calling thread itself (no thread hop before the request goes
// out); the network thread carries the exchange on from there (reply, time-outs, cancel). A task
// holds its session, and the session its unfinished tasks, until the task's completion has run.
//
// Example:
//   auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral());
//   auto task = session->dataTaskWithRequest(request, [](auto data, auto response, auto error) {});
//   task->resume();

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/Error.h"
#include "platform/HTTPURLResponse.h"
#include "platform/URLAuthenticationChallenge.h"
#include "platform/URLRequest.h"
#include "platform/Value.h"

namespace pf {

// Domain, user-info key and codes of the transport errors a task completes with.
inline constexpr std::string_view kURLErrorDomain = "NSURLErrorDomain";
inline constexpr std::string_view kURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";
enum class URLErrorCode : std::int64_t {
    Unknown = -1,
    Cancelled = -999,
    BadURL = -1000,
    TimedOut = -1001,
    UnsupportedURL = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    BadServerResponse = -1011,
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
    DataLengthExceedsMaximum = -1103,  // the reply's body passed the session's cap
};

// The largest reply body a session accepts unless its configuration says otherwise.
inline constexpr std::uint64_t kDefaultMaximumResponseBodyBytes = 16u << 20;

class URLSession;
class URLSessionDataTask;
namespace detail {
class NetworkEngine;
}

// Called once per task on the session's delegate queue: the body (empty when there was none)
// and the response after an answer, or the transport error and neither.
using DataTaskCompletion = std::function<void(
    std::optional<Data> data, std::shared_ptr<const HTTPURLResponse> response, ErrorPtr error)>;

// Sessions keep no cookies, cache or credentials in any case; the configuration says so.
struct URLSessionConfiguration {
    bool isEphemeral = true;
    // Replies whose body is larger fail with URLErrorCode::DataLengthExceedsMaximum and hand
    // over no bytes: a hostile or broken peer cannot make the process hold gigabytes.
    std::uint64_t maximumResponseBodyBytes = kDefaultMaximumResponseBodyBytes;
    static URLSessionConfiguration ephemeral() { return {}; }
};

// A session's delegate. Held strongly by its session. Its one optional method has a default.
class URLSessionDelegate {
public:
    virtual ~URLSessionDelegate() = default;
    // Answers a session-level challenge (server trust) on the delegate queue. The completion
    // may be called later, from any thread; the TLS handshake waits for it (at most the
    // request's time-out). The default performs default handling.
    virtual void didReceiveChallenge(const std::shared_ptr<URLSession>& session,
                                     const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                                     ChallengeCompletion completionHandler);
};

class URLSessionDataTask : public std::enable_shared_from_this<URLSessionDataTask> {
    struct Passkey {};

public:
    enum class State { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };

    URLSessionDataTask(Passkey, std::uint64_t identifier, URLRequest request,
                       std::shared_ptr<URLSession> session, DataTaskCompletion completion);
    URLSessionDataTask(const URLSessionDataTask&) = delete;
    URLSessionDataTask& operator=(const URLSessionDataTask&) = delete;

    std::uint64_t taskIdentifier() const { return identifier_; }
    const URLRequest& originalRequest() const { return request_; }
    State state() const;

    // Starts a suspended task; does nothing in any other state. Any thread. The completion
    // never runs inside this call: it is always queued on the delegate queue.
    void resume();
    // Ends a suspended or running task: it completes with URLErrorCode::Cancelled (unless it has
    // already completed). Any thread.
    void cancel();

private:
    friend class URLSession;
    friend class detail::NetworkEngine;

    // Delivers the outcome once, on the delegate queue; later calls do nothing.
    void finish(std::optional<Data> data, std::shared_ptr<const HTTPURLResponse> response,
                ErrorPtr error);
    bool isCanceling() const;
    std::shared_ptr<URLSession> session() const;
    // The network thread parks an unanswered challenge here so that cancel() can wake it.
    void setPendingChallenge(std::function<void()> wake);

    const std::uint64_t identifier_;
    const URLRequest request_;
    mutable std::mutex mutex_;
    State state_ = State::Suspended;       // guarded by mutex_
    std::shared_ptr<URLSession> session_;  // guarded by mutex_; dropped once delivered
    DataTaskCompletion completion_;        // guarded by mutex_; taken once
    std::function<void()> wakeChallenge_;  // guarded by mutex_
};

class URLSession : public std::enable_shared_from_this<URLSession> {
    struct Passkey {};

public:
    // Makes a session. Without a delegate queue the session makes a serial queue of its own.
    static std::shared_ptr<URLSession> create(URLSessionConfiguration configuration,
                                              std::shared_ptr<URLSessionDelegate> delegate = {},
                                              std::shared_ptr<DispatchQueue> delegateQueue = {});
    URLSession(Passkey, URLSessionConfiguration configuration,
               std::shared_ptr<URLSessionDelegate> delegate,
               std::shared_ptr<DispatchQueue> delegateQueue);
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    const URLSessionConfiguration& configuration() const { return configuration_; }
    const std::shared_ptr<URLSessionDelegate>& delegate() const { return delegate_; }
    const std::shared_ptr<DispatchQueue>& delegateQueue() const { return delegateQueue_; }

    // Makes a suspended task for a copy of the request; null once the session is invalidated.
    std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request,
                                                            DataTaskCompletion completionHandler);
    // Cancels every unfinished task; the session makes no further tasks.
    void invalidateAndCancel();

    // Test-only: process-wide host overrides in curl's "host:port:address" form, so that test
    // host names reach 127.0.0.1 without DNS. Applied to tasks resumed afterwards.
    static void addResolveOverride(std::string entry);
    static void removeResolveOverride(std::string_view entry);
    static std::vector<std::string> resolveOverrides();

private:
    friend class URLSessionDataTask;
    void taskFinished(const std::shared_ptr<URLSessionDataTask>& task);

    const URLSessionConfiguration configuration_;
    const std::shared_ptr<URLSessionDelegate> delegate_;
    const std::shared_ptr<DispatchQueue> delegateQueue_;
    std::mutex mutex_;
    std::set<std::shared_ptr<URLSessionDataTask>> tasks_;  // guarded by mutex_; unfinished
    bool invalidated_ = false;                             // guarded by mutex_
};

}  // namespace pf
