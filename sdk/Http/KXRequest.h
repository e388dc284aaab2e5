#pragma once

// The cancellable handle the send API returns: it owns one running requester (or none) and
// keeps it alive without affecting the exchange. Used on the main queue.

#include <memory>

#include "sdk/Http/KXHttpRequester.h"

class KXRequest {
public:
    // A handle without requester.
    KXRequest() = default;
    // A handle that owns the requester (which may be null).
    explicit KXRequest(std::shared_ptr<KXHttpRequester> httpRequester)
        : httpRequester_(std::move(httpRequester)) {}

    const std::shared_ptr<KXHttpRequester>& httpRequester() const { return httpRequester_; }
    void setHttpRequester(std::shared_ptr<KXHttpRequester> requester) {
        httpRequester_ = std::move(requester);
    }

    // Cancels the requester's exchange; the operation then completes with code 26. Does
    // nothing without requester.
    void cancel();

private:
    std::shared_ptr<KXHttpRequester> httpRequester_;
};
