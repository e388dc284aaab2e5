#pragma once

// Finds the lighting bridges on the local network and reports them once, on the main queue,
// as a map from bridge id to IPv4 address text. Up to three stages run one after another: an
// SSDP search (M-SEARCH over AsyncUdpSocket, replies for 5 s), the portal's discovery list
// (KXHttpRequester, KXPortalConfig's discovery URL + "/api/nupnp") and a scan of the local /24
// range (254 plain HTTP probes of "/api/config", at most 60 at a time, 2 s each, on an operation
// queue).
//
// Threads: the start answers on the caller's thread only while a search runs. The first stage
// starts on a default-priority queue thread that then serves its run loop (the SSDP socket's
// events and time-outs) until the search ends; the portal's completion and what follows it run
// on the main queue; probes and the end of the scan run on the queue's threads. The search
// keeps itself alive until it ends; a cancelled search ends at the end of the running stage
// and never calls its completion.
//
// Example:
//   auto search = KXBridgeSearching::create(true, true, true);
//   search->startSearchWithCompletionHandler([](auto bridges) { if (bridges) show(*bridges); });

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/OperationQueue.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"
#include "sdk/BridgeSearch/AsyncUdpSocket.h"
#include "sdk/Http/KXHttpRequester.h"

class KXBridgeSearching : public AsyncUdpSocketDelegate,
                          public std::enable_shared_from_this<KXBridgeSearching> {
    struct Passkey {};

public:
    using BridgeMap = std::map<std::string, std::string>;
    // The bridges found (id to address), or nothing for a start refused while searching.
    using CompletionHandler = std::function<void(std::optional<BridgeMap> bridgesFound)>;

    static constexpr const char* kSsdpHost = "239.255.255.250";
    static constexpr std::uint16_t kSsdpPort = 1900;
    static constexpr std::uint16_t kProbePort = 80;
    static constexpr int kMaxConcurrentProbes = 60;
    static constexpr std::chrono::seconds kSsdpTimeout{5};
    static constexpr std::chrono::seconds kProbeTimeout{2};

    // initWithUpnpSearch:andPortalSearch:andIpAddressSearch:; the scan only where
    // canPerformIPScan allows it.
    static std::shared_ptr<KXBridgeSearching> create(bool upnp, bool portal, bool ipAddress);
    static std::shared_ptr<KXBridgeSearching> create(bool upnp, bool portal);
    static std::shared_ptr<KXBridgeSearching> createWithUpnpSearch();
    static std::shared_ptr<KXBridgeSearching> createWithPortalSearch();
    static std::shared_ptr<KXBridgeSearching> createWithIpSearch();

    KXBridgeSearching(Passkey, bool upnp, bool portal, bool ipAddress);
    KXBridgeSearching(const KXBridgeSearching&) = delete;
    KXBridgeSearching& operator=(const KXBridgeSearching&) = delete;
    ~KXBridgeSearching() override;

    // Starts a search; while one runs, calls the completion at once with nothing.
    void startSearchWithCompletionHandler(CompletionHandler completionHandler);
    // Asks the running search to end at the end of its current stage, without a completion.
    void cancelSearch();

    bool searchUpnp() const { return searchUpnp_; }
    bool searchPortal() const { return searchPortal_; }
    bool searchIpAddress() const { return searchIpAddress_; }
    bool isSearching() const { return isSearching_; }
    bool isCancelled() const { return isCancelled_; }
    // A copy of the current or last search's results.
    BridgeMap bridgesFound() const;
    std::shared_ptr<AsyncUdpSocket> ssdpSocket() const;
    std::shared_ptr<KXHttpRequester> httpRequester() const;
    std::shared_ptr<pf::OperationQueue> queue() const;

    // Seams for tests and host programs: the group joined and where the M-SEARCH goes
    // (239.255.255.250:1900), and which port the probes use (80). The discovery base URL is the
    // portal settings'.
    void setSsdpEndpoint(std::string host, std::uint16_t port);
    void setProbePort(std::uint16_t port);

    // Id conversions: "aa:bb:cc:dd:ee:ff" <-> "AABBCCFFFEDDEEFF". Nothing for a MAC shorter
    // than 12 characters without colons or an id shorter than 16 characters.
    static std::optional<std::string> bridgeIdFromMacAddress(std::string_view macAddress);
    static std::optional<std::string> macAddressFromBridgeId(std::string_view bridgeId);
    static std::string parseStringToProperMacAddress(std::string_view text);
    // Whether this device may scan (not on early iPod touches, nor on an iPhone 3GS-class
    // device on system 6 and 7).
    static bool canPerformIPScan();

    // Parsers of outside input; each answers nothing when the text does not hold the value.
    // The 97-byte M-SEARCH text.
    static std::string ssdpRequest();
    static std::optional<std::string> getIpAddressFromUPNPString(std::string_view text);
    static std::optional<std::string> getBridgeIdFromUPNPString(std::string_view text);
    static std::optional<std::string> getMacFromUPNPString(std::string_view text);
    static std::optional<std::string> getJSONValueForKey(std::string_view key,
                                                         std::string_view jsonString);
    static std::optional<std::string> getBridgeIdFromConfigJSON(std::string_view jsonString);
    static std::optional<std::string> getMacAddressFromConfigJSON(std::string_view jsonString);
    // The (id, address) pairs of the portal's list; nothing when the body is not a JSON array.
    static std::optional<std::vector<std::pair<std::string, std::string>>> parsePortalList(
        const pf::Data& body);
    static std::string getipAddressBaseForIp(std::string_view ipAddress);
    static std::vector<std::string> getIPRangeWithBaseIp(std::string_view baseIp);

    // AsyncUdpSocketDelegate: the SSDP socket's replies, time-out and close.
    bool onUdpSocketDidReceiveDataWithTagFromHostPort(AsyncUdpSocket& sock, const pf::Data& data,
                                                      std::int64_t tag, const std::string& host,
                                                      std::uint16_t port) override;
    void onUdpSocketDidNotReceiveDataWithTagDueToError(AsyncUdpSocket& sock, std::int64_t tag,
                                                       const pf::ErrorPtr& error) override;
    void onUdpSocketDidClose(AsyncUdpSocket& sock) override;

private:
    // Where an address came from: SSDP replies are unauthenticated, the others are not.
    enum class Source { Ssdp, Confirmed };

    void runSearchThread(std::uint64_t generation);
    void endSearch();
    void startUpnpSearch();
    void endUpnpSearch();
    void startPortalSearch();
    void handlePortalReply(std::optional<pf::Data> data, const pf::ErrorPtr& error);
    void endPortalSearch();
    void startIpAddressSearch();
    void startIpAddressSearchWithIps(const std::vector<std::string>& ips);
    void probe(const std::string& address);
    void endipAddressSearch();
    void addBridgeToResults(const std::string& ip, const std::string& bridgeId, Source source);

    const bool searchUpnp_;
    const bool searchPortal_;
    const bool searchIpAddress_;
    std::atomic<bool> isSearching_{false};
    std::atomic<bool> isCancelled_{false};

    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, Source>> bridgesFound_;  // guarded by mutex_
    CompletionHandler completionHandler_;                                 // guarded by mutex_
    std::shared_ptr<KXBridgeSearching> self_;         // guarded by mutex_; held while searching
    std::shared_ptr<AsyncUdpSocket> ssdpSocket_;      // guarded by mutex_
    std::shared_ptr<KXHttpRequester> httpRequester_;  // guarded by mutex_
    std::shared_ptr<pf::OperationQueue> queue_;       // guarded by mutex_
    pf::RunLoop::Handle searchLoop_;                  // guarded by mutex_
    std::uint64_t generation_ = 0;                    // guarded by mutex_; per search
    std::string ssdpHost_ = kSsdpHost;                // guarded by mutex_
    std::uint16_t ssdpPort_ = kSsdpPort;              // guarded by mutex_
    std::uint16_t probePort_ = kProbePort;            // guarded by mutex_
};
