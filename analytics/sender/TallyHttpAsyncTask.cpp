/*
 * Sends one HTTP request through a fresh ephemeral URL session and reports its outcome to a
 * TallyConnectionDelegate on the run loop it was started on. The get and post overloads funnel
 * into sendMethod, which applies the global default time-out and a no-cache policy, builds the
 * request, task and delegate, and starts the task on the main run loop unless told not to.
 * startInRunLoop runs once and calls load, whose completion hops to that run loop and there
 * handles cancellation, errors and https-only redirects before handing response, data and finish
 * to the delegate. mutex_ guards started_, cancelled_ and dataTask_ between cancelTask and load.
 * Two helpers turn query maps into strings and back.
 */
#include "analytics/sender/TallyHttpAsyncTask.h"

#include "analytics/sender/TallyConnectionDelegate.h"
#include "analytics/support/TallyNetworkUtil.h"
#include "analytics/support/TallyUtil.h"
#include "platform/Format.h"

// Read at each sendMethod call and truncated to whole seconds, so 1.5 becomes 1.
double TallyHttpAsyncTaskDefaultTimeoutInterval = 20.0;

namespace {

// The URL a redirect's Location names, absolute or relative to the request's host.
std::optional<pf::URL> redirectTarget(const pf::URL& from, const std::string& location) {
    if (location.starts_with("/") && !location.starts_with("//")) {
        std::string base = from.scheme() + "://" + from.host();
        if (from.port()) base += ":" + std::to_string(*from.port());
        return pf::URL::parse(base + location);
    }
    return pf::URL::parse(location);
}

pf::ErrorPtr redirectError(std::int64_t code, const std::string& text) {
    // The text is stored under NSLocalizedDescription in the URL error domain.
    return std::make_shared<pf::Error>(std::string(pf::kURLErrorDomain), code,
                                       pf::Dictionary{{"NSLocalizedDescription", pf::Value(text)}});
}

}  // namespace

TallyHttpAsyncTask::TallyHttpAsyncTask(Passkey) {}

std::shared_ptr<TallyHttpAsyncTask> TallyHttpAsyncTask::get(const std::string& url,
                                                            Delegate delegate) {
    return get(url, HeaderFields{}, std::move(delegate));
}

std::shared_ptr<TallyHttpAsyncTask> TallyHttpAsyncTask::get(const std::string& url,
                                                            const HeaderFields& headerFields,
                                                            Delegate delegate) {
    return sendMethod("GET", pf::URL::parse(url), std::nullopt, headerFields, std::move(delegate));
}

std::shared_ptr<TallyHttpAsyncTask> TallyHttpAsyncTask::post(const std::string& url,
                                                             std::optional<pf::Data> body,
                                                             Delegate delegate) {
    return post(url, std::move(body), HeaderFields{}, std::move(delegate));
}

std::shared_ptr<TallyHttpAsyncTask> TallyHttpAsyncTask::post(const std::string& url,
                                                             std::optional<pf::Data> body,
                                                             const HeaderFields& headerFields,
                                                             Delegate delegate) {
    return sendMethod("POST", pf::URL::parse(url), std::move(body), headerFields,
                      std::move(delegate));
}

std::shared_ptr<TallyHttpAsyncTask> TallyHttpAsyncTask::sendMethod(
    const std::string& method, std::optional<pf::URL> url, std::optional<pf::Data> body,
    const HeaderFields& headerFields, Delegate delegate, bool startImmediately) {
    // Applies the global default time-out and a cache policy that ignores local and remote cached
    // data.
    return sendMethod(method, std::move(url), std::move(body), headerFields,
                      static_cast<std::int32_t>(TallyHttpAsyncTaskDefaultTimeoutInterval),
                      kReloadIgnoringLocalAndRemoteCacheData, std::move(delegate),
                      startImmediately);
}

std::shared_ptr<TallyHttpAsyncTask> TallyHttpAsyncTask::sendMethod(
    const std::string& method, std::optional<pf::URL> url, std::optional<pf::Data> body,
    const HeaderFields& headerFields, std::int32_t timeoutInterval, int cachePolicy,
    Delegate delegate, bool startImmediately) {
    pf::URLRequest request(std::move(url));
    // A time-out of zero or less becomes one second.
    request.setTimeoutInterval(std::chrono::seconds(std::max<std::int32_t>(timeoutInterval, 1)));
    for (const auto& [name, value] : headerFields) request.setValue(value, name);
    request.setHTTPMethod(method);
    request.setHTTPBody(std::move(body));
    request.setCachePolicy(static_cast<pf::URLRequestCachePolicy>(cachePolicy));
    auto task = std::make_shared<TallyHttpAsyncTask>(Passkey{});
    task->request_ = std::move(request);
    task->connectionDelegate_ =
        std::make_shared<TallyConnectionDelegate>(std::move(delegate), task);
    // A task built with startImmediately false sends nothing until startInRunLoop is called.
    if (startImmediately) task->startInRunLoop(pf::RunLoop::main());
    return task;
}

std::string TallyHttpAsyncTask::queryDictionaryToString(
    const std::map<std::string, std::string>& query) {
    std::string text;
    // Keys and values are joined as given, without percent-encoding, in the map's key order: {b:2,
    // a:1} gives "a=1&b=2".
    for (const auto& [key, value] : query) {
        if (!text.empty()) text += "&";
        text += pf::format("%@=%@", key, value);
    }
    return text;
}

