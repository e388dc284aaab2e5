/*
 * Holds the fake feedback service's state behind one mutex: threads, downloadable attachment
 * bytes, queued faults and an id counter. reply() first serves attachment downloads by exact path.
 * It then matches "/api/2/apps/<app>/feedback[/<token>]" and takes one queued fault if any. After
 * that it sends a POST to thread creation, a PUT to appending a message and a GET to reading the
 * thread. messageFrom() turns a multipart request into a Message, and answer() writes a thread as
 * the service's JSON. Messages and attachments draw ids from one counter that starts at 100, so
 * ids are unique and rising.
 */
#include "testing/FakeFeedbackThreads.h"

#include <cstdio>

#include "platform/Json.h"
#include "platform/Value.h"
#include "testing/FakeReportingService.h"

namespace kxtest {

namespace {

// For example, id 125 gives hour 125/60%24 = 2 and minute 125%60 = 5, so "2024-01-01T02:05:00Z".
// Ids 1440 apart share a stamp because the hour wraps at 24.
std::string createdAt(std::int64_t id) {
    // A distinct minute per message, so the order by date follows the ids.
    char text[32];
    std::snprintf(text, sizeof text, "2024-01-01T%02d:%02d:00Z", static_cast<int>(id / 60 % 24),
                  static_cast<int>(id % 60));
    return text;
}

}  // namespace

void FakeFeedbackThreads::setAppIdentifier(std::string appIdentifier) {
    std::lock_guard lock(mutex_);
    appIdentifier_ = std::move(appIdentifier);
}

void FakeFeedbackThreads::setBaseURL(std::string baseURL) {
    std::lock_guard lock(mutex_);
    baseURL_ = std::move(baseURL);
}

// Faults are used first in, first out; reply() takes one per feedback request, whatever its
// method.
void FakeFeedbackThreads::failNext(FakeReply reply, bool storeFirst) {
    std::lock_guard lock(mutex_);
    faults_.push_back({std::move(reply), storeFirst});
}

std::int64_t FakeFeedbackThreads::addDeveloperMessage(
    const std::string& threadToken, const std::string& text, const std::string& email,
    const std::vector<std::tuple<std::string, std::string, std::string>>& attachments) {
    std::lock_guard lock(mutex_);
    Message message;
    // The message and its attachments draw from the same nextId_, so a message with two
    // attachments uses three consecutive ids.
    message.id = nextId_++;
    message.token = "developer" + std::to_string(message.id);
    message.text = text;
    message.name = "Developer";
    message.email = email;
    message.createdAt = createdAt(message.id);
    for (const auto& [fileName, contentType, bytes] : attachments) {
        Attachment attachment;
        attachment.id = nextId_++;
        attachment.fileName = fileName;
        attachment.contentType = contentType;
        const std::string path = "/feedback-files/" + std::to_string(attachment.id);
        attachment.url = baseURL_ + path.substr(1);
        attachment.bytes = bytes;
        // Registered so that the GET branch at the start of reply() can serve these bytes.
        files_[path] = bytes;
        message.attachments.push_back(std::move(attachment));
    }
    // operator[] creates the thread when the token is new, so a developer message can open a
    // thread that no POST created.
    threads_[threadToken].token = threadToken;
    threads_[threadToken].messages.push_back(message);
    return message.id;
}

// The files_ entries of the thread's attachments stay downloadable.
void FakeFeedbackThreads::removeThread(const std::string& threadToken) {
    std::lock_guard lock(mutex_);
    threads_.erase(threadToken);
}

// Returns a copy, so the caller reads it without holding mutex_.
std::optional<FakeFeedbackThreads::Thread> FakeFeedbackThreads::thread(
    const std::string& threadToken) const {
    std::lock_guard lock(mutex_);
    auto it = threads_.find(threadToken);
    if (it == threads_.end()) return std::nullopt;
    return it->second;
}

std::vector<FakeFeedbackThreads::Thread> FakeFeedbackThreads::threads() const {
    std::lock_guard lock(mutex_);
    std::vector<Thread> all;
    for (const auto& [token, thread] : threads_) all.push_back(thread);
    return all;
}

// Runs with mutex_ held by reply(), because it takes ids from nextId_. A part with a filename
// becomes an attachment, whatever its name. Other parts fill fields by name, and unknown names are
// ignored. A body that does not parse as multipart gives a message with an empty token.
FakeFeedbackThreads::Message FakeFeedbackThreads::messageFrom(const RecordedRequest& request) {
    Message message;
    message.id = nextId_++;
    message.createdAt = createdAt(message.id);
    for (const auto& part :
         FakeReportingService::parts(request).value_or(std::vector<MultipartPart>{})) {
        if (part.filename) {
            Attachment attachment;
            attachment.id = nextId_++;
            attachment.fileName = *part.filename;
            attachment.contentType = part.contentType.value_or("");
            attachment.bytes = part.body;
            // Uploaded attachments get no url and no files_ entry, so they cannot be downloaded.
            message.attachments.push_back(std::move(attachment));
        } else if (part.name == "message_token") {
            message.token = part.body;
        } else if (part.name == "text") {
            message.text = part.body;
        } else if (part.name == "name") {
            message.name = part.body;
        } else if (part.name == "email") {
            message.email = part.body;
        }
    }
    return message;
}

// Each message's text goes out as both "text" and "clean_text". Attachments are listed without
// their bytes.
std::string FakeFeedbackThreads::answer(const Thread& thread) const {
    pf::Array messages;
    for (const auto& message : thread.messages) {
        pf::Array attachments;
        for (const auto& a : message.attachments) {
            attachments.push_back(
                pf::Value(pf::Dictionary{{"id", pf::Value(a.id)},
                                         {"file_name", pf::Value(a.fileName)},
                                         {"content_type", pf::Value(a.contentType)},
                                         {"url", pf::Value(a.url)}}));
        }
        messages.push_back(pf::Value(pf::Dictionary{{"id", pf::Value(message.id)},
                                                    {"token", pf::Value(message.token)},
                                                    {"text", pf::Value(message.text)},
                                                    {"clean_text", pf::Value(message.text)},
                                                    {"name", pf::Value(message.name)},
                                                    {"email", pf::Value(message.email)},
                                                    {"created_at", pf::Value(message.createdAt)},
                                                    {"attachments", pf::Value(attachments)}}));
    }
    pf::Value root(
        pf::Dictionary{{"status", pf::Value("success")},
                       {"token", pf::Value(thread.token)},
                       {"feedback", pf::Value(pf::Dictionary{{"name", pf::Value("feedback")},
                                                             {"messages", pf::Value(messages)}})}});
    // If writing fails, "{}" is sent.
    return pf::json::write(root).value_or("{}");
}

std::optional<FakeReply> FakeFeedbackThreads::reply(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.method == "GET") {
        // Downloads are matched before the app check. They are served even with no app identifier
        // set, and they never use up a queued fault.
        if (auto file = files_.find(request.path); file != files_.end()) {
            FakeReply download = FakeReply::json(file->second);
            download.contentType = "application/octet-stream";
            return download;
        }
    }
    const std::string base = "/api/2/apps/" + appIdentifier_ + "/feedback";
    // With no app identifier set, no feedback path is claimed.
    if (appIdentifier_.empty() || !request.path.starts_with(base)) return std::nullopt;
    std::string rest = request.path.substr(base.size());
    // Refuses paths that only share the prefix, such as ".../feedbackX".
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    // ".../feedback" gives the empty token and ".../feedback/abc" gives "abc". A deeper path such
    // as "abc/def" keeps its slash and matches no thread.
    const std::string threadToken = rest.empty() ? "" : rest.substr(1);

