#include "testing/FakeServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
// The system's cpp-httplib is not built with ThreadSanitizer: the tool cannot see how its
// workers publish the library's shared state to each other, and reads them as races. Races with
// a server's frames on the stack are left out; the product code under test never runs on them.
// (Ignoring the library's calls altogether would also hide its closing of sockets, and turn
// every reuse of a descriptor number into a race.)
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
#endif

namespace kxtest {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

FakeReply FakeReply::json(std::string body, int status) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

FakeReply FakeReply::silence() {
    FakeReply reply;
    reply.action = Action::Silence;
    return reply;
}

FakeReply FakeReply::closeConnection() {
    FakeReply reply;
    reply.action = Action::CloseConnection;
    return reply;
}

FakeReply& FakeReply::withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

FakeReply& FakeReply::after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

FakeServer::FakeServer() { fallback_.status = 404; }

FakeServer::~FakeServer() { stop(); }

std::string FakeServer::hostAndPort() const { return host_ + ":" + std::to_string(port_); }

void FakeServer::start(std::unique_ptr<httplib::Server> server, std::string host, int port) {
    if (host.rfind("127.", 0) != 0) {
        std::fprintf(stderr, "FakeServer: %s is not a loopback address\n", host.c_str());
        std::abort();
    }
    host_ = std::move(host);
    server_ = std::move(server);
    server_->new_task_queue = [] { return new httplib::ThreadPool(4); };
    // One request per connection: no idle keep-alive connection can hold up stop().
    server_->set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    server_->Get(".*", handler);
    // httplib takes a multipart form apart and leaves the body empty; the log gets it back,
    // put together again from the parts in the order they came (the parts' bytes as sent).
    auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) {
        httplib::Request whole = request;
        if (!request.is_multipart_form_data()) {
            reader([&whole](const char* data, std::size_t length) {
                whole.body.append(data, length);
                return true;
            });
            return handle(whole, response);
        }
        const std::string type = request.get_header_value("Content-Type");
        const std::size_t at = type.find("boundary=");
        const std::string boundary = at == std::string::npos ? "" : type.substr(at + 9);
        bool open = false;
        reader(
            [&](const httplib::MultipartFormData& part) {
                if (open) whole.body += "\r\n";
                open = true;
                whole.body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                              part.name + "\"";
                if (!part.filename.empty()) whole.body += "; filename=\"" + part.filename + "\"";
                whole.body += "\r\n";
                if (!part.content_type.empty()) {
                    whole.body += "Content-Type: " + part.content_type + "\r\n";
                }
                whole.body += "\r\n";
                return true;
            },
            [&](const char* data, std::size_t length) {
                whole.body.append(data, length);
                return true;
            });
        if (open) whole.body += "\r\n";
        whole.body += "--" + boundary + "--\r\n";
        handle(whole, response);
    };
    server_->Post(".*", withBody);
    server_->Put(".*", withBody);
    server_->Delete(".*", handler);
    server_->Patch(".*", handler);
    server_->Options(".*", handler);
    if (port == 0) {
        port_ = server_->bind_to_any_port(host_);
    } else {
        port_ = server_->bind_to_port(host_, port) ? port : -1;
    }
    if (port_ <= 0) {
        std::fprintf(stderr, "FakeServer: cannot bind %s:%d\n", host_.c_str(), port);
        std::abort();
    }
    listener_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
    // stop() before the listener runs would be lost, so wait until it accepts.
    while (!server_->is_running()) std::this_thread::yield();
}

void FakeServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    changed_.notify_all();
    if (server_) server_->stop();
    if (listener_.joinable()) listener_.join();
}

void FakeServer::on(std::string method, std::string path, FakeReply reply) {
    std::lock_guard lock(mutex_);
    script_[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void FakeServer::setFallback(FakeReply reply) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(reply);
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t FakeServer::answering() const {
    std::lock_guard lock(mutex_);
    return answering_;
}

std::size_t FakeServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

bool FakeServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

void FakeServer::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

FakeReply FakeServer::nextReply(const std::string& method, const std::string& path) {
    auto it = script_.find({method, path});
    if (it == script_.end() || it->second.empty()) return fallback_;
    FakeReply reply = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return reply;
}

void FakeServer::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeServer::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

void FakeServer::handle(const httplib::Request& request, httplib::Response& response) {
    FakeReply reply;
    RecordedRequest record;
    {
        std::lock_guard lock(mutex_);
        record.method = request.method;
        record.path = request.path;
        record.target = request.target;
        record.body = request.body;
        for (const auto& [name, value] : request.headers) {
            // httplib adds these itself; they were not sent by the client.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
                name == "LOCAL_PORT") {
                continue;
            }
            record.headers.emplace_back(name, value);
        }
        log_.push_back(record);
        ++answering_;
    }
    changed_.notify_all();
    // Answered once the reply is set: httplib writes it after this returns, and
    // the client's task stays in flight until it has read it.
    struct Answered {
        FakeServer& server;
        ~Answered() {
            std::lock_guard lock(server.mutex_);
            --server.answering_;
        }
    } answered{*this};
    if (auto computed = computeReply(record)) {
        reply = std::move(*computed);
    } else {
        std::lock_guard lock(mutex_);
        reply = nextReply(request.method, request.path);
    }

    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || !held_; });
        if (reply.action == FakeReply::Action::Silence) {
            --answering_;
            changed_.wait(lock, [this] { return stopping_; });
            ++answering_;
        } else if (reply.delay.count() > 0) {
            changed_.wait_for(lock, reply.delay, [this] { return stopping_; });
        }
        // A stopping server answers nothing more, so that no reply arrives after stop().
        if (stopping_) {
            reply.action = FakeReply::Action::CloseConnection;
        }
    }

    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (reply.action == FakeReply::Action::Answer && reply.chunked) {
        response.set_chunked_content_provider(
            reply.contentType, [body = reply.body](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                const std::size_t piece = std::min<std::size_t>(body.size() - offset, 64 * 1024);
                return sink.write(body.data() + offset, piece);
            });
    } else if (reply.action == FakeReply::Action::Answer) {
        response.set_content(reply.body, reply.contentType);
    } else {
        // The provider fails at once: httplib has sent the status line and drops the socket.
        response.set_chunked_content_provider(
            reply.contentType, [](std::size_t, httplib::DataSink&) { return false; });
    }
}

}  // namespace kxtest
