#include "testing/FakeReportingService.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>

#include "platform/URLSession.h"

namespace kxtest {

FakeReportingService::FakeReportingService() {
    TestServerCertificate leaf = ca_.issue({std::string(kHost), "127.0.0.1"});
    auto server = std::make_unique<httplib::SSLServer>(leaf.certificate.get(), leaf.key.get());
    if (!server->is_valid()) {
        std::fprintf(stderr, "FakeReportingService: TLS server setup failed\n");
        std::abort();
    }
    start(std::move(server));
    feedback_.setBaseURL(baseURL());
    resolveEntry_ = std::string(kHost) + ":" + std::to_string(port()) + ":127.0.0.1";
    pf::URLSession::addResolveOverride(resolveEntry_);
}

FakeReportingService::~FakeReportingService() {
    // Stopping first keeps the override in place while handlers are still being released; the base
    // destructor's later stop() then does nothing.
    stop();
    pf::URLSession::removeResolveOverride(resolveEntry_);
}

std::string FakeReportingService::baseURL() const {
    return "https://" + std::string(kHost) + ":" + std::to_string(port()) + "/";
}

std::string FakeReportingService::crashPath(std::string_view appIdentifier) {
    return "/api/2/apps/" + std::string(appIdentifier) + "/crashes";
}

std::string FakeReportingService::integrationPath(std::string_view appIdentifier) {
    return "/api/3/apps/" + std::string(appIdentifier) + "/integration";
}

std::string FakeReportingService::feedbackPath(std::string_view appIdentifier) {
    return "/api/2/apps/" + std::string(appIdentifier) + "/feedback";
}

// Runs on the server's threads without its lock; when the feedback threads give no reply, the
// scripted reply answers.
std::optional<FakeReply> FakeReportingService::computeReply(const RecordedRequest& request) {
    return feedback_.reply(request);
}

std::string FakeReportingService::updateCheckPath(std::string_view appIdentifier) {
    // The query is not part of a recorded path, so this route matches whatever query the check
    // sends.
    return "/api/2/apps/" + std::string(appIdentifier);
}

std::string FakeReportingService::storeLookupPath() { return "/lookup"; }

std::vector<RecordedRequest> FakeReportingService::requestsTo(std::string_view method,
                                                              std::string_view path) const {
    std::vector<RecordedRequest> matching;
    // requests() returns a copy taken under the lock, so filtering needs no lock; the path match
    // is exact and ignores the query.
    for (auto& request : requests()) {
        if (request.method == method && request.path == path) matching.push_back(request);
    }
    return matching;
}

namespace {

// The value of a header parameter such as name="xml".
std::optional<std::string> headerParameter(std::string_view header, std::string_view name) {
    const std::string key = std::string(name) + "=\"";
    std::size_t at = 0;
    while ((at = header.find(key, at)) != std::string_view::npos) {
        // A match counts only at the start or after a space or semicolon. For `form-data;
        // filename="a"; name="b"`, the hit inside filename is preceded by 'e' and is skipped, so
        // "b" is returned.
        if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ';') {
            const std::size_t start = at + key.size();
            const std::size_t end = header.find('"', start);
            if (end == std::string_view::npos) return std::nullopt;
            return std::string(header.substr(start, end - start));
        }
        at += key.size();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<MultipartPart>> FakeReportingService::parts(
    const RecordedRequest& request) {
    auto contentType = request.header("Content-Type");
    if (!contentType) return std::nullopt;
    const std::string marker = "boundary=";
    const std::size_t at = contentType->find(marker);
    // The content type must begin with multipart/form-data and carry a boundary; anything else
    // gives nothing.
    if (contentType->find("multipart/form-data") != 0 || at == std::string::npos) {
        return std::nullopt;
    }
    return parts(request.body, std::string_view(*contentType).substr(at + marker.size()));
}

std::optional<std::vector<MultipartPart>> FakeReportingService::parts(std::string_view body,
                                                                      std::string_view boundary) {
    const std::string delimiter = "--" + std::string(boundary);
    std::vector<MultipartPart> result;
    // The body may open with CRLF before the first delimiter; nothing else may stand there.
    std::size_t pos = body.find(delimiter);
    if (pos == std::string_view::npos) return std::nullopt;
    for (;;) {
        pos += delimiter.size();
        // A delimiter followed by "--" closes the body, and it must be followed by exactly CRLF
        // and nothing more. "--b--\r\n" alone yields an empty list, while trailing bytes or a
        // missing CRLF yield nothing.
        if (body.substr(pos, 2) == "--") {
            return body.substr(pos + 2) == "\r\n" ? std::optional(result) : std::nullopt;
        }
        // Any other delimiter must be followed by CRLF before the part's headers begin.
        if (body.substr(pos, 2) != "\r\n") return std::nullopt;
        pos += 2;
        const std::size_t headerEnd = body.find("\r\n\r\n", pos);
        if (headerEnd == std::string_view::npos) return std::nullopt;
        MultipartPart part;
        std::string_view headers = body.substr(pos, headerEnd - pos);
        while (!headers.empty()) {
            const std::size_t lineEnd = headers.find("\r\n");
            std::string_view line = headers.substr(0, lineEnd);
            // The last header line has no CRLF of its own, because headerEnd stops before the
            // blank line.
            headers = lineEnd == std::string_view::npos ? std::string_view{}
                                                        : headers.substr(lineEnd + 2);
            // Each header line must use ": " exactly; one line without it fails the whole body.
            const std::size_t colon = line.find(": ");
            if (colon == std::string_view::npos) return std::nullopt;
            std::string name(line.substr(0, colon)), value(line.substr(colon + 2));
            // Header names are compared with case here. A Content-Disposition without a name
            // parameter leaves name empty.
            if (name == "Content-Disposition") {
                part.name = headerParameter(value, "name").value_or("");
                part.filename = headerParameter(value, "filename");
            } else if (name == "Content-Type") {
                part.contentType = value;
            }
            // Every header is kept in order, including the two parsed above.
            part.headers.emplace_back(std::move(name), std::move(value));
        }
        const std::size_t bodyStart = headerEnd + 4;
        // The CRLF before the next delimiter belongs to the delimiter, so it is left out of the
        // part's body.
        const std::size_t next = body.find("\r\n" + delimiter, bodyStart);
        if (next == std::string_view::npos) return std::nullopt;
        part.body = std::string(body.substr(bodyStart, next - bodyStart));
        result.push_back(std::move(part));
        // pos now points at the next delimiter, and the loop adds its length again.
        pos = next + 2;
    }
}

}  // namespace kxtest