    // Without storeFirst the fault answers at once and nothing is stored. With storeFirst the
    // request is handled below and only its reply is swapped for the fault's.
    std::optional<Fault> fault;
    if (!faults_.empty()) {
        fault = faults_.front();
        faults_.pop_front();
        if (!fault->storeFirst) return fault->reply;
    }
    auto answered = [&](FakeReply reply) { return fault ? fault->reply : reply; };

    if (request.method == "POST" && threadToken.empty()) {
        Message message = messageFrom(request);
        // A POST without a message_token part has no thread token: 422.
        if (message.token.empty()) return answered(FakeReply::json("{}", 422));
        // Creating a thread whose token is already held is 409.
        if (threads_.count(message.token)) return answered(FakeReply::json("{}", 409));
        Thread& thread = threads_[message.token];
        thread.token = message.token;
        thread.messages.push_back(std::move(message));
        return answered(FakeReply::json(answer(thread), 201));
    }
    auto it = threads_.find(threadToken);
    // An empty or unknown token is 404. This covers a PUT or GET on a removed thread.
    if (threadToken.empty() || it == threads_.end()) return answered(FakeReply::json("", 404));
    if (request.method == "PUT") {
        Message message = messageFrom(request);
        // A message token that the thread already holds is 409. The ids messageFrom() drew stay
        // used.
        for (const auto& held : it->second.messages) {
            if (held.token == message.token) return answered(FakeReply::json("{}", 409));
        }
        it->second.messages.push_back(std::move(message));
        return answered(FakeReply::json(answer(it->second), 201));
    }
    if (request.method == "GET") return answered(FakeReply::json(answer(it->second)));
    // Any other method on an existing thread, POST included, is 405.
    return answered(FakeReply::json("", 405));
}

}  // namespace kxtest