std::map<std::string, std::string> TallyHttpAsyncTask::stringToQueryDictionary(
    std::string_view query) {
    std::map<std::string, std::string> result;
    // A piece without '=' gets an empty value, a value ends at a second '=' and a repeated key
    // keeps its last value: "a=1=2&b" gives a=1 and b empty. An empty query still yields one
    // entry, an empty key with an empty value.
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            result[std::string(piece)] = "";
        } else {
            const std::string_view rest = piece.substr(eq + 1);
            result[std::string(piece.substr(0, eq))] = std::string(rest.substr(0, rest.find('=')));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return result;
}

std::optional<pf::URL> TallyHttpAsyncTask::urlWithProtocol(
    const std::optional<std::string>& protocol, const std::optional<std::string>& host, int port,
    const std::optional<std::string>& path, const std::optional<Query>& query) {
    const std::string scheme = protocol.value_or("http");
    std::string text = pf::format("%@://", scheme);
    if (host) text += *host;
    // Port 0 and the scheme's default port are left out: https with 443 adds nothing, while http
    // with 443 adds ":443".
    const bool defaultPort = (port == 80 && scheme == "http") || (port == 443 && scheme == "https");
    if (port != 0 && !defaultPort) text += pf::format(":%d", port);
    if (path) text += pf::format("/%@", *path);
    if (query) {
        const std::string queryText =
            std::holds_alternative<std::string>(*query)
                ? std::get<std::string>(*query)
                : queryDictionaryToString(std::get<std::map<std::string, std::string>>(*query));
        text += pf::format("?%@", queryText);
    }
    return pf::URL::parse(text);
}

void TallyHttpAsyncTask::startInRunLoop(pf::RunLoop& runLoop) {
    {
        std::lock_guard lock(mutex_);
        // A second start returns at once; the flag is set under the lock, so two concurrent starts
        // cannot both load.
        if (started_) return;
        started_ = true;
    }
    // Completions, including those of later redirect hops, are posted to this run loop.
    runLoop_ = runLoop.handle();
    load(request_);
}

bool TallyHttpAsyncTask::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void TallyHttpAsyncTask::cancelTask() {
    std::shared_ptr<pf::URLSessionDataTask> task;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // The data task is taken under the lock but cancelled outside it.
        task = dataTask_;
    }
    if (task) task->cancel();
}

void TallyHttpAsyncTask::load(const pf::URLRequest& request) {
    // A new ephemeral session is made for every load, including each redirect hop.
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral(),
                                          TallyNetworkUtil::sessionDelegate());
    // The completion keeps the task alive until its outcome has reached the run loop.
    auto dataTask = session->dataTaskWithRequest(
        request, [self = shared_from_this(), request](
                     std::optional<pf::Data> data,
                     std::shared_ptr<const pf::HTTPURLResponse> response, pf::ErrorPtr error) {
            // The completion may arrive on another thread; all delegate calls happen on the run
            // loop instead.
            self->runLoop_.post([self, request, data = std::move(data),
                                 response = std::move(response), error = std::move(error)] {
                if (self->isCancelled()) return;  // the delegate is not told
                auto& delegate = *self->connectionDelegate_;
                if (error) {
                    // A cancellation error in the URL domain is reported as a cancelled
                    // authentication challenge, any other error as a failure.
                    if (error->domain() == pf::kURLErrorDomain &&
                        error->code() == static_cast<std::int64_t>(pf::URLErrorCode::Cancelled)) {
                        delegate.didCancelAuthenticationChallenge();
                    } else {
                        delegate.didFailWithError(error);
                    }
                    return;
                }
                const std::int64_t status = response->statusCode();
                auto location = response->valueForHTTPHeaderField("Location");
                // A 304, or a 3xx without Location, falls through and reaches the delegate as an
                // ordinary response.
                if (status >= 300 && status <= 399 && status != 304 && location) {
                    // Followed only to https, a few times, with the same method and body.
                    const int redirects =
                        static_cast<int>(self->taskParams_["redirects"].integerValue().value_or(0));
                    auto target =
                        request.url() ? redirectTarget(*request.url(), *location) : std::nullopt;
                    // A target that cannot be parsed, or any scheme other than https, ends the
                    // request with an error rather than following it.
                    if (!target || target->scheme() != "https") {
                        delegate.didFailWithError(
                            redirectError(-1022, "Redirect to an insecure or unreadable location"));
                        return;
                    }
                    // Checked only after the scheme, so an insecure target is reported as such
                    // even once the limit is reached.
                    if (redirects >= kMaxRedirects) {
                        delegate.didFailWithError(redirectError(-1007, "Too many redirects"));
                        return;
                    }
                    self->taskParams_["redirects"] = pf::Value(redirects + 1);
                    // Copying the previous request keeps method, headers, body, time-out and cache
                    // policy; only the URL changes.
                    pf::URLRequest next = request;
                    next.setURL(std::move(target));
                    // The new load replaces dataTask_, so a later cancelTask reaches the current
                    // hop.
                    self->load(next);
                    return;
                }
                // The delegate always sees the response first, then the data when there is any,
                // then the finish.
                delegate.didReceiveResponse(response);
                if (data) delegate.didReceiveData(*data);
                delegate.didFinishLoading();
            });
        });
    // When no data task can be made the delegate is never called.
    if (!dataTask) return;
    {
        std::lock_guard lock(mutex_);
        dataTask_ = dataTask;
        // A cancel that arrived before dataTask_ was set is applied here, so that task is
        // cancelled before it resumes.
        if (cancelled_) dataTask->cancel();
    }
    dataTask->resume();
}
