/*
 * Builds requests below the base URL, joined by urlForPath. GET parameters go into the query; any
 * other method gets a multipart body whose boundary boundaryForValues picks so that no value
 * contains it. getPath and postPath wrap each request with operationWithURLRequest and pass it to
 * enqeueHTTPOperation, which adds it to the lazily created queue. The base URL and the queue
 * pointer are read and replaced under one mutex. The destructor cancels whatever operations the
 * queue still holds.
 */
#include "reporting/base/RPTReportHubClient.h"

#include <utility>

#include "platform/Crypto.h"
#include "platform/Format.h"
#include "platform/URL.h"

namespace {

void append(pf::Data& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::shared_ptr<RPTReportHubClient> RPTReportHubClient::initWithBaseURL(std::string baseURL) {
    // The private Passkey type limits direct construction to this factory, so each client is held
    // by a shared_ptr.
    return std::make_shared<RPTReportHubClient>(Passkey{}, std::move(baseURL));
}

RPTReportHubClient::RPTReportHubClient(Passkey, std::string baseURL)
    : baseURL_(std::move(baseURL)) {}

RPTReportHubClient::~RPTReportHubClient() {
    // Copies the queue pointer under the lock and cancels outside it, so the lock is not held
    // while operations cancel.
    std::shared_ptr<RPTHTTPOperationQueue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_;
    }
    if (!queue) return;
    for (auto& operation : queue->operations()) operation->cancel();
}

std::string RPTReportHubClient::baseURL() const {
    std::lock_guard lock(mutex_);
    return baseURL_;
}

void RPTReportHubClient::setBaseURL(std::string baseURL) {
    std::lock_guard lock(mutex_);
    baseURL_ = std::move(baseURL);
}

std::shared_ptr<RPTHTTPOperationQueue> RPTReportHubClient::operationQueue() {
    std::lock_guard lock(mutex_);
    // Created on first use under the lock, so concurrent first calls share one queue.
    if (!queue_) queue_ = std::make_shared<RPTHTTPOperationQueue>();
    return queue_;
}

void RPTReportHubClient::setOperationQueue(std::shared_ptr<RPTHTTPOperationQueue> queue) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
}

std::string RPTReportHubClient::urlForPath(const std::optional<std::string>& path) const {
    // Reads the base URL through the locked getter, giving a consistent copy even if another
    // thread replaces it.
    std::string url = baseURL();
    std::string_view component = path ? std::string_view(*path) : std::string_view{};
    while (component.starts_with('/')) component.remove_prefix(1);
    if (component.empty()) return url;
    if (!url.ends_with('/')) url += '/';
    return url + std::string(component);
}

pf::URLRequest RPTReportHubClient::requestWithMethod(
    const std::string& method, const std::optional<std::string>& path,
    const std::optional<Parameters>& parameters) const {
    const std::string url = urlForPath(path);
    pf::URLRequest request(pf::URL::parse(url));
    request.setHTTPMethod(method);
    if (!parameters) return request;
    if (method == "GET") {
        // A path that already carries a query gets "&" instead of "?". Example: "x?format=json"
        // with a=1 becomes "x?format=json&a=1".
        const bool hasQuery = path && path->find('?') != std::string::npos;
        request.setURL(
            pf::URL::parse(url + (hasQuery ? "&" : "?") + queryStringFromParameters(*parameters)));
        return request;
    }
    std::vector<std::string_view> values;
    // Only the values are checked against the boundary; the views point into *parameters, which
    // outlives this function.
    for (const auto& [key, value] : *parameters) values.push_back(value);
    const std::string boundary = boundaryForValues(values);
    request.setValue(pf::format("multipart/form-data; boundary=%@", boundary), "Content-type");
    pf::Data body;
    // std::map iterates in key order, so the parts appear sorted by key.
    for (const auto& [key, value] : *parameters) {
        pf::Data part = dataWithPostValue(value, key, boundary);
        body.insert(body.end(), part.begin(), part.end());
    }
    // The closing delimiter is the boundary with "--" on both sides.
    append(body, pf::format("--%@--\r\n", boundary));
    request.setHTTPBody(std::move(body));
    return request;
}

