#pragma once

// What a session asks its delegate during an exchange, as the platform's authentication
// challenge: the method (here always server trust), the host and port, and the server's trust
// object. Made by the session on its network thread; answered on the delegate queue.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ServerTrust.h"

namespace pf {

inline constexpr std::string_view kURLAuthenticationMethodServerTrust =
    "NSURLAuthenticationMethodServerTrust";

// The platform's answers to a challenge.
enum class URLSessionAuthChallengeDisposition {
    UseCredential = 0,           // accept the credential given with the answer
    PerformDefaultHandling = 1,  // evaluate the challenge's trust as it now stands
    CancelAuthenticationChallenge = 2,
    RejectProtectionSpace = 3,
};

// A credential that vouches for a server trust.
class URLCredential {
public:
    static std::shared_ptr<const URLCredential> credentialForTrust(
        std::shared_ptr<ServerTrust> trust) {
        return std::shared_ptr<const URLCredential>(new URLCredential(std::move(trust)));
    }
    const std::shared_ptr<ServerTrust>& serverTrust() const { return trust_; }

private:
    explicit URLCredential(std::shared_ptr<ServerTrust> trust) : trust_(std::move(trust)) {}
    std::shared_ptr<ServerTrust> trust_;
};

class URLAuthenticationChallenge {
public:
    URLAuthenticationChallenge(std::string authenticationMethod, std::string host, int port,
                               std::shared_ptr<ServerTrust> serverTrust)
        : method_(std::move(authenticationMethod)),
          host_(std::move(host)),
          port_(port),
          trust_(std::move(serverTrust)) {}
    URLAuthenticationChallenge(const URLAuthenticationChallenge&) = delete;
    URLAuthenticationChallenge& operator=(const URLAuthenticationChallenge&) = delete;

    // The protection space: its authentication method, host and port.
    const std::string& authenticationMethod() const { return method_; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // The trust to decide on; null for methods other than server trust.
    const std::shared_ptr<ServerTrust>& serverTrust() const { return trust_; }

    // Cancels the challenge through its sender: the exchange fails whatever the answer.
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    const std::string method_;
    const std::string host_;
    const int port_;
    const std::shared_ptr<ServerTrust> trust_;
    std::atomic<bool> cancelled_{false};
};

using ChallengeCompletion = std::function<void(URLSessionAuthChallengeDisposition disposition,
                                               std::shared_ptr<const URLCredential> credential)>;

}  // namespace pf
