/*
 * Starts the fake portal as an httplib TLS server whose leaf certificate covers the configured
 * host names. It adds a pf::URLSession resolve override for each name so clients reach the local
 * port, and the destructor stops serving and removes them again. When OAuth is enabled,
 * computeReply() answers the token endpoints itself. It checks an HTTP digest against single-use
 * nonces, then exchanges one-time codes or rotates refresh tokens. It also guards
 * "/v2/bridges/<id>" paths with bearer tokens tied to a bridge id before handing them to the
 * script. All OAuth state is guarded by oauthMutex_, which challenge(), issueLocked() and
 * digestValid() expect held.
 */
#include "testing/FakePortal.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/Crypto.h"
#include "platform/URLSession.h"

namespace kxtest {

FakePortal::FakePortal() : FakePortal(Options{}) {}

FakePortal::FakePortal(Options options) : options_(std::move(options)) {
    // The second CA signs the leaf only when asked, for tests whose pinned root must not match.
    const TestCertificateAuthority& issuer = options_.signedBySecondCa ? secondCa_ : ca_;
    TestServerCertificate leaf = issuer.issue(options_.hostNames);
    // The server takes its own references to the certificate and key.
    auto server = std::make_unique<httplib::SSLServer>(leaf.certificate.get(), leaf.key.get());
    // A server that failed to load the certificate or key could answer no test, so the process
    // aborts.
    if (!server->is_valid()) {
        std::fprintf(stderr, "FakePortal: TLS server setup failed\n");
        std::abort();
    }
    start(std::move(server));
    for (const auto& host : options_.hostNames) {
        std::string entry = host + ":" + std::to_string(port()) + ":127.0.0.1";
        pf::URLSession::addResolveOverride(entry);
        resolveEntries_.push_back(std::move(entry));
    }
}

FakePortal::~FakePortal() {
    stop();
    for (const auto& entry : resolveEntries_) pf::URLSession::removeResolveOverride(entry);
}

std::string FakePortal::url(std::string_view host, std::string_view path) const {
    return "https://" + std::string(host) + ":" + std::to_string(port()) + std::string(path);
}

}  // namespace kxtest