pf::Data RPTReportHubClient::dataWithPostValue(std::string_view value, std::string_view key,
                                               std::string_view boundary) {
    // Text parts carry no file name, so the plain Content-Disposition form is used.
    return dataWithPostValue(pf::Data(value.begin(), value.end()), key, "text", boundary,
                             std::nullopt);
}

pf::Data RPTReportHubClient::dataWithPostValue(const pf::Data& value, std::string_view key,
                                               std::string_view contentType,
                                               std::string_view boundary,
                                               const std::optional<std::string>& filename) {
    pf::Data part;
    append(part, pf::format("--%@\r\n", boundary));
    if (filename) {
        append(part, pf::format("Content-Disposition: form-data; name=\"%@\"; filename=\"%@\"\r\n",
                                key, *filename));
        append(part, pf::format("Content-Type: %@\r\n", contentType));
        append(part, "Content-Transfer-Encoding: binary\r\n\r\n");
    } else {
        append(part, pf::format("Content-Disposition: form-data; name=\"%@\"\r\n", key));
        append(part, pf::format("Content-Type: %@\r\n\r\n", contentType));
    }
    // The value is copied as raw bytes, unescaped; the trailing CRLF separates it from the next
    // delimiter.
    part.insert(part.end(), value.begin(), value.end());
    append(part, "\r\n");
    return part;
}

std::string RPTReportHubClient::queryStringFromParameters(const Parameters& parameters) {
    std::string query;
    for (const auto& [key, value] : parameters) {
        // Keys and values are inserted as given, so "%20" stays "%20" in the URL.
        query += pf::format(query.empty() ? "%@=%@" : "&%@=%@", key, value);
    }
    return query;
}

std::string RPTReportHubClient::boundaryForValues(const std::vector<std::string_view>& values) {
    std::string boundary = kBoundary;
    auto clashes = [&values](const std::string& candidate) {
        // A value clashes when it contains "--" plus the candidate, the string that opens a
        // delimiter line.
        const std::string marker = "--" + candidate;
        for (std::string_view value : values) {
            if (value.find(marker) != std::string_view::npos) return true;
        }
        return false;
    };
    while (clashes(boundary)) {
        auto random = pf::crypto::randomBytes(8);
        boundary =
            std::string(kBoundary) + pf::crypto::hexString(random.value_or(pf::Data(8, 0x5a)));
    }
    return boundary;
}

std::shared_ptr<RPTHTTPOperation> RPTReportHubClient::operationWithURLRequest(
    pf::URLRequest request, RPTHTTPOperation::Completion completion) {
    auto operation = RPTHTTPOperation::operationWithRequest(std::move(request));
    operation->setCompletion(std::move(completion));
    return operation;
}

void RPTReportHubClient::getPath(const std::string& path,
                                 const std::optional<Parameters>& parameters,
                                 RPTHTTPOperation::Completion completion) {
    enqeueHTTPOperation(
        operationWithURLRequest(requestWithMethod("GET", path, parameters), std::move(completion)));
}

void RPTReportHubClient::postPath(const std::string& path,
                                  const std::optional<Parameters>& parameters,
                                  RPTHTTPOperation::Completion completion) {
    enqeueHTTPOperation(operationWithURLRequest(requestWithMethod("POST", path, parameters),
                                                std::move(completion)));
}

void RPTReportHubClient::enqeueHTTPOperation(std::shared_ptr<RPTHTTPOperation> operation) {
    operationQueue()->addOperation(std::move(operation));
}

std::size_t RPTReportHubClient::cancelOperationsWithPath(const std::optional<std::string>& path,
                                                         const std::optional<std::string>& method) {
    std::optional<std::string> pathURL;
    if (path) {
        // The path is turned into a URL exactly as a GET without parameters would be. The
        // comparison is of whole absolute strings, so an operation whose URL carries a query
        // matches only a path with that same query.
        auto url = requestWithMethod("GET", path, std::nullopt).url();
        pathURL = url ? url->absoluteString() : std::string();
    }
    std::size_t cancelled = 0;
    for (auto& operation : operationQueue()->operations()) {
        const auto& request = operation->URLRequest();
        const bool methodMatches = !method || request.httpMethod() == *method;
        const bool pathMatches =
            !pathURL || (request.url() && request.url()->absoluteString() == *pathURL);
        if (methodMatches && pathMatches) {
            operation->cancel();
            ++cancelled;
        }
    }
    return cancelled;
}
