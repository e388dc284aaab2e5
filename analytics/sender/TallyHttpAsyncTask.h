#pragma once

// One asynchronous HTTP request of the analytics SDK, run on a run loop, plus the class
// operations that build requests, URLs and query strings. The request goes through a
// pf::URLSession of its own whose delegate evaluates server trust (TallyNetworkUtil's
// anchors, or the system's roots); its events reach the task's TallyConnectionDelegate on the
// run loop the task was started in, which tells the task delegate how it ended. A started task
// keeps itself alive until it has ended.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "analytics/sender/TallyHTTPResponse.h"
#include "platform/RunLoop.h"
#include "platform/URL.h"
#include "platform/URLRequest.h"
#include "platform/URLSession.h"
#include "platform/Value.h"

class TallyConnectionDelegate;
class TallyHttpAsyncTask;

// Told how a request ended, on the run loop the task was started in.
class TallyHttpAsyncTaskDelegate {
public:
    virtual ~TallyHttpAsyncTaskDelegate() = default;
    virtual void requestDidFail(const std::shared_ptr<TallyHttpAsyncTask>& task,
                                const std::shared_ptr<TallyHTTPResponse>& response) = 0;
    virtual void requestDidCancel(const std::shared_ptr<TallyHttpAsyncTask>& task,
                                  const std::shared_ptr<TallyHTTPResponse>& response) = 0;
    // Only for status codes 200-299.
    virtual void requestSuccessful(const std::shared_ptr<TallyHttpAsyncTask>& task,
                                   const std::shared_ptr<TallyHTTPResponse>& response) = 0;
};

// Seconds a request may take; read at each request (tests shorten it).
extern double TallyHttpAsyncTaskDefaultTimeoutInterval;

class TallyHttpAsyncTask : public std::enable_shared_from_this<TallyHttpAsyncTask> {
    struct Passkey {};

public:
    using HeaderFields = std::map<std::string, std::string>;
    using Delegate = std::weak_ptr<TallyHttpAsyncTaskDelegate>;
    // A query as text or as a dictionary of texts.
    using Query = std::variant<std::string, std::map<std::string, std::string>>;
    // The platform's cache policy that reloads ignoring local and remote cache data.
    static constexpr int kReloadIgnoringLocalAndRemoteCacheData = 4;
    // Redirects followed before a request fails.
    static constexpr int kMaxRedirects = 5;

    static std::shared_ptr<TallyHttpAsyncTask> get(const std::string& url, Delegate delegate);
    static std::shared_ptr<TallyHttpAsyncTask> get(const std::string& url,
                                                   const HeaderFields& headerFields,
                                                   Delegate delegate);
    static std::shared_ptr<TallyHttpAsyncTask> post(const std::string& url,
                                                    std::optional<pf::Data> body,
                                                    Delegate delegate);
    static std::shared_ptr<TallyHttpAsyncTask> post(const std::string& url,
                                                    std::optional<pf::Data> body,
                                                    const HeaderFields& headerFields,
                                                    Delegate delegate);
    static std::shared_ptr<TallyHttpAsyncTask> sendMethod(
        const std::string& method, std::optional<pf::URL> url, std::optional<pf::Data> body,
        const HeaderFields& headerFields, Delegate delegate, bool startImmediately = true);
    // The full form; timeoutInterval in whole seconds.
    static std::shared_ptr<TallyHttpAsyncTask> sendMethod(
        const std::string& method, std::optional<pf::URL> url, std::optional<pf::Data> body,
        const HeaderFields& headerFields, std::int32_t timeoutInterval, int cachePolicy,
        Delegate delegate, bool startImmediately);

    // "k=v" pairs joined with "&", no escaping, in key order.
    static std::string queryDictionaryToString(const std::map<std::string, std::string>& query);
    // Pieces split at "&", each at "=": a lone key gets ""; parts after the second are
    // ignored; a later duplicate replaces the earlier.
    static std::map<std::string, std::string> stringToQueryDictionary(std::string_view query);
    // "<protocol or http>://<host>[:<port>][/<path>][?<query>]", the port left out when it is
    // 0 or the scheme's default; nothing when the result does not parse.
    static std::optional<pf::URL> urlWithProtocol(const std::optional<std::string>& protocol,
                                                  const std::optional<std::string>& host, int port,
                                                  const std::optional<std::string>& path,
                                                  const std::optional<Query>& query);

    explicit TallyHttpAsyncTask(Passkey);
    TallyHttpAsyncTask(const TallyHttpAsyncTask&) = delete;
    TallyHttpAsyncTask& operator=(const TallyHttpAsyncTask&) = delete;

    // Starts the request; its events arrive on that run loop. Once only.
    void startInRunLoop(pf::RunLoop& runLoop);
    // Cancels the request; the task delegate is not called. Any thread.
    void cancelTask();

    // The caller's label (the data sender's block identifier). Thread of the run loop.
    const std::string& tag() const { return tag_; }
    void setTag(std::string tag) { tag_ = std::move(tag); }
    pf::Dictionary& taskParams() { return taskParams_; }
    const pf::URLRequest& request() const { return request_; }
    const std::shared_ptr<TallyConnectionDelegate>& connectionDelegate() const {
        return connectionDelegate_;
    }

private:
    friend class TallyConnectionDelegate;
    // Sends the request (again, for a redirect) and hands the outcome to the run loop.
    void load(const pf::URLRequest& request);
    bool isCancelled() const;

    pf::URLRequest request_;
    std::shared_ptr<TallyConnectionDelegate> connectionDelegate_;
    std::string tag_;
    pf::Dictionary taskParams_;
    pf::RunLoop::Handle runLoop_;  // set once by startInRunLoop
    mutable std::mutex mutex_;
    std::shared_ptr<pf::URLSessionDataTask> dataTask_;  // guarded by mutex_
    bool cancelled_ = false;                            // guarded by mutex_
    bool started_ = false;                              // guarded by mutex_
};
