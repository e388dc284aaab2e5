/*
 * Each operation sends one request and keeps its response, body, error and state flags under one
 * mutex; the queue runs them one at a time. start moves to the main thread, and startOnMain opens
 * an ephemeral session with the service trust delegate and a main-queue callback that stores the
 * results and calls finish. finish sets the state once, posts the completion to the main queue and
 * then calls the finish observer. The queue's observer removes the finished operation from the
 * front and starts the next one, so the next request may begin before the previous completion
 * runs.
 */
#include "reporting/base/RPTHTTPOperation.h"

#include <utility>

#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"
#include "platform/URLSession.h"
#include "reporting/base/RPTServiceTrust.h"

// The passkey keeps the constructor usable only through here, so every operation is owned by a
// shared_ptr, which shared_from_this in start and deliver requires.
std::shared_ptr<RPTHTTPOperation> RPTHTTPOperation::operationWithRequest(pf::URLRequest request) {
    return std::make_shared<RPTHTTPOperation>(Passkey{}, std::move(request));
}

RPTHTTPOperation::RPTHTTPOperation(Passkey, pf::URLRequest request)
    : request_(std::move(request)) {}

std::shared_ptr<const pf::HTTPURLResponse> RPTHTTPOperation::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

std::optional<pf::Data> RPTHTTPOperation::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

pf::ErrorPtr RPTHTTPOperation::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool RPTHTTPOperation::isExecuting() const {
    std::lock_guard lock(mutex_);
    return executing_;
}

bool RPTHTTPOperation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool RPTHTTPOperation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void RPTHTTPOperation::setCompletion(Completion completion) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(completion);
}

void RPTHTTPOperation::setFinishObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    finishObserver_ = std::move(observer);
}

void RPTHTTPOperation::start() {
    // If it was cancelled before it started, it finishes without a task; deliver then drops the
    // completion.
    if (isCancelled()) return finish();
    if (!pf::RunLoop::isMainThread()) {
        pf::DispatchQueue::main()->async([self = shared_from_this()] { self->startOnMain(); });
        return;
    }
    startOnMain();
}

void RPTHTTPOperation::startOnMain() {
    {
        std::lock_guard lock(mutex_);
        // A second start, or a start after finishing, does nothing.
        if (finished_ || executing_) return;
    }
    if (isCancelled()) return finish();
    auto session =
        pf::URLSession::create(pf::URLSessionConfiguration::ephemeral(),
                               RPTServiceTrust::sessionDelegate(), pf::DispatchQueue::main());
    // Weak, so a pending task does not keep the operation alive; if the operation is gone, the
    // result is dropped.
    std::weak_ptr<RPTHTTPOperation> weak = weak_from_this();
    auto task = session->dataTaskWithRequest(
        request_, [weak](std::optional<pf::Data> data,
                         std::shared_ptr<const pf::HTTPURLResponse> response, pf::ErrorPtr error) {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex_);
                if (self->finished_) return;  // cancelled meanwhile: nothing more to say
                self->response_ = std::move(response);
                if (error) {
                    self->error_ = std::move(error);
                    self->data_.reset();
                } else {
                    // A success with no body stores empty Data rather than nullopt, so a body is
                    // present after success and absent after an error.
                    self->data_ = data ? std::move(data) : pf::Data{};
                }
            }
            self->finish();
        });
    {
        std::lock_guard lock(mutex_);
        // Marked executing before resume, so a cancel from another thread during the exchange
        // finishes it at once.
        executing_ = true;
        task_ = task;
    }
    if (task) {
        task->resume();
    } else {
        std::lock_guard lock(mutex_);
        // With no task there is no callback, so an unknown URL error is recorded and finish below
        // delivers it.
        error_ = std::make_shared<pf::Error>(std::string(pf::kURLErrorDomain),
                                             static_cast<std::int64_t>(pf::URLErrorCode::Unknown));
    }
    if (!task) finish();
}

void RPTHTTPOperation::cancel() {
    std::shared_ptr<pf::URLSessionDataTask> task;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        cancelled_ = true;
        // The task is moved out so it is cancelled outside the lock and only once; a later finish
        // finds nothing to reset.
        task = std::move(task_);
    }
    if (task) task->cancel();
    // A running operation finishes now, so the queue goes on; one not started finishes when
    // the queue starts it.
    if (isExecuting()) finish();
}

void RPTHTTPOperation::finish() {
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        // finish acts once; a task callback that arrives after cancel, or a second cancel, stops
        // here.
        if (finished_) return;
        executing_ = false;
        finished_ = true;
        task_.reset();
        // Moved out so the observer runs once and outside this lock; the queue's observer takes
        // the queue lock and starts the next operation.
        observer = std::move(finishObserver_);
    }
    deliver();
    if (observer) observer();
}

void RPTHTTPOperation::deliver() {
    // The block keeps the operation until it has run: the queue lets go of a finished one.
    pf::DispatchQueue::main()->async([self = shared_from_this()] {
        Completion completion;
        std::optional<pf::Data> data;
        pf::ErrorPtr error;
        {
            std::lock_guard lock(self->mutex_);
            // Taking the block releases it (and all it holds) whatever happens next.
            completion = std::exchange(self->completion_, nullptr);
            // A cancelled operation loses its completion without calling it, even if the exchange
            // had already succeeded.
            if (self->cancelled_) return;
            data = self->data_;
            error = self->error_;
        }
        if (completion) completion(self, std::move(data), std::move(error));
    });
}

void RPTHTTPOperationQueue::addOperation(std::shared_ptr<RPTHTTPOperation> operation) {
    if (!operation) return;
    {
        std::lock_guard lock(mutex_);
        // Appended at the back; the front is the running operation, or the next one to run.
        operations_.push_back(std::move(operation));
    }
    startNext();
}

std::vector<std::shared_ptr<RPTHTTPOperation>> RPTHTTPOperationQueue::operations() const {
    std::lock_guard lock(mutex_);
    return {operations_.begin(), operations_.end()};
}

std::size_t RPTHTTPOperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return operations_.size();
}

void RPTHTTPOperationQueue::startNext() {
    std::shared_ptr<RPTHTTPOperation> next;
    {
        std::lock_guard lock(mutex_);
        // Only one operation runs at a time; while one runs, a new operation just waits in the
        // deque.
        if (running_ || operations_.empty()) return;
        running_ = true;
        next = operations_.front();
    }
    std::weak_ptr<RPTHTTPOperationQueue> weak = weak_from_this();
    std::weak_ptr<RPTHTTPOperation> weakOperation = next;
    next->setFinishObserver([weak, weakOperation] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            auto op = weakOperation.lock();
            // The front is removed only if it is still this operation, so the deque never loses an
            // operation that has not run.
            if (!self->operations_.empty() && self->operations_.front() == op) {
                self->operations_.pop_front();
            }
            self->running_ = false;
        }
        self->startNext();
    });
    // Starting a cancelled operation finishes it synchronously; the observer then clears running_
    // and recurses into startNext for the next one.
    next->start();
}
