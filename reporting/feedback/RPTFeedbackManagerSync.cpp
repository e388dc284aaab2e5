// RPTFeedbackManager's sync as named stages on the main queue. A send or fetch builds the
// request (RPTFeedbackRequest.h) and `send`s it; its completion hands the `Exchange` to
// `finishRequest`, which reads the answer (RPTFeedbackAnswer.h) and merges it, then tells the
// caller's stage. Delayed stages (the 2.0 s retry, the fetch after a conflict, the next queued
// message) go through `later`.

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Text.h"
#include "reporting/base/RPTHTTPOperation.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTLog.h"
#include "reporting/feedback/RPTFeedbackAnswer.h"
#include "reporting/feedback/RPTFeedbackManager.h"
#include "reporting/feedback/RPTFeedbackRequest.h"

using namespace std::chrono_literals;

// One request and its answer, handed whole from stage to stage.
struct RPTFeedbackManager::Exchange {
    Finish finish = nullptr;                              // the caller's last stage
    std::shared_ptr<const pf::HTTPURLResponse> response;  // none after a connection failure
    std::optional<pf::Data> data;                         // the answer's body
    pf::ErrorPtr error;                                   // the connection's failure
};

// ---- Hops -------------------------------------------------------------------------------

void RPTFeedbackManager::send(const std::shared_ptr<Exchange>& exchange, pf::URLRequest request) {
    // The operation is kept in operation_ while it is in flight. The completion clears that slot
    // only if it still holds this same operation, so it leaves alone an operation that a later
    // send put there.
    auto operation = RPTHTTPOperation::operationWithRequest(std::move(request));
    operation_ = operation;
    // The completion holds only a weak pointer, so a request in flight does not keep the manager
    // alive. If the manager is gone when the answer arrives, the answer is dropped and
    // finishRequest never runs. The Exchange itself is held by the completion until it runs.
    std::weak_ptr<RPTFeedbackManager> weak = weak_from_this();
    operation->setCompletion([weak, exchange](const std::shared_ptr<RPTHTTPOperation>& op,
                                              std::optional<pf::Data> data, pf::ErrorPtr error) {
        auto self = weak.lock();
        if (!self) return;
        if (self->operation_ == op) self->operation_.reset();
        // A null operation gives a null response, and finishRequest treats that like a connection
        // failure.
        exchange->response = op ? op->response() : nullptr;
        exchange->data = std::move(data);
        exchange->error = std::move(error);
        self->finishRequest(exchange);
    });
    // Started only after the completion is set, so even an immediate answer reaches finishRequest.
    operation->start();
}

// Runs a member stage on the main queue at the current clock's now plus delay. Under a virtual
// clock the stage fires only when the clock is advanced. The stage is skipped if the manager has
// been destroyed. The returned handle lets a caller cancel it, which submitPendingMessages does
// with its retry.
std::shared_ptr<pf::Clock::Scheduled> RPTFeedbackManager::later(std::chrono::milliseconds delay,
                                                                Stage stage) {
    std::weak_ptr<RPTFeedbackManager> weak = weak_from_this();
    auto clock = pf::Clock::current();
    return clock->schedule(clock->now() + delay, pf::ClockTarget::queue(pf::DispatchQueue::main()),
                           [weak, stage] {
                               if (auto self = weak.lock()) ((*self).*stage)();
                           });
}

// ---- Sending and fetching ---------------------------------------------------------------

void RPTFeedbackManager::updateMessagesList() {
    // Only one request runs at a time. A call made while one is in flight is dropped here, unlike
    // submitPendingMessages, which schedules a retry.
    if (networkRequestInProgress_) return;
    // Pending messages are sent first. A GET is made only when nothing is pending, since a send's
    // answer already carries the thread, which finishRequest merges.
    if (!messagesWithStatus(RPTFeedbackMessageStatusPending).empty()) {
        submitPendingMessages();
    } else {
        fetchMessageUpdates();
    }
}

void RPTFeedbackManager::updateMessagesListIfRequired() {
    // With no lastCheck_ the last check counts as time 0, so the first call always updates. The
    // gap must exceed 30 s: checked at 1000.0, a call at 1030.0 does nothing and one at 1030.01
    // updates.
    const double last = lastCheck_ ? lastCheck_->timeIntervalSince1970() : 0;
    if (pf::Date::now().timeIntervalSince1970() - last > 30.0) updateMessagesList();
}

void RPTFeedbackManager::submitMessageWithText(const std::string& text,
                                               const RPTFeedbackMessage::Attachments& attachments) {
    auto message = std::make_shared<RPTFeedbackMessage>();
    message->setText(text);
    // Each message gets its own short token. After a conflict, the token of the message in flight
    // becomes the thread token.
    message->setToken(uuidAsLowerCaseAndShortened());
    message->setDate(pf::Date::now());
    message->setAttachments(attachments);
    message->setUserMessage(true);
    feedbackList_.push_back(std::move(message));
    submitPendingMessages();
}

