#pragma once

// The core of the fake peers: an HTTP(S) server of cpp-httplib on 127.0.0.1 with a port the
// kernel picks, which answers from a script (per method and path), logs every request it
// receives (method, path, headers, body), and can stay silent, answer late or drop the
// connection. Its own thread pool serves requests; stop() (also run by the destructor)
// releases waiting handlers and joins every thread. Scripting and reading the log are
// thread-safe. See testing/README.md.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kxtest {

// One scripted answer.
struct FakeReply {
    enum class Action {
        Answer,           // send status, header fields and body
        Silence,          // never answer; the request hangs until the server stops
        CloseConnection,  // send a status line, then drop the connection before any body
    };

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // further header fields
    // Real time to wait before acting; stop() cuts it short and the connection is dropped.
    std::chrono::milliseconds delay{0};
    Action action = Action::Answer;
    // Sends the body in chunks without a Content-Length, as a peer that streams does.
    bool chunked = false;

    static FakeReply json(std::string body, int status = 200);
    static FakeReply silence();
    static FakeReply closeConnection();
    FakeReply& withHeader(std::string name, std::string value);
    FakeReply& after(std::chrono::milliseconds wait);
};

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;    // decoded path, without the query
    std::string target;  // the request target as sent, percent escapes kept
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // Returns the header field's value, the name compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

class FakeServer {
public:
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    virtual ~FakeServer();

    // The port the kernel chose (or the one asked for).
    int port() const { return port_; }
    // The loopback address listened on: "127.0.0.1" unless another was asked for.
    const std::string& host() const { return host_; }
    // "<host>:<port>".
    std::string hostAndPort() const;

    // Appends a reply for requests of that method to that path (exact match, query ignored).
    // Requests take the path's replies in order; the last one then answers every later request.
    void on(std::string method, std::string path, FakeReply reply);
    // The reply for requests that no script matches; 404 with an empty body unless set.
    void setFallback(FakeReply reply);

    // Every request received so far, in order of arrival.
    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Blocks until at least `count` requests have arrived; false when the timeout passes first.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clearLog();
    // Requests received and not yet answered, silent ones left out (they never answer).
    std::size_t answering() const;

    // While held, requests are recorded and then wait for release() before they are
    // answered: a test sees the client with its request in flight, however fast the machine.
    void hold();
    void release();

    // Releases silent and delayed handlers, closes the listener and joins all threads.
    // Further calls do nothing.
    void stop();

protected:
    FakeServer();
    // Computes the reply of a request before the script is asked; nothing lets the script
    // answer. Called on the server's threads, without the server's lock held.
    virtual std::optional<FakeReply> computeReply(const RecordedRequest&) { return std::nullopt; }
    // Binds the server to 127.0.0.1 on a port of the kernel's choice and starts serving; or to
    // another address of 127.0.0.0/8 and a given port (0: the kernel's choice). Loopback only.
    void start(std::unique_ptr<httplib::Server> server, std::string host = "127.0.0.1",
               int port = 0);

private:
    void handle(const httplib::Request& request, httplib::Response& response);
    FakeReply nextReply(const std::string& method, const std::string& path);

    std::unique_ptr<httplib::Server> server_;
    std::thread listener_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::pair<std::string, std::string>, std::vector<FakeReply>> script_;  // guarded
    FakeReply fallback_;                // guarded by mutex_
    std::vector<RecordedRequest> log_;  // guarded by mutex_
    bool stopping_ = false;             // guarded by mutex_
    bool held_ = false;                 // guarded by mutex_
    std::size_t answering_ = 0;         // guarded by mutex_
};

}  // namespace kxtest
