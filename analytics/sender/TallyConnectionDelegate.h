#pragma once

// Receives the events of one analytics HTTP request on the run loop its task was started in:
// the response, the body, the end or the failure. It collects the answer, records the last
// network error in TallyNetworkUtil and tells the task delegate how the request ended, once.
// Owned by its task; run-loop thread only.

#include <memory>
#include <optional>

#include "analytics/sender/TallyHTTPResponse.h"
#include "analytics/sender/TallyHttpAsyncTask.h"
#include "platform/Error.h"
#include "platform/HTTPURLResponse.h"
#include "platform/Value.h"

class TallyConnectionDelegate {
public:
    // Domain and code of the error a finished request with a status outside 200-299 leaves.
    static constexpr const char* kLoadFailedDomain = "Failed to load url";
    static constexpr std::int64_t kLoadFailedCode = 4;

    TallyConnectionDelegate(std::weak_ptr<TallyHttpAsyncTaskDelegate> httpTaskDelegate,
                            std::weak_ptr<TallyHttpAsyncTask> httpTask);
    TallyConnectionDelegate(const TallyConnectionDelegate&) = delete;
    TallyConnectionDelegate& operator=(const TallyConnectionDelegate&) = delete;

    void didReceiveResponse(std::shared_ptr<const pf::HTTPURLResponse> response);
    void didReceiveData(const pf::Data& data);
    void didFinishLoading();
    void didFailWithError(pf::ErrorPtr error);
    // The server's trust was refused: the request failed, but the network itself is fine.
    void didCancelAuthenticationChallenge();
    // Marks the request done and tells the delegate it was cancelled.
    void connectionCanceled();

    std::shared_ptr<TallyHTTPResponse> constructResponse() const;
    bool isDone() const { return done_; }
    const std::shared_ptr<const pf::HTTPURLResponse>& response() const { return response_; }
    const pf::ErrorPtr& error() const { return error_; }
    const std::weak_ptr<TallyHttpAsyncTaskDelegate>& httpTaskDelegate() const {
        return httpTaskDelegate_;
    }

private:
    enum class Outcome { Fail, Cancel, Success };
    void tell(Outcome outcome);

    std::weak_ptr<TallyHttpAsyncTaskDelegate> httpTaskDelegate_;
    std::weak_ptr<TallyHttpAsyncTask> httpTask_;
    pf::Data body_;
    std::shared_ptr<const pf::HTTPURLResponse> response_;
    pf::ErrorPtr error_;
    bool done_ = false;
};
