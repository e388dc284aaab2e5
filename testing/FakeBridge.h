#pragma once

// A fake bridge for tests: plain HTTP on 127.0.0.1 with a port the kernel picks, answering
// from a script and logging what it receives (see FakeServer). Serving starts in the
// constructor and ends in stop() or the destructor. Like a real bridge it refuses a
// configuration change whose boolean fields come as another type, whatever the script says.
//
// Example:
//   kxtest::FakeBridge bridge;
//   bridge.on("PUT", "/api/user/lights/3/state", kxtest::FakeReply::json(R"([{"success":{}}])"));
//   config.setIpaddress(bridge.address());  // "127.0.0.1:<port>"

#include <string>
#include <string_view>

#include "testing/FakeServer.h"

namespace kxtest {

class FakeBridge : public FakeServer {
public:
    FakeBridge();
    // Listens on another loopback address (of 127.0.0.0/8) and a given port (0: the kernel's
    // choice), as bridges of one /24 range would; the bridge search's scan tests use it.
    FakeBridge(std::string host, int port);
    ~FakeBridge() override;

    // The bridge's address as a bridge configuration holds it: "<host>:<port>".
    std::string address() const { return hostAndPort(); }
    // "http://<host>:<port>" followed by the path.
    std::string url(std::string_view path) const;

protected:
    std::optional<FakeReply> computeReply(const RecordedRequest& request) override;
};

}  // namespace kxtest