namespace kxtest {
namespace {

// Hex MD5 of the text, the form that HA1, HA2 and the digest response all take.
std::string md5Hex(const std::string& text) { return pf::crypto::hexString(pf::crypto::md5(text)); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes the text. For example, "a%2Fb" becomes "a/b". A "%" without two hex digits after
// it, as in "%zz", is copied as it stands.
std::string decodeComponent(std::string_view text, bool plusIsSpace) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' && plusIsSpace) {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value of a parameter of "a=1&b=2" text, decoded.
std::optional<std::string> parameter(std::string_view text, std::string_view name,
                                     bool plusIsSpace) {
    // Returns the first pair with the name; a pair without "=" is skipped. For example,
    // "code=a%2Bb&x=1" gives "a+b" for "code". The loop runs while start <= size, so a trailing
    // empty pair is still checked.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view pair = text.substr(start, end - start);
        std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return decodeComponent(pair.substr(equals + 1), plusIsSpace);
        start = end + 1;
    }
    return std::nullopt;
}

// The members of a "Digest a="1", b="2"" header value.
std::map<std::string, std::string> digestMembers(const std::string& header) {
    std::map<std::string, std::string> members;
    if (header.rfind("Digest ", 0) != 0) return members;
    std::size_t at = 7;
    while (at < header.size()) {
        std::size_t equals = header.find("=\"", at);
        if (equals == std::string::npos) break;
        std::size_t close = header.find('"', equals + 2);
        if (close == std::string::npos) break;
        members[header.substr(at, equals - at)] = header.substr(equals + 2, close - equals - 2);
        at = close + 1;
        while (at < header.size() && (header[at] == ',' || header[at] == ' ')) ++at;
    }
    return members;
}

FakeReply jsonReply(std::string body, int status) {
    return FakeReply::json(std::move(body), status);
}

}  // namespace

void FakePortal::enableOAuth(std::string clientId, std::string clientSecret) {
    std::lock_guard lock(oauthMutex_);
    oauth_ = true;
    clientId_ = std::move(clientId);
    clientSecret_ = std::move(clientSecret);
}

void FakePortal::addAuthorizationCode(std::string code, std::string bridgeId) {
    std::lock_guard lock(oauthMutex_);
    codes_[std::move(code)] = std::move(bridgeId);
}

FakePortal::Tokens FakePortal::issueTokens(const std::string& bridgeId) {
    std::lock_guard lock(oauthMutex_);
    return issueLocked(bridgeId);
}

FakePortal::Tokens FakePortal::issueLocked(const std::string& bridgeId) {
    // counter_ is shared with challenge(). The first pair is "AT1-..."/"RT1-..." only if no
    // challenge came before it.
    ++counter_;
    Tokens tokens{"AT" + std::to_string(counter_) + "-secret-access",
                  "RT" + std::to_string(counter_) + "-secret/refresh+x"};
    // A new pair leaves the bridge's earlier access tokens valid. The "/" and "+" in the refresh
    // token survive only if the client form-encodes it, because the refresh body is decoded with
    // plus as space.
    accessTokens_[tokens.accessToken] = {bridgeId, false};
    refreshTokens_[tokens.refreshToken] = {bridgeId, false};
    return tokens;
}

// An unknown token is ignored.
void FakePortal::expireAccessToken(const std::string& accessToken) {
    std::lock_guard lock(oauthMutex_);
    if (auto it = accessTokens_.find(accessToken); it != accessTokens_.end())
        it->second.expired = true;
}

void FakePortal::revokeAccessToken(const std::string& accessToken) {
    std::lock_guard lock(oauthMutex_);
    accessTokens_.erase(accessToken);
}

void FakePortal::expireRefreshToken(const std::string& refreshToken) {
    std::lock_guard lock(oauthMutex_);
    if (auto it = refreshTokens_.find(refreshToken); it != refreshTokens_.end())
        it->second.expired = true;
}

void FakePortal::setChallengeOverride(std::optional<FakeReply> reply) {
    std::lock_guard lock(oauthMutex_);
    challengeOverride_ = std::move(reply);
}

void FakePortal::setGrantOverride(std::optional<FakeReply> reply) {
    std::lock_guard lock(oauthMutex_);
    grantOverride_ = std::move(reply);
}

std::size_t FakePortal::codeGrants() const {
    std::lock_guard lock(oauthMutex_);
    return codeGrants_;
}

std::size_t FakePortal::refreshGrants() const {
    std::lock_guard lock(oauthMutex_);
    return refreshGrants_;
}

FakeReply FakePortal::challenge() {
    // For example, "n3x0" is the counter plus the number of outstanding nonces. Each challenge
    // adds a nonce, and only a digest that passes removes one, so nonces never answered stay
    // valid.
    std::string nonce = "n" + std::to_string(++counter_) + "x" + std::to_string(nonces_.size());
    nonces_.insert(nonce);
    FakeReply reply = jsonReply("", 401);
    reply.withHeader("WWW-Authenticate",
                     "Digest realm=\"" + std::string(kRealm) + "\", nonce=\"" + nonce + "\"");
    return reply;
}

// RFC 2617 without qop: response = MD5(HA1:nonce:HA2), where HA1 = MD5(id:realm:secret) and HA2 =
// MD5(method:uri). The uri member must equal request.path exactly.
bool FakePortal::digestValid(const RecordedRequest& request) {
    auto members = digestMembers(request.header("Authorization").value_or(""));
    auto nonce = nonces_.find(members["nonce"]);
    if (nonce == nonces_.end() || members["username"] != clientId_ || members["realm"] != kRealm ||
        members["uri"] != request.path) {
        return false;
    }
    std::string ha1 = md5Hex(clientId_ + ":" + std::string(kRealm) + ":" + clientSecret_);
    std::string ha2 = md5Hex(request.method + ":" + request.path);
    // The nonce is erased only after the response matches, so a wrong response leaves it usable.
    if (members["response"] != md5Hex(ha1 + ":" + *nonce + ":" + ha2)) return false;
    nonces_.erase(nonce);  // a nonce answers once
    return true;
}

std::optional<FakeReply> FakePortal::computeReply(const RecordedRequest& request) {
    std::lock_guard lock(oauthMutex_);
    // With OAuth off, the portal is only the scripted TLS server.
    if (!oauth_) return std::nullopt;
    auto tokenReply = [](const Tokens& tokens) {
        return jsonReply("{\"access_token\":\"" + tokens.accessToken + "\",\"refresh_token\":\"" +
                             tokens.refreshToken + "\",\"expires_in\":604800}",
                         200);
    };
    if (request.method == "POST" &&
        (request.path == "/oauth2/token" || request.path == "/oauth2/refresh")) {
        // The digest is checked first, so a request without a valid one uses no code or refresh
        // token and counts as no grant.
        if (!digestValid(request)) return challengeOverride_ ? *challengeOverride_ : challenge();
        // The override applies only after a digest passed, so that nonce is already spent.
        if (grantOverride_) return grantOverride_;
        if (request.path == "/oauth2/token") {
            // The code comes from the target's query, not the body, and is decoded with "+" kept
            // as it is.
            std::size_t query = request.target.find('?');
            auto code =
                query == std::string::npos
                    ? std::nullopt
                    : parameter(std::string_view(request.target).substr(query + 1), "code", false);
            auto found = code ? codes_.find(*code) : codes_.end();
            if (found == codes_.end()) {
                return jsonReply(R"({"Error":"Invalid code","ErrorCode":"invalid_request"})", 400);
            }
            std::string bridgeId = found->second;
            // Erased before issuing, so a second exchange of the same code is 400 "Invalid code".
            codes_.erase(found);
            ++codeGrants_;
            return tokenReply(issueLocked(bridgeId));
        }
        // The refresh token comes from the form body, with "+" read as a space.
        auto token = parameter(request.body, "refresh_token", true);
        auto found = token ? refreshTokens_.find(*token) : refreshTokens_.end();
        if (found == refreshTokens_.end()) {
            return jsonReply(R"({"Error":"Invalid Refresh Token","ErrorCode":"invalid_request"})",
                             400);
        }
        // An expired refresh token stays stored, so it keeps answering "expired" rather than
        // "invalid".
        if (found->second.expired) {
            return jsonReply(R"({"Error":"Refresh Token expired","ErrorCode":"invalid_request"})",
                             400);
        }
        std::string bridgeId = found->second.bridgeId;
        refreshTokens_.erase(found);  // rotated: the old refresh token is spent
        ++refreshGrants_;
        return tokenReply(issueLocked(bridgeId));
    }
    constexpr std::string_view kBridges = "/v2/bridges/";
    // Paths outside "/v2/bridges/" go to the script without a token check.
    if (request.path.rfind(kBridges, 0) != 0) return std::nullopt;
    std::string authorization = request.header("Authorization").value_or("");
    auto access = authorization.rfind("Bearer ", 0) == 0
                      ? accessTokens_.find(authorization.substr(7))
                      : accessTokens_.end();
    // A missing header, a scheme other than Bearer, or an unknown or revoked token is
    // {"code":109}.
    if (access == accessTokens_.end()) return jsonReply(R"({"code":109})", 401);
    if (access->second.expired) {
        return jsonReply(
            R"({"fault":{"faultstring":"Access Token expired","detail":{"errorcode":"keymanagement.service.access_token_expired"}}})",
            401);
    }
    // The bridge segment as sent (an encoded "/" stays inside it), then decoded.
    std::string_view target = request.target;
    // For example, the target "/v2/bridges/ab%2Fc/lights?x=1" gives rest "ab%2Fc/lights" and the
    // segment "ab%2Fc", which decodes to "ab/c".
    std::string_view rest = target.substr(std::min(target.size(), kBridges.size()));
    rest = rest.substr(0, rest.find('?'));
    // A bare "/v2/bridges/" needs only a known, unexpired token; no bridge id is compared.
    if (!rest.empty()) {
        std::string bridge = decodeComponent(rest.substr(0, rest.find('/')), false);
        if (bridge != access->second.bridgeId) return jsonReply(R"({"code":102})", 401);
    }
    // Authorised requests go on to the scripted reply.
    return std::nullopt;
}

}  // namespace kxtest
