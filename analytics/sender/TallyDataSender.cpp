/*
 * Stores each session report as a block and uploads it, and acts on the service's answer.
 * sendSessionsData writes the block through dataIndex_ and then sendData POSTs it from the main
 * run loop. The delegate callbacks hop back to the SDK queue, where requestSuccessComplete parses
 * the answer's cookie chunk. Only a parsed answer removes the block and, through unregisterTask,
 * starts retransmitNotSentBlocks. That method skips blocks whose identifier already tags a running
 * task. All block state is keyed by dataKey, so blocks stored under another API key are never
 * sent.
 */
#include "analytics/sender/TallyDataSender.h"

#include <mutex>
#include <set>

#include "analytics/support/TallyException.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyLimits.h"
#include "analytics/support/TallyNetworkUtil.h"
#include "analytics/support/TallyProtocolData.h"
#include "analytics/support/TallyUtil.h"
#include "platform/Format.h"
#include "platform/RunLoop.h"

namespace {

std::mutex gInstanceMutex;
// Holds the one process-wide sender; setupInstanceWithQueue fills it once, and cleanup empties it.
std::shared_ptr<TallyDataSender> gInstance;  // guarded by gInstanceMutex

[[noreturn]] void malformed(const char* reason) {
    throw TallyException(TallyProtocolData::kMalformedDataException, reason);
}

std::uint16_t readUnsigned16(const pf::Data& data, std::size_t index) {
    // The first test keeps the subtraction from wrapping. For example, index 5 in 6 bytes leaves 1
    // byte and is rejected.
    if (index > data.size() || data.size() - index < 2) malformed("Index past the data");
    return static_cast<std::uint16_t>((data[index] << 8) | data[index + 1]);
}

}  // namespace

void TallyDataSender::setupInstanceWithQueue(std::shared_ptr<pf::DispatchQueue> queue) {
    std::lock_guard lock(gInstanceMutex);
    if (!gInstance) gInstance = initWithQueue(std::move(queue));
}

std::shared_ptr<TallyDataSender> TallyDataSender::instance() {
    std::lock_guard lock(gInstanceMutex);
    return gInstance;
}

void TallyDataSender::cleanup() {
    // Declared before the lock so it is destroyed after the lock is released; the sender's
    // destructor, which cancels its uploads, then runs outside gInstanceMutex.
    std::shared_ptr<TallyDataSender> dropped;
    std::lock_guard lock(gInstanceMutex);
    dropped = std::move(gInstance);
}

std::string TallyDataSender::dataKey() {
    const std::string key = TallyGlobalVariableStorage::sharedInstance()->apiKey().value_or("");
    // The hash is cut to 32 bits before formatting, so the key has the same form on every platform
    // width; a missing API key hashes the empty string.
    return pf::format(
        "Data_%lu_%d",
        static_cast<unsigned long>(static_cast<std::uint32_t>(TallyUtil::stableHash(key))),
        kTallyAgentVersion);
}

std::shared_ptr<TallyDataSender> TallyDataSender::initWithQueue(
    std::shared_ptr<pf::DispatchQueue> queue) {
    auto sender = std::make_shared<TallyDataSender>(Passkey{}, std::move(queue));
    // initialize needs the owning shared_ptr so that the network observer can hold a weak
    // reference; setup then retransmits, which may register tasks.
    sender->initialize(sender);
    sender->setup();
    return sender;
}

TallyDataSender::TallyDataSender(Passkey, std::shared_ptr<pf::DispatchQueue> queue)
    : TallyDataSenderBase(std::move(queue)),
      dataIndex_(TallyDataSenderIndex::instantiatedIndex()) {}

TallyDataSender::~TallyDataSender() = default;

void TallyDataSender::setup() {
    dataIndex_->setupForCurrentDataKey(dataKey());
    retransmitNotSentBlocks();
}

void TallyDataSender::sendSessionsData(const pf::Data& data) {
    try {
        const std::optional<std::string> identifier = storeData(data);
        // The block is stored even when the window is full, so the report waits on disk for a
        // retransmission. If storing fails, the upload goes out with an empty tag and no block to
        // remove.
        if (hasOngoingTasksWindow()) sendData(data, identifier.value_or(""));
    } catch (...) {
        TallyUtil::handleCurrentException();
    }
}