void RPTFeedbackManager::submitPendingMessages() {
    // While a request is in flight, each call cancels the earlier retry and schedules a new one 2
    // s later. A burst of calls therefore yields a single retry, 2 s after the last call.
    if (networkRequestInProgress_) {
        if (submitRetry_) submitRetry_->cancel();
        submitRetry_ = later(2s, &RPTFeedbackManager::retrySubmit);
        return;
    }
    // Identity is refreshed and the list saved before a message is picked, so a new message is on
    // disk even if the send never completes.
    updateAppDefinedUserData();
    saveMessages();
    auto pending = messagesWithStatus(RPTFeedbackMessageStatusPending);
    // With nothing pending the call ends here: no request and no loading notifications.
    if (pending.empty()) return;
    auto message = pending.front();
    // SendInProgress marks the message the answer concerns. finishRequest returns any message
    // still in that state to Pending, and conflicted turns it into InConflict.
    message->setStatus(RPTFeedbackMessageStatusSendInProgress);
    if (userID_) message->setUserID(userID_);
    if (userName_) message->setName(userName_);
    if (userEmail_) message->setEmail(userEmail_);
    // With a thread token the message is PUT into that thread; without one, a POST opens a new
    // thread.
    sendNetworkRequestWithHTTPMethod(token_ ? "PUT" : "POST", message,
                                     &RPTFeedbackManager::messageSent);
}

void RPTFeedbackManager::retrySubmit() {
    // The handle is dropped before resubmitting, so the retry that runs is no longer cancelled by
    // a later call.
    submitRetry_.reset();
    submitPendingMessages();
}

void RPTFeedbackManager::messageSent(const pf::ErrorPtr& error) {
    // On failure the message goes back to Pending and is saved, so the next update or restart
    // sends it again. Loading-finished is posted on success as well.
    if (error) {
        markSendInProgressMessagesAsPending();
        saveMessages();
    }
    pf::NotificationCenter::defaultCenter().post(kRPTReporterFeedbackMessagesLoadingFinished);
}

void RPTFeedbackManager::fetchMessageUpdates() {
    // With no messages and no thread there is nothing to ask the service about. Loading-finished
    // is still posted, without a loading-started before it.
    if (feedbackList_.empty() && !token_) {
        pf::NotificationCenter::defaultCenter().post(kRPTReporterFeedbackMessagesLoadingFinished);
        return;
    }
    sendNetworkRequestWithHTTPMethod("GET", nullptr, &RPTFeedbackManager::updatesFetched);
}

// The error is ignored here; finishRequest has already reported it.
void RPTFeedbackManager::updatesFetched(const pf::ErrorPtr& /*error*/) {
    pf::NotificationCenter::defaultCenter().post(kRPTReporterFeedbackMessagesLoadingFinished);
}

// ---- The request and its answer ---------------------------------------------------------

std::string RPTFeedbackManager::maskedForLog(std::string_view text,
                                             const std::string* answeredToken) const {
    // The thread token is a credential: it never reaches the log.
    std::vector<std::string> secrets;
    // Both the manager's token and the one an answer brings are masked, each in raw and
    // URL-encoded form, because the URL holds the encoded one. A null or empty token is skipped,
    // so nothing is masked on its behalf.
    for (const std::string* token : {token_ ? &*token_ : nullptr, answeredToken}) {
        if (!token || token->empty()) continue;
        secrets.push_back(*token);
        secrets.push_back(rpt_URLEncodedString(*token));
    }
    return pf::text::maskSecrets(text, secrets);
}

void RPTFeedbackManager::sendNetworkRequestWithHTTPMethod(
    const std::string& method, const std::shared_ptr<RPTFeedbackMessage>& message, Finish finish) {
    // The flag is raised before the request is built and lowered first thing in finishRequest.
    // updateMessagesList, submitPendingMessages and the tests' waitIdle all read it.
    networkRequestInProgress_ = true;
    pf::NotificationCenter::defaultCenter().post(kRPTReporterFeedbackMessagesLoadingStarted);

    // lastMessageID_ is computed only when missing, then goes into the URL together with the
    // thread token and bundle version.
    if (!lastMessageID_) updateLastMessageID();
    const std::string bundleVersion = rpt_feedback::bundleVersion();
    const std::string url = rpt_feedback::requestURL(serverURL(), encodedAppIdentifier(), token_,
                                                     bundleVersion, lastMessageID_);
    // The URL can contain the thread token, so only its masked form is logged.
    RPT_INFO("sending api request to %@", maskedForLog(url));
    pf::URLRequest request = rpt_feedback::newRequest(url, method);
    // A GET carries no message and so no form body.
    if (message) {
        rpt_feedback::setMessageForm(request, *message, {userID_, userName_, userEmail_},
                                     getDevicePlatform(), bundleVersion);
    }
    auto exchange = std::make_shared<Exchange>();
    exchange->finish = finish;
    send(exchange, std::move(request));
}

