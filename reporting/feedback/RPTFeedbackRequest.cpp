/*
 * Builds what the feedback service is sent: the thread URL with its query, a request with fixed
 * headers, and a multipart form body for one message. The form's boundary is picked from every
 * text value and every attachment's bytes before any part is written. Each part is then framed
 * with that boundary by RPTReportHubClient, and a closing boundary line ends the body.
 */
#include "reporting/feedback/RPTFeedbackRequest.h"

#include <vector>

#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/Format.h"
#include "platform/URL.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTReportHubClient.h"

namespace rpt_feedback {

namespace {

// Appends bytes in place; the form body grows part by part.
void append(pf::Data& data, const pf::Data& more) {
    data.insert(data.end(), more.begin(), more.end());
}

}  // namespace

std::string bundleVersion() {
    const auto main = pf::Bundle::mainBundle();
    // A missing bundle, a missing key or a non-string value each fall back to "".
    return main ? main->objectForInfoDictionaryKey("CFBundleVersion")
                      .value_or(pf::Value())
                      .stringValue()
                      .value_or("")
                : "";
}

std::string requestURL(const std::string& serverURL, const std::string& encodedAppIdentifier,
                       const std::optional<std::string>& token, const std::string& bundleVersion,
                       const std::optional<std::int64_t>& lastMessageID) {
    std::string path = pf::format("api/2/apps/%@/feedback%@", encodedAppIdentifier,
                                  token ? "/" + rpt_URLEncodedString(*token) : std::string());
    path += pf::format("?format=json&bundle_version=%@&sdk=%@&sdk_version=%@%@",
                       rpt_URLEncodedString(bundleVersion), "ReporterSDK", "3.6.1",
                       lastMessageID
                           ? pf::format("&last_message_id=%li", static_cast<long>(*lastMessageID))
                           : std::string());
    return pf::format("%@%@", serverURL, path);
}

pf::URLRequest newRequest(const std::string& url, const std::string& method) {
    pf::URLRequest request(pf::URL::parse(url));
    request.setCachePolicy(pf::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    request.setTimeoutInterval(std::chrono::duration<double>(10.0));
    request.setHTTPMethod(method);
    request.setValue("Reporter/iOS", "User-Agent");
    request.setValue("gzip", "Accept-Encoding");
    return request;
}

void setMessageForm(pf::URLRequest& request, const RPTFeedbackMessage& message,
                    const Sender& sender, const std::string& model,
                    const std::string& bundleVersion) {
    struct Part {
        std::string key, value;
    };
    std::vector<Part> parts;
    const auto main = pf::Bundle::mainBundle();
    const auto profile = pf::Device::profile();
    const auto localizations = main ? main->preferredLocalizations() : std::vector<std::string>{};
    parts.push_back({"oem", "Apple"});
    parts.push_back({"os_version", profile.systemVersion});
    parts.push_back({"model", model});
    // lang is the first preferred localization, or "" when there is none or no main bundle.
    parts.push_back({"lang", localizations.empty() ? "" : localizations.front()});
    parts.push_back({"bundle_version", bundleVersion});
    parts.push_back({"text", message.text().value_or("")});
    parts.push_back({"message_token", message.token().value_or("")});
    // Install string and sender fields are left out entirely when unset, while text and token are
    // always sent, empty if need be.
    if (auto install = rpt_appAnonID()) parts.push_back({"install_string", *install});
    if (sender.userID) parts.push_back({"user_string", *sender.userID});
    if (sender.name) parts.push_back({"name", *sender.name});
    if (sender.email) parts.push_back({"email", *sender.email});

    std::vector<pf::Data> files;
    for (const auto& attachment : message.attachments()) {
        // An attachment whose data cannot be read still gets a part with empty bytes, so files[i]
        // stays paired with attachments()[i] in the loop below.
        files.push_back(attachment->data().value_or(pf::Data{}));
    }
    // A value holding "--" and the boundary would end the body early.
    std::vector<std::string_view> values;
    values.reserve(parts.size() + files.size());
    for (const auto& part : parts) values.push_back(part.value);
    // File bytes are only viewed as text for the boundary check; the views point into files, which
    // outlives them.
    for (const auto& file : files) {
        values.emplace_back(reinterpret_cast<const char*>(file.data()), file.size());
    }
    const std::string boundary = RPTReportHubClient::boundaryForValues(values);
    request.setValue(pf::format("multipart/form-data; boundary=%@", boundary), "Content-type");
    pf::Data body;
    for (const auto& part : parts) {
        append(body, RPTReportHubClient::dataWithPostValue(part.value, part.key, boundary));
    }
    for (std::size_t i = 0; i < message.attachments().size(); ++i) {
        const auto& attachment = message.attachments()[i];
        // Parts are named attachment0, attachment1, and so on. A missing type becomes
        // application/octet-stream and a missing name "Attachment <i>".
        append(body, RPTReportHubClient::dataWithPostValue(
                         files[i], pf::format("attachment%ld", static_cast<long>(i)),
                         attachment->contentType().value_or("application/octet-stream"), boundary,
                         attachment->originalFilename().value_or(
                             pf::format("Attachment %ld", static_cast<long>(i)))));
    }
    const std::string closing = pf::format("--%@--\r\n", boundary);
    body.insert(body.end(), closing.begin(), closing.end());
    request.setHTTPBody(std::move(body));
}

}  // namespace rpt_feedback
