#pragma once

// The process-wide analytics data sender: every session report is first stored as a block
// (file plus index entry), then POSTed to the collection service. A block leaves the disk only
// when the service's answer parses; cookies of the answer are kept for later reports. Blocks
// still stored are sent again after a successful upload, when the network returns and at the
// next start, never twice at once. Runs on the SDK queue; HTTP outcomes arrive on the main run
// loop and are posted to the queue.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "analytics/sender/TallyDataSenderBase.h"
#include "analytics/sender/TallyDataSenderIndex.h"
#include "analytics/sender/TallyHTTPResponse.h"
#include "analytics/sender/TallyHttpAsyncTask.h"

class TallyDataSender final : public TallyDataSenderBase,
                              public TallyHttpAsyncTaskDelegate,
                              public std::enable_shared_from_this<TallyDataSender> {
    struct Passkey {};

public:
    // The answer chunk the service sends.
    static constexpr std::uint16_t kResponseChunkType = 0x011E;

    // Makes the one instance (once) on the SDK queue.
    static void setupInstanceWithQueue(std::shared_ptr<pf::DispatchQueue> queue);
    static std::shared_ptr<TallyDataSender> instance();
    // Releases the instance; its uploads are cancelled (their blocks stay stored).
    static void cleanup();
    // "Data_<hash of the settings' API key>_148".
    static std::string dataKey();
    // A sender that is not the process-wide one (tests): reads the index, drops other keys,
    // takes back orphans and retransmits.
    static std::shared_ptr<TallyDataSender> initWithQueue(std::shared_ptr<pf::DispatchQueue> queue);

    TallyDataSender(Passkey, std::shared_ptr<pf::DispatchQueue> queue);
    ~TallyDataSender() override;

    const std::shared_ptr<TallyDataSenderIndex>& dataIndex() const { return dataIndex_; }
    void setup();
    // Stores the report and uploads it when fewer than 9 uploads run.
    void sendSessionsData(const pf::Data& data);
    // The new block's identifier; nothing when it could not be written.
    std::optional<std::string> storeData(const pf::Data& data);
    void removeStoredDataWithIdentifier(const std::string& identifier);
    bool everSentReportSuccessfully() const { return dataIndex_->sentReportSuccessfully(); }
    void sendData(const std::optional<pf::Data>& data, const std::string& identifier);

    void retransmitNotSentBlocks() override;
    void didCompleteAllTasks() override;

    void requestDidFail(const std::shared_ptr<TallyHttpAsyncTask>& task,
                        const std::shared_ptr<TallyHTTPResponse>& response) override;
    void requestDidCancel(const std::shared_ptr<TallyHttpAsyncTask>& task,
                          const std::shared_ptr<TallyHTTPResponse>& response) override;
    void requestSuccessful(const std::shared_ptr<TallyHttpAsyncTask>& task,
                           const std::shared_ptr<TallyHTTPResponse>& response) override;
    void requestSuccessComplete(const std::shared_ptr<TallyHttpAsyncTask>& task,
                                const std::shared_ptr<TallyHTTPResponse>& response);

    // Reads the service's answer: an empty body clears the cookies; a cookie chunk updates
    // them and saves the settings' maps. Raises TallyException "Malformed data" otherwise.
    static void parseResponse(const TallyHTTPResponse& response);
    // Reads the cookies of a cookie block; answers the index just past the last one. Raises
    // "Malformed data" when a length runs past the block (cookies read before stay).
    static std::size_t parseCookies(const pf::Data& block);

private:
    std::shared_ptr<TallyDataSenderIndex> dataIndex_;
};
