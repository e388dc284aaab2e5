/*
 * Reads a web service's settings and applies its trust-anchor setting to server-trust challenges.
 * serviceSetting looks in the environment, then in the main bundle's Info value.
 * anchorCertificates splits the anchor setting on commas and keeps each item that decodes from
 * Base64 into a certificate. The session delegate, built in the constructor with a reference back
 * to its owner, rereads the setting on every challenge. With the setting present, it restricts the
 * server trust to those anchors and either continues with default handling or cancels.
 */
#include "platform/ServiceTrust.h"

#include <openssl/evp.h>

#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"
#include "platform/ServerTrust.h"
#include "platform/URLAuthenticationChallenge.h"

namespace pf {
namespace {

// Strips whitespace and needs a non-empty length that is a multiple of 4. EVP_DecodeBlock yields 3
// bytes per 4 characters, counting padding, so padding bytes are trimmed afterwards: "TWE="
// decodes to 3 bytes, and the one "=" leaves 2.
std::optional<Data> decodeBase64(std::string_view text) {
    std::string clean;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
    }
    if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
    Data out(clean.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    // A negative count means the text held characters outside Base64.
    if (n < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(n);
    if (clean.ends_with("=="))
        size -= 2;
    else if (clean.ends_with("="))
        size -= 1;
    out.resize(size);
    return out;
}

class AnchorsDelegate : public URLSessionDelegate {
public:
    explicit AnchorsDelegate(const ServiceTrust& trust) : trust_(trust) {}

    void didReceiveChallenge(const std::shared_ptr<URLSession>&,
                             const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                             ChallengeCompletion completionHandler) override {
        using Disposition = URLSessionAuthChallengeDisposition;
        const auto& serverTrust = challenge->serverTrust();
        // Without an anchor setting, or for other authentication methods, the session's default
        // handling applies, which includes the system's own trust evaluation.
        if (!trust_.hasAnchorSetting() ||
            challenge->authenticationMethod() != kURLAuthenticationMethodServerTrust) {
            completionHandler(Disposition::PerformDefaultHandling, nullptr);
            return;
        }
        // A setting that names no readable certificate trusts nobody, never the system.
        auto anchors = trust_.anchorCertificates();
        // A missing server trust also cancels rather than falling back to the system.
        if (anchors.empty() || !serverTrust) {
            challenge->cancel();
            completionHandler(Disposition::CancelAuthenticationChallenge, nullptr);
            return;
        }
        // The configured roots alone; the system's no longer count.
        serverTrust->setAnchorCertificates(std::move(anchors));
        serverTrust->setAnchorCertificatesOnly(true);
        const TrustEvaluation evaluation = serverTrust->evaluate();
        // Proceed and Unspecified are the valid results. A refused chain, or an evaluation that
        // could not run, falls through to cancelling.
        if (evaluation.evaluated && (evaluation.result == TrustResult::Proceed ||
                                     evaluation.result == TrustResult::Unspecified)) {
            completionHandler(Disposition::PerformDefaultHandling, nullptr);
            return;
        }
        challenge->cancel();
        completionHandler(Disposition::CancelAuthenticationChallenge, nullptr);
    }

private:
    const ServiceTrust& trust_;  // the delegate's owner
};

}  // namespace

// A value from the environment wins over the bundle. A bundle string is returned as it is, a
// bundle array joins its string items, and any other kind counts as unset.
std::optional<std::string> serviceSetting(const char* environmentName, const char* infoKey) {
    if (auto value = ProcessInfo::processInfo().environmentValue(environmentName)) {
        return value;
    }
    if (auto value = Bundle::mainBundle()->objectForInfoDictionaryKey(infoKey)) {
        if (value->string()) return *value->string();
        // Non-string items are skipped: ["A", 5, "B"] gives "A,B". An array with no strings yields
        // "", which still counts as a setting.
        if (const Array* items = value->array()) {
            std::string joined;
            for (const auto& item : *items) {
                if (!item.string()) continue;
                if (!joined.empty()) joined += ",";
                joined += *item.string();
            }
            return joined;
        }
    }
    return std::nullopt;
}

ServiceTrust::ServiceTrust(const char* anchorsEnvironmentName, const char* anchorsInfoKey)
    : environmentName_(anchorsEnvironmentName),
      infoKey_(anchorsInfoKey),
      delegate_(std::make_shared<AnchorsDelegate>(*this)) {}

// Reads the setting anew on every call, so a changed environment affects the next challenge.
bool ServiceTrust::hasAnchorSetting() const {
    return serviceSetting(environmentName_, infoKey_).has_value();
}

std::vector<std::shared_ptr<const Certificate>> ServiceTrust::anchorCertificates() const {
    std::vector<std::shared_ptr<const Certificate>> anchors;
    auto configured = serviceSetting(environmentName_, infoKey_);
    if (!configured) return anchors;
    std::string_view rest = *configured;
    // Splits on commas. Empty or unreadable items, as in "A,,B", fail to decode or parse and are
    // skipped without notice.
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (auto der = decodeBase64(item)) {
            if (auto certificate = Certificate::createWithData(*der)) {
                anchors.push_back(std::move(certificate));
            }
        }
    }
    return anchors;
}

std::shared_ptr<URLSessionDelegate> ServiceTrust::sessionDelegate() const { return delegate_; }

}  // namespace pf
