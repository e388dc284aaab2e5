/*
 * Forwards cancellation to the owned requester; without one, cancel does nothing.
 */
#include "sdk/Http/KXRequest.h"

void KXRequest::cancel() {
    if (httpRequester_) httpRequester_->cancelRequest();
}
