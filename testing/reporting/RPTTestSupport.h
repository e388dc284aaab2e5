#pragma once

// Test fixture pieces for the reporting SDK's tests: a fresh container with the SDK's caches
// reset, a main bundle of our own, and a log daemon socket that collects the system log's
// lines. Header-only; tests only.

#include <expat.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/Keychain.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "reporting/base/RPTHelper.h"
#include "testing/TemporaryContainer.h"

namespace rpttest {

// A datagram socket the system log sends to; lines() reads what has arrived (non-blocking:
// the log sends synchronously, so a line is there once the call that wrote it returned).
class LogCollector {
public:
    LogCollector() {
        EXPECT_TRUE(folder_.create("kx-rptlog"));
        path_ = folder_.path() + "/log.sock";
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int size = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        pf::SystemLog::setSocketPath(path_);
        pf::SystemLog::setTag("rpt");
    }
    ~LogCollector() {
        pf::SystemLog::setSocketPath("/dev/null-rpt-none");
        ::close(fd_);
    }
    LogCollector(const LogCollector&) = delete;
    LogCollector& operator=(const LogCollector&) = delete;

    // Messages received so far (the datagram's text after "]: ").
    std::vector<std::string> lines() {
        char buffer[65536];
        for (;;) {
            ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got < 0) break;
            std::string datagram(buffer, static_cast<std::size_t>(got));
            auto at = datagram.find("]: ");
            lines_.push_back(at == std::string::npos ? datagram : datagram.substr(at + 3));
        }
        return lines_;
    }
    std::size_t count(std::string_view text) {
        std::size_t n = 0;
        for (const auto& line : lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    void clear() {
        lines();
        lines_.clear();
    }

private:
    kxtest::TemporaryFolder folder_;
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> lines_;
};

// A container and a main bundle ("com.kx.widget.today") for one test; everything the SDK
// caches is forgotten before and after.
class ReportingEnvironment {
public:
    void setUp(pf::Dictionary info = {}) {
        ASSERT_TRUE(container_.create("kx-rpt", "container"));
        bundleDir_ = container_.path() + "/Widget.appex";
        std::filesystem::create_directories(bundleDir_);
        info.emplace("CFBundleIdentifier", "com.kx.widget.today");
        info.emplace("CFBundleVersion", "42");
        info.emplace("CFBundleExecutable", "Widget");
        pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(bundleDir_, pf::Value(info)));
        reset();
    }
    void tearDown() {
        reset();
        pf::Bundle::setMainBundle(nullptr);
        container_.remove();
    }
    static void reset() {
        pf::Keychain::resetForTesting();
        pf::UserDefaults::resetForTesting();
        pf::Device::resetForTesting();
        rpt_resetForTesting();
    }
    const std::string& bundleDir() const { return bundleDir_; }
    const std::string& path() const { return container_.path(); }

private:
    kxtest::TemporaryContainer container_;
    std::string bundleDir_;
};

// The character data of every element of an XML document, by element path below the root; nothing
// when expat finds the document ill-formed.
inline std::optional<std::map<std::string, std::string>> parseXML(const std::string& xml) {
    struct State {
        std::map<std::string, std::string> text;
        std::vector<std::string> open;
    } state;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char**) {
            auto* st = static_cast<State*>(data);
            if (std::string_view(name) != "crashes" && std::string_view(name) != "crash") {
                st->open.emplace_back(name);
            } else {
                st->open.emplace_back();
            }
        },
        [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
    // crashes/crash are left out of the paths: "username", "uuids/uuid".
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
        auto* st = static_cast<State*>(data);
        std::string path;
        for (const auto& element : st->open) path += (path.empty() ? "" : "/") + element;
        st->text[path].append(s, static_cast<std::size_t>(len));
    });
    const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok) return std::nullopt;
    return state.text;
}

}  // namespace rpttest
