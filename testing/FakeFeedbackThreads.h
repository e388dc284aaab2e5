#pragma once

// The feedback part of the fake reporting service: threads of messages per app, created by a
// POST of a message (the message's token becomes the thread's token), extended by a PUT to
// ".../feedback/<token>" and read by a GET there, answered as the service's JSON. A message
// token the thread holds already is answered 409, an unknown thread 404. Developer answers
// with attachments are added by the test; their bytes are served for download. Faults queued
// with failNext() answer the next feedback requests instead. Thread-safe.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/FakeServer.h"

namespace kxtest {

class FakeFeedbackThreads {
public:
    struct Attachment {
        std::int64_t id = 0;
        std::string fileName;
        std::string contentType;
        std::string url;    // absolute download URL
        std::string bytes;  // what the download answers (uploads keep what was sent)
    };
    struct Message {
        std::int64_t id = 0;
        std::string token;
        std::string text;
        std::string name;
        std::string email;
        std::string createdAt;  // "yyyy-MM-ddTHH:mm:ssZ"
        std::vector<Attachment> attachments;
    };
    struct Thread {
        std::string token;
        std::vector<Message> messages;
    };
    struct Fault {
        FakeReply reply;
        bool storeFirst = false;  // the request is taken in, then the fault answers
    };

    // The app whose "/api/2/apps/<app>/feedback" paths are served.
    void setAppIdentifier(std::string appIdentifier);
    void setBaseURL(std::string baseURL);
    // Answers the next feedback request with the reply.
    void failNext(FakeReply reply, bool storeFirst = false);
    // Adds a developer's message to the thread; attachments are (file name, content type,
    // bytes). Returns the message's id.
    std::int64_t addDeveloperMessage(
        const std::string& threadToken, const std::string& text, const std::string& email,
        const std::vector<std::tuple<std::string, std::string, std::string>>& attachments = {});
    // Forgets a thread (the service's 404 from then on).
    void removeThread(const std::string& threadToken);
    std::optional<Thread> thread(const std::string& threadToken) const;
    std::vector<Thread> threads() const;

    // The reply for a request, when it is one of ours.
    std::optional<FakeReply> reply(const RecordedRequest& request);

private:
    Message messageFrom(const RecordedRequest& request);
    std::string answer(const Thread& thread) const;

    mutable std::mutex mutex_;
    std::string appIdentifier_;                 // guarded by mutex_
    std::string baseURL_;                       // guarded by mutex_
    std::map<std::string, Thread> threads_;     // guarded by mutex_
    std::map<std::string, std::string> files_;  // download path -> bytes; guarded by mutex_
    std::deque<Fault> faults_;                  // guarded by mutex_
    std::int64_t nextId_ = 100;                 // guarded by mutex_
};

}  // namespace kxtest