std::optional<std::string> TallyDataSender::storeData(const pf::Data& data) {
    auto block = TallyDataSenderBlockInfo::initWithData(data);
    if (!block) return std::nullopt;
    std::string identifier = block->identifier();
    dataIndex_->addBlockInfo(std::move(block), dataKey());
    return identifier;
}

void TallyDataSender::removeStoredDataWithIdentifier(const std::string& identifier) {
    dataIndex_->removeBlockInfoWithIdentifier(identifier, dataKey());
}

void TallyDataSender::sendData(const std::optional<pf::Data>& data, const std::string& identifier) {
    if (!data) return;
    const TallyHttpAsyncTask::HeaderFields headers{{"content-type", "application/octet-stream"}};
    auto task =
        TallyHttpAsyncTask::sendMethod("POST", pf::URL::parse(TallyNetworkUtil::serverURL()), *data,
                                       headers, weak_from_this(), false);
    task->setTag(identifier);
    registerNewTask(task);
    // The task is registered on the SDK queue before it starts, so it is counted against the
    // window at once; the lambda's copy keeps the task alive until the main run loop runs it.
    pf::RunLoop::main().post([task] { task->startInRunLoop(pf::RunLoop::current()); });
}

void TallyDataSender::retransmitNotSentBlocks() {
    if (!hasOngoingTasksWindow()) return;
    std::set<std::string> inFlight;
    // Tags of uploads still running mark blocks already in flight, so a retransmission never sends
    // one block twice at once.
    for (const auto& task : runningTasks()) {
        if (!task->tag().empty()) inFlight.insert(task->tag());
    }
    for (const auto& block : dataIndex_->notSentBlocksForDataKey(dataKey())) {
        if (inFlight.count(block->identifier())) continue;
        // The check is repeated because each sendData adds a running task; with 7 tasks running,
        // for example, only 2 more blocks go out.
        if (!hasOngoingTasksWindow()) return;
        try {
            // A block whose file has gone yields no data, and sendData then returns without a
            // task; each block has its own try, so one failure does not stop the rest.
            sendData(block->data(), block->identifier());
        } catch (...) {
            TallyUtil::handleCurrentException();
        }
    }
}

void TallyDataSender::didCompleteAllTasks() {
    dataIndex_->discardOutdatedBlocksForDataKey(dataKey());
}

void TallyDataSender::requestDidFail(const std::shared_ptr<TallyHttpAsyncTask>& task,
                                     const std::shared_ptr<TallyHTTPResponse>& response) {
    // HTTP outcomes arrive on the main run loop; they are posted to the SDK queue because
    // runningTasks_ is touched only there. The weak capture drops them once the sender is
    // released.
    onQueue([weak = weak_from_this(), task, response] {
        auto self = weak.lock();
        if (!self) return;
        TallyUtil::logf(
            2, "TallySession: Could not connect to server: %@",
            response->error() ? response->error()->description() : response->description());
        // A failure never triggers a retransmission; the block stays stored for the next trigger.
        self->unregisterTask(task, false);
    });
}

void TallyDataSender::requestDidCancel(const std::shared_ptr<TallyHttpAsyncTask>& task,
                                       const std::shared_ptr<TallyHTTPResponse>&) {
    onQueue([weak = weak_from_this(), task] {
        if (auto self = weak.lock()) self->unregisterTask(task, false);
    });
}

void TallyDataSender::requestSuccessful(const std::shared_ptr<TallyHttpAsyncTask>& task,
                                        const std::shared_ptr<TallyHTTPResponse>& response) {
    onQueue([weak = weak_from_this(), task, response] {
        if (auto self = weak.lock()) self->requestSuccessComplete(task, response);
    });
}

