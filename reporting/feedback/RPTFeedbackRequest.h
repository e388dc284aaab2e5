#pragma once

// The feedback service's request for the thread: its address, its headers and the multipart
// form a message goes out as. Free functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/URLRequest.h"
#include "reporting/feedback/RPTFeedbackMessage.h"

namespace rpt_feedback {

// The main bundle's "CFBundleVersion"; "" without one.
std::string bundleVersion();
// The server URL, "api/2/apps/<app>/feedback", "/<token>" (percent-encoded) with a thread
// token, then the query: format, bundle version, SDK name and version and, when known, the id
// of the newest message.
std::string requestURL(const std::string& serverURL, const std::string& encodedAppIdentifier,
                       const std::optional<std::string>& token, const std::string& bundleVersion,
                       const std::optional<std::int64_t>& lastMessageID);
// A request of the method: local cache ignored, 10 s time-out, the SDK's user agent, gzip.
pf::URLRequest newRequest(const std::string& url, const std::string& method);

// Who writes: each value goes into the form only when set.
struct Sender {
    std::optional<std::string> userID, name, email;
};
// Gives the request the form of a message: the device's and app's facts, text, message token,
// install string and sender, then one file part per attachment and the closing line. The
// boundary is one that no value holds.
void setMessageForm(pf::URLRequest& request, const RPTFeedbackMessage& message,
                    const Sender& sender, const std::string& model,
                    const std::string& bundleVersion);

}  // namespace rpt_feedback
