/*
 * Turns the callbacks of one HTTP request into a single verdict for the task delegate.
 * didReceiveResponse and didReceiveData gather the status and the body. Each ending method marks
 * the request done, updates TallyNetworkUtil's last network error and calls tell. tell wraps the
 * gathered response, body and error in a TallyHTTPResponse and calls the delegate method that
 * matches the outcome.
 */
#include "analytics/sender/TallyConnectionDelegate.h"

#include "analytics/support/TallyNetworkUtil.h"
#include "analytics/support/TallyUtil.h"

TallyConnectionDelegate::TallyConnectionDelegate(
    std::weak_ptr<TallyHttpAsyncTaskDelegate> httpTaskDelegate,
    std::weak_ptr<TallyHttpAsyncTask> httpTask)
    : httpTaskDelegate_(std::move(httpTaskDelegate)), httpTask_(std::move(httpTask)) {}

void TallyConnectionDelegate::didReceiveResponse(
    std::shared_ptr<const pf::HTTPURLResponse> response) {
    TallyUtil::logf(2, "Tally: HTTP connection delegate received response[%@]",
                    pf::format("status %lld", static_cast<long long>(response->statusCode())));
    response_ = std::move(response);
}

void TallyConnectionDelegate::didReceiveData(const pf::Data& data) {
    // Appends each chunk, so the body grows across calls in arrival order.
    body_.insert(body_.end(), data.begin(), data.end());
}

void TallyConnectionDelegate::didFinishLoading() {
    done_ = true;
    // A request that ended without a response counts as status 0, which falls outside 200-299 and
    // is reported as a failure.
    const std::int64_t status = response_ ? response_->statusCode() : 0;
    // Only a 2xx status is a success; a 304 or a 404, for example, records the load-failed error
    // and goes to requestDidFail.
    if (status >= 200 && status <= 299) {
        TallyNetworkUtil::setLastNetworkOperationError(nullptr);
        tell(Outcome::Success);
    } else {
        TallyNetworkUtil::setLastNetworkOperationError(
            std::make_shared<pf::Error>(kLoadFailedDomain, kLoadFailedCode));
        tell(Outcome::Fail);
    }
}

void TallyConnectionDelegate::didFailWithError(pf::ErrorPtr error) {
    error_ = error;
    done_ = true;
    TallyNetworkUtil::setLastNetworkOperationError(std::move(error));
    tell(Outcome::Fail);
}

void TallyConnectionDelegate::didCancelAuthenticationChallenge() {
    done_ = true;
    TallyNetworkUtil::setLastNetworkOperationError(nullptr);
    tell(Outcome::Fail);
}

void TallyConnectionDelegate::connectionCanceled() {
    done_ = true;
    tell(Outcome::Cancel);
}

std::shared_ptr<TallyHTTPResponse> TallyConnectionDelegate::constructResponse() const {
    return std::make_shared<TallyHTTPResponse>(response_, body_, error_);
}

void TallyConnectionDelegate::tell(Outcome outcome) {
    auto delegate = httpTaskDelegate_.lock();
    auto task = httpTask_.lock();
    // Both ends are held weakly, so once the delegate or the task is gone the outcome is dropped
    // and no response is built.
    if (!delegate || !task) return;
    try {
        switch (outcome) {
            case Outcome::Fail:
                delegate->requestDidFail(task, constructResponse());
                break;
            case Outcome::Cancel:
                delegate->requestDidCancel(task, constructResponse());
                break;
            case Outcome::Success:
                delegate->requestSuccessful(task, constructResponse());
                break;
        }
    } catch (...) {
        // Exceptions thrown by the delegate go to the SDK handler, so they never unwind back into
        // the connection callback.
        TallyUtil::handleCurrentException();
    }
}