void TallyDataSender::requestSuccessComplete(const std::shared_ptr<TallyHttpAsyncTask>& task,
                                             const std::shared_ptr<TallyHTTPResponse>& response) {
    TallyUtil::logf(2, "TallySession: async http response code: %d, id [%@]",
                    response->statusCode(), task->tag());
    if (!response->isSuccess()) TallyUtil::log(2, "TallySession: Could not connect to server.");
    // Only an answer that parses counts as delivered: a captive portal's page or a broken
    // chunk leaves the block for a later retransmission.
    bool parsed = false;
    try {
        parseResponse(*response);
        parsed = true;
    } catch (const TallyException& exception) {
        TallyUtil::logf(2, "Failed to parse response with exception %@", exception.reason());
    } catch (...) {
        TallyUtil::log(2, "Failed to parse response with exception (unknown)");
    }
    // A parsed answer marks the report as sent. An untagged upload has no block, so the index
    // state is saved instead of removing one.
    if (parsed) {
        dataIndex_->setSentReportSuccessfully(true);
        if (task->tag().empty()) {
            dataIndex_->saveState();
        } else {
            removeStoredDataWithIdentifier(task->tag());
        }
    }
    // Passing parsed means only a delivered report starts the retransmission of other stored
    // blocks.
    unregisterTask(task, parsed);
}

void TallyDataSender::parseResponse(const TallyHTTPResponse& response) {
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    const pf::Data body = response.body().value_or(pf::Data{});
    if (body.empty()) {
        // An empty body clears the stored cookies (when there are any) and returns without saving
        // the settings to disk.
        settings->updatePersistentCookiesMap([](std::optional<pf::Dictionary>& cookies) {
            if (cookies) cookies->clear();
        });
        return;
    }
    const auto type = static_cast<std::uint16_t>(TallyProtocolData::getInt16FromData(&body, 0));
    if (type != kResponseChunkType) {
        TallyUtil::logf(2, "%s: Got unexpected chunk typd %x", "-[TallyDataSender parseResponse:]",
                        static_cast<unsigned>(type));
        malformed("Unexpected chunk type");
    }
    (void)TallyProtocolData::getInt32FromData(&body, 2);  // chunk length, not checked
    (void)TallyProtocolData::getInt16FromData(&body, 6);
    // The header is 2 bytes of type, 4 of length and 2 more, so the cookie block starts at byte 8.
    // An 8-byte body leaves an empty cookie block, whose count read then raises "Index past the
    // data".
    if (body.size() < 8) malformed("No cookie block");
    const pf::Data cookies(body.begin() + 8, body.end());
    const std::size_t end = parseCookies(cookies);
    // After the cookies a 16-bit field must follow, or the whole answer counts as malformed and
    // the block stays stored.
    readUnsigned16(cookies, end);  // the trailing field must be there
    settings->savePersistentGlobalsToDisk();
}

std::size_t TallyDataSender::parseCookies(const pf::Data& block) {
    // The count is read as signed, so 0x8000 and above turn negative, and like 0 they read no
    // cookie and answer 2.
    const auto count = static_cast<std::int16_t>(readUnsigned16(block, 0));
    if (count < 1) return 2;
    std::size_t position = 2;
    for (std::int32_t read = 0; read < count; ++read) {
        // A block that ends early stops the loop and is not an error; the cookies read so far
        // stay.
        if (position >= block.size()) {
            TallyUtil::logf(2, "%s: Unable to read all cookies from response, number read %d",
                            "-[TallyDataSender parseCookies:]", read + 1);
            return position;
        }
        const std::size_t keyLength = readUnsigned16(block, position);
        // readUnsigned16 has just checked that 2 bytes remain, so this subtraction cannot wrap.
        if (block.size() - position - 2 < keyLength) malformed("Cookie key past the data");
        const std::string key(
            block.begin() + static_cast<std::ptrdiff_t>(position + 2),
            block.begin() + static_cast<std::ptrdiff_t>(position + 2 + keyLength));
        const std::size_t valueAt = position + 2 + keyLength;
        const std::size_t valueLength = readUnsigned16(block, valueAt);
        if (block.size() - valueAt - 2 < valueLength) malformed("Cookie value past the data");
        const pf::Data value(
            block.begin() + static_cast<std::ptrdiff_t>(valueAt + 2),
            block.begin() + static_cast<std::ptrdiff_t>(valueAt + 2 + valueLength));
        TallyUtil::updateIfChangedCookieValue(value, key);
        // Each entry takes two 2-byte lengths plus its key and value. For example, key "ab" with a
        // 3-byte value moves position from 2 to 11.
        position += keyLength + valueLength + 4;
    }
    return position;
}