void RPTFeedbackManager::finishRequest(const std::shared_ptr<Exchange>& exchange) {
    // Lowered before any stage runs, so a finish stage or merge may start the next request.
    networkRequestInProgress_ = false;
    // A missing response without an error still counts as a failure, through emptyResponseError.
    // On this path nothing is merged and the token is kept.
    if (exchange->error || !exchange->response) {
        const pf::ErrorPtr error =
            exchange->error ? exchange->error : rpt_feedback::emptyResponseError();
        reportError(error);
        markSendInProgressMessagesAsPending();
        ((*this).*(exchange->finish))(error);
        return;
    }
    pf::ErrorPtr answerError;
    const auto status = exchange->response->statusCode();
    // 409 means the service already holds the message, so conflicted adopts its token and fetches
    // later. 404 means the thread is gone. Any other status with an empty body merges nothing and
    // finishes with no error.
    if (status == 409) {
        conflicted();
    } else if (status == 404) {
        updateMessageListFromResponse(std::nullopt);
    } else if (exchange->data && !exchange->data->empty()) {
        using Kind = rpt_feedback::Answer::Kind;
        // readAnswer classifies the body. Only Success is merged; every other kind reports its
        // error and hands it to the finish stage.
        const auto answer = rpt_feedback::readAnswer(*exchange->data);
        // The answer carries the thread token: mask the one it brings too.
        const std::string logged =
            maskedForLog(answer.text, answer.token ? &*answer.token : nullptr);
        RPT_INFO("Received API response: %@", logged);
        if (answer.kind == Kind::BadStatus || answer.kind == Kind::Success) {
            RPT_INFO("Received API response: %@", logged);
        }
        if (answer.kind == Kind::Success) {
            updateMessageListFromResponse(answer.json);
        } else {
            answerError = answer.error;
            reportError(answerError);
        }
    }
    // Every path after an answer ends here, so a message the merge did not confirm does not stay
    // SendInProgress.
    markSendInProgressMessagesAsPending();
    ((*this).*(exchange->finish))(answerError);
}

void RPTFeedbackManager::conflicted() {
    // The service holds the message already: its token names the thread.
    if (!token_) {
        auto inProgress = messagesWithStatus(RPTFeedbackMessageStatusSendInProgress);
        if (!inProgress.empty()) token_ = inProgress.front()->token();
    }
    markSendInProgressMessagesAsInConflict();
    saveMessages();
    // The fetch runs 200 ms after the conflict. The conflict test sees no request at 199 ms and
    // one at 200 ms.
    later(200ms, &RPTFeedbackManager::fetchMessageUpdates);
}

// ---- Merge ------------------------------------------------------------------------------

void RPTFeedbackManager::updateMessageListFromResponse(const std::optional<pf::Value>& response) {
    // A missing answer, as after a 404, closes the thread. Unsent messages stay Pending, every
    // other message becomes ThreadClosed, and the token is cleared and saved, so the next send
    // POSTs a new thread.
    if (!response) {
        markSendInProgressMessagesAsPending();
        for (const auto& message : feedbackList_) {
            if (message->status() != RPTFeedbackMessageStatusPending) {
                message->setStatus(RPTFeedbackMessageStatusThreadClosed);
            }
        }
        setTokenCleared();
        saveMessages();
        return;
    }
    const pf::Value* feedback = response->find("feedback");
    const auto token = rpt_feedback::stringField(*response, "token");
    // A success without a feedback dictionary or without a token merges nothing. The message goes
    // back to Pending and the old token stays.
    if (!feedback || !feedback->isDictionary() || !token) {
        markSendInProgressMessagesAsPending();
        saveMessages();
        return;
    }
    // Token and lastCheck_ change only on a well-formed answer; lastCheck_ drives the 30 s gate in
    // updateMessagesListIfRequired.
    token_ = token;
    lastCheck_ = pf::Date::now();

    // The merge parses dates through parseRFC3339Date. It reports whether a message from the other
    // party arrived and how many messages were pending or in progress.
    const auto merged = rpt_feedback::mergeMessages(
        feedbackList_, *feedback, [this](std::string_view text) { return parseRFC3339Date(text); });

    // The list is sorted before updateLastMessageID, so the next request's last message id comes
    // from the sorted list.
    markSendInProgressMessagesAsPending();
    sortFeedbackList();
    updateLastMessageID();
    if (merged.newMessage) announceNewMessage();
    // The next queued message goes out once the one before was confirmed.
    const std::size_t pendingNow = messagesWithStatus(RPTFeedbackMessageStatusPending).size();
    // Example: two messages queued, one sent and confirmed. The merge counted 2, 1 is left
    // Pending, so the next goes out 100 ms later. If none was confirmed the counts match and no
    // chain starts.
    if (pendingNow >= 1 && pendingNow < merged.pendingAndInProgress) {
        later(100ms, &RPTFeedbackManager::submitPendingMessages);
    }
    saveMessages();
}
