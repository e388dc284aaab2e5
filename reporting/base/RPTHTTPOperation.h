#pragma once

// One request of the reporting SDK's service client: started on the main thread, it runs one
// exchange and keeps the response, the body and the error. Its completion is delivered on the
// main queue unless the operation was cancelled. Operations run one at a time on an
// RPTHTTPOperationQueue. Created with operationWithRequest; main thread for all but cancel.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Error.h"
#include "platform/HTTPURLResponse.h"
#include "platform/URLRequest.h"
#include "platform/Value.h"

namespace pf {
class URLSessionDataTask;
}

class RPTHTTPOperation : public std::enable_shared_from_this<RPTHTTPOperation> {
    struct Passkey {};

public:
    // The operation, the body (nothing after a failure) and the transport error.
    using Completion = std::function<void(std::shared_ptr<RPTHTTPOperation> operation,
                                          std::optional<pf::Data> data, pf::ErrorPtr error)>;

    static std::shared_ptr<RPTHTTPOperation> operationWithRequest(pf::URLRequest request);
    RPTHTTPOperation(Passkey, pf::URLRequest request);
    RPTHTTPOperation(const RPTHTTPOperation&) = delete;
    RPTHTTPOperation& operator=(const RPTHTTPOperation&) = delete;

    const pf::URLRequest& URLRequest() const { return request_; }
    std::shared_ptr<const pf::HTTPURLResponse> response() const;
    std::optional<pf::Data> data() const;
    pf::ErrorPtr error() const;
    bool isExecuting() const;
    bool isFinished() const;
    bool isCancelled() const;
    bool isConcurrent() const { return true; }

    // Installs the caller's completion (null removes it).
    void setCompletion(Completion completion);
    // Starts the exchange on the main thread (posted there from any other thread); a cancelled
    // operation finishes at once.
    void start();
    // Cancels the exchange; a running operation finishes at once and its completion is never
    // called. Any thread.
    void cancel();

    // Called once when the operation reaches finished (the queue moves on).
    void setFinishObserver(std::function<void()> observer);

private:
    void startOnMain();
    void finish();
    void deliver();

    const pf::URLRequest request_;
    mutable std::mutex mutex_;
    std::shared_ptr<const pf::HTTPURLResponse> response_;  // guarded by mutex_
    std::optional<pf::Data> data_;                         // guarded by mutex_
    pf::ErrorPtr error_;                                   // guarded by mutex_
    bool executing_ = false;                               // guarded by mutex_
    bool finished_ = false;                                // guarded by mutex_
    bool cancelled_ = false;                               // guarded by mutex_
    Completion completion_;                                // guarded by mutex_
    std::function<void()> finishObserver_;                 // guarded by mutex_
    std::shared_ptr<pf::URLSessionDataTask> task_;         // guarded by mutex_
};

// Runs operations strictly one after another in the order they were added: the next starts
// when the one before has finished. Any thread.
class RPTHTTPOperationQueue : public std::enable_shared_from_this<RPTHTTPOperationQueue> {
public:
    RPTHTTPOperationQueue() = default;
    RPTHTTPOperationQueue(const RPTHTTPOperationQueue&) = delete;
    RPTHTTPOperationQueue& operator=(const RPTHTTPOperationQueue&) = delete;

    void addOperation(std::shared_ptr<RPTHTTPOperation> operation);
    // Queued and running operations, in order.
    std::vector<std::shared_ptr<RPTHTTPOperation>> operations() const;
    std::size_t operationCount() const;

private:
    void startNext();

    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<RPTHTTPOperation>> operations_;  // guarded by mutex_; front runs
    bool running_ = false;                                      // guarded by mutex_
};
