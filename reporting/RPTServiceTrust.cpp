/*
 * The reporting service's URL and its optional pinned root certificates are read from an
 * environment variable, or failing that from the main bundle's Info dictionary. A URLSession
 * delegate is also supplied for the session to use. When the anchor setting exists, that delegate
 * evaluates the server trust against those roots alone and cancels the challenge if no certificate
 * decodes or evaluation fails. Without the setting it leaves the platform's default handling
 * untouched.
 */
#include "reporting/RPTServiceTrust.h"

#include <openssl/evp.h>

#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"
#include "platform/ServerTrust.h"
#include "platform/URL.h"
#include "platform/URLAuthenticationChallenge.h"

namespace {

// The environment value wins over the Info key. An array value is comma-joined with non-string
// items skipped, so ["A", 5, "B"] gives "A,B" and an empty array gives "", which still counts as a
// setting.
std::optional<std::string> setting(const char* environmentName, const char* infoKey) {
    if (auto value = pf::ProcessInfo::processInfo().environmentValue(environmentName)) {
        return value;
    }
    if (auto value = pf::Bundle::mainBundle()->objectForInfoDictionaryKey(infoKey)) {
        if (value->string()) return *value->string();
        if (const pf::Array* items = value->array()) {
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

std::optional<pf::Data> decodeBase64(std::string_view text) {
    std::string clean;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
    }
    // Whitespace is stripped first, and the remaining length must be a whole number of 4-character
    // groups.
    if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
    pf::Data out(clean.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts padding as output bytes, so "xx==" returns 3 and is trimmed here to
    // 1.
    if (clean.ends_with("==")) size -= 2;
    else if (clean.ends_with("=")) size -= 1;
    out.resize(size);
    return out;
}

class AnchorsDelegate : public pf::URLSessionDelegate {
public:
    void didReceiveChallenge(const std::shared_ptr<pf::URLSession>&,
                             const std::shared_ptr<pf::URLAuthenticationChallenge>& challenge,
                             pf::ChallengeCompletion completionHandler) override {
        using Disposition = pf::URLSessionAuthChallengeDisposition;
        const auto& trust = challenge->serverTrust();
        // With no anchor setting, or a challenge other than server trust, the platform's usual
        // evaluation applies.
        if (!RPTServiceTrust::hasAnchorSetting() ||
            challenge->authenticationMethod() != pf::kURLAuthenticationMethodServerTrust) {
            completionHandler(Disposition::PerformDefaultHandling, nullptr);
            return;
        }
        // A setting that names no readable certificate trusts nobody, never the system.
        auto anchors = RPTServiceTrust::anchorCertificates();
        // A setting that is empty or has only undecodable items ends here, as does a challenge
        // with no trust object.
        if (anchors.empty() || !trust) {
            challenge->cancel();
            completionHandler(Disposition::CancelAuthenticationChallenge, nullptr);
            return;
        }
        // The configured roots alone; the system's no longer count.
        trust->setAnchorCertificates(std::move(anchors));
        trust->setAnchorCertificatesOnly(true);
        const pf::TrustEvaluation evaluation = trust->evaluate();
        // Only Proceed and Unspecified pass; every other result, or a failed evaluation, cancels
        // the connection.
        if (evaluation.evaluated && (evaluation.result == pf::TrustResult::Proceed ||
                                     evaluation.result == pf::TrustResult::Unspecified)) {
            completionHandler(Disposition::PerformDefaultHandling, nullptr);
            return;
        }
        challenge->cancel();
        completionHandler(Disposition::CancelAuthenticationChallenge, nullptr);
    }
};

}  // namespace

std::string RPTServiceTrust::defaultServerURL() {
    if (auto configured = setting("KX_RPT_SERVICE_URL", "RPTServiceURL")) {
        auto url = pf::URL::parse(*configured);
        if (url && url->scheme() == "https") {
            return configured->ends_with("/") ? *configured : *configured + "/";
        }
    }
    return kDefaultServerURL;
}

bool RPTServiceTrust::hasAnchorSetting() {
    // Only presence is tested here, so an empty value still switches the delegate into pinning,
    // where it then cancels.
    return setting("KX_RPT_SERVICE_ANCHORS", "RPTServiceAnchorCertificates").has_value();
}

std::vector<std::shared_ptr<const pf::Certificate>> RPTServiceTrust::anchorCertificates() {
    std::vector<std::shared_ptr<const pf::Certificate>> anchors;
    auto configured = setting("KX_RPT_SERVICE_ANCHORS", "RPTServiceAnchorCertificates");
    if (!configured) return anchors;
    std::string_view rest = *configured;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        // The string is split at each comma; an empty piece from ",," or a trailing comma fails
        // decodeBase64 and is skipped, as is data that createWithData rejects.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (auto der = decodeBase64(item)) {
            if (auto certificate = pf::Certificate::createWithData(*der)) {
                anchors.push_back(std::move(certificate));
            }
        }
    }
    return anchors;
}

std::shared_ptr<pf::URLSessionDelegate> RPTServiceTrust::sessionDelegate() {
    // A single delegate is created on first call, and every caller shares it.
    static const auto delegate = std::make_shared<AnchorsDelegate>();
    return delegate;
}
