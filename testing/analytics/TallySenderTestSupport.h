#pragma once

// Test support of the HTTP layer, data sender and public interface tests: a container of its
// own, the fake analytics service reached through the service settings, a serial SDK queue,
// and the SDK's log lines (thread-safe, the queue logs too).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/sender/TallyDataSender.h"
#include "analytics/sender/TallyHttpAsyncTask.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyNetworkUtil.h"
#include "analytics/support/TallyUtil.h"
#include "platform/Device.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/Keychain.h"
#include "platform/NetworkReachability.h"
#include "platform/RunLoop.h"
#include "testing/FakeAnalyticsService.h"
#include "testing/TemporaryContainer.h"

namespace tallytest {

class ServiceFixture : public ::testing::Test {
protected:
    static constexpr const char* kVendorId = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";

    void SetUp() override {
        ASSERT_TRUE(container_.create("tally-sender", "container"));
        pf::Keychain::resetForTesting();
        pf::Device::resetForTesting();
        TallyUtil::resetForTesting();
        TallyGlobalVariableStorage::cleanup();
        TallyNetworkUtil::resetForTesting();
        TallyDataSenderBase::setApplicationInBackground(false);
        TallyHttpAsyncTaskDefaultTimeoutInterval = 20.0;
        ::setenv("KX_TALLY_SERVICE_URL", service_.reportURL().c_str(), 1);
        ::setenv("KX_TALLY_SERVICE_ANCHORS", service_.ca().derBase64().c_str(), 1);
        TallyUtil::setLogLevel(2);
        TallyUtil::setLogSinkForTesting([this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            lines_.push_back(line);
        });
        TallyGlobalVariableStorage::sharedInstance()->setApiKey("APIKEY");
        // Reports need a device identifier: the profile's vendor identifier.
        const std::string deviceFolder = pf::FileManager::containerDirectory() + "/Library/Device";
        ASSERT_TRUE(pf::FileManager::createDirectory(deviceFolder));
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(deviceFolder + "/identifierForVendor",
                                                         std::string(kVendorId) + "\n"));
    }
    void TearDown() override {
        dropSender();
        pf::NetworkReachability::setFlagsForTesting(std::nullopt);
        TallyNetworkUtil::resetForTesting();
        ::unsetenv("KX_TALLY_SERVICE_URL");
        ::unsetenv("KX_TALLY_SERVICE_ANCHORS");
        TallyUtil::resetForTesting();
        TallyGlobalVariableStorage::cleanup();
        pf::Device::resetForTesting();
        pf::Keychain::resetForTesting();
    }

    std::shared_ptr<TallyDataSender> startSender() {
        queue_->sync([this] { sender_ = TallyDataSender::initWithQueue(queue_); });
        return sender_;
    }
    // Releases the sender on its queue and lets late outcomes drain.
    void dropSender() {
        queue_->sync([this] { sender_.reset(); });
        pf::RunLoop::main().runPending();
        queue_->sync([] {});
    }
    void onQueue(const std::function<void()>& block) { queue_->sync(block); }
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        return pf::RunLoop::main().runUntil(done, timeout);
    }
    std::size_t storedBlocks() {
        std::size_t count = 0;
        onQueue([&] {
            count =
                sender_->dataIndex()->notSentBlocksForDataKey(TallyDataSender::dataKey()).size();
        });
        return count;
    }
    std::size_t runningTasks() {
        std::size_t count = 0;
        onQueue([&] { count = sender_->runningTasks().size(); });
        return count;
    }
    bool everSent() {
        bool sent = false;
        onQueue([&] { sent = sender_->everSentReportSuccessfully(); });
        return sent;
    }
    // Makes later uploads go to a path of their own that answers with the reply (the fake
    // server keeps answering a path with its last scripted reply).
    void answerWith(kxtest::FakeReply reply) {
        const std::string path = service_.reportPath() + "/" + std::to_string(++answers_);
        service_.on("POST", path, std::move(reply));
        TallyNetworkUtil::setServerURL("https://" + std::string(service_.kHost) + ":" +
                                       std::to_string(service_.port()) + path);
    }
    // Every report POSTed so far, whatever its path.
    std::vector<kxtest::RecordedRequest> posted() { return service_.requests(); }
    // Waits until at least `requests` reports arrived and no upload runs any more.
    bool settle(std::size_t requests) {
        return pumpUntil([&] { return posted().size() >= requests && runningTasks() == 0; });
    }
    bool logged(std::string_view text) {
        std::lock_guard lock(logMutex_);
        for (const auto& line : lines_) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    static pf::Data bytes(std::string_view text) { return pf::Data(text.begin(), text.end()); }
    std::string filesDirectory() { return TallyUtil::filePathDirectory(); }

    kxtest::TemporaryContainer container_;
    kxtest::FakeAnalyticsService service_;
    std::shared_ptr<pf::DispatchQueue> queue_ =
        pf::DispatchQueue::createSerial("com.kx.tally.test");
    std::shared_ptr<TallyDataSender> sender_;  // SDK queue only
    int answers_ = 0;
    std::mutex logMutex_;
    std::vector<std::string> lines_;  // guarded by logMutex_
};

}  // namespace tallytest
