#pragma once

// The reporting SDK's client of its service: builds requests below the API base URL (GET with
// a query, every other method with a multipart form body), wraps each in an RPTHTTPOperation and
// runs them one at a time; completions arrive on the main queue. Shared, owned by the entry
// object; build requests on any thread.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/URLRequest.h"
#include "platform/Value.h"
#include "reporting/base/RPTHTTPOperation.h"

class RPTReportHubClient : public std::enable_shared_from_this<RPTReportHubClient> {
    struct Passkey {};

public:
    // The multipart boundary a request uses unless one of its parts holds it.
    static constexpr const char* kBoundary = "----FOO";

    using Parameters = std::map<std::string, std::string>;

    static std::shared_ptr<RPTReportHubClient> initWithBaseURL(std::string baseURL);
    RPTReportHubClient(Passkey, std::string baseURL);
    RPTReportHubClient(const RPTReportHubClient&) = delete;
    RPTReportHubClient& operator=(const RPTReportHubClient&) = delete;
    // Cancels every operation of the client.
    ~RPTReportHubClient();

    std::string baseURL() const;
    void setBaseURL(std::string baseURL);
    // The client's queue, made on first use.
    std::shared_ptr<RPTHTTPOperationQueue> operationQueue();
    void setOperationQueue(std::shared_ptr<RPTHTTPOperationQueue> queue);

    // A request for the base URL plus the path; with parameters, a GET gets them as its query
    // and any other method as a multipart body.
    pf::URLRequest requestWithMethod(const std::string& method,
                                     const std::optional<std::string>& path,
                                     const std::optional<Parameters>& parameters) const;
    // One text part (content type "text").
    static pf::Data dataWithPostValue(std::string_view value, std::string_view key,
                                      std::string_view boundary);
    // One part; with a file name it is a file part.
    static pf::Data dataWithPostValue(const pf::Data& value, std::string_view key,
                                      std::string_view contentType, std::string_view boundary,
                                      const std::optional<std::string>& filename);
    // "k=v&k2=v2", written as given (callers escape beforehand).
    static std::string queryStringFromParameters(const Parameters& parameters);
    // kBoundary, unless "--" + kBoundary occurs in one of the values; then kBoundary with random
    // hexadecimal digits appended, so no part can end the body early.
    static std::string boundaryForValues(const std::vector<std::string_view>& values);

    std::shared_ptr<RPTHTTPOperation> operationWithURLRequest(
        pf::URLRequest request, RPTHTTPOperation::Completion completion);
    void getPath(const std::string& path, const std::optional<Parameters>& parameters,
                 RPTHTTPOperation::Completion completion);
    void postPath(const std::string& path, const std::optional<Parameters>& parameters,
                  RPTHTTPOperation::Completion completion);
    void enqeueHTTPOperation(std::shared_ptr<RPTHTTPOperation> operation);
    // Cancels queued and running operations whose method and path match (nothing given
    // matches everything); returns how many.
    std::size_t cancelOperationsWithPath(const std::optional<std::string>& path,
                                         const std::optional<std::string>& method);

private:
    std::string urlForPath(const std::optional<std::string>& path) const;

    mutable std::mutex mutex_;
    std::string baseURL_;                           // guarded by mutex_
    std::shared_ptr<RPTHTTPOperationQueue> queue_;  // guarded by mutex_
};
