#include "logging/LGASLLogCapture.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "logging/LGASLLogger.h"
#include "logging/LGLog.h"
#include "platform/Date.h"

namespace {

struct CaptureState {
    std::atomic<bool> started{false};
    std::atomic<std::int32_t> captureLogLevel{31};
    // Bumped by start and stop: a registration of an older generation passes nothing.
    std::atomic<std::uint64_t> generation{0};
    // Kept across runs, so a message is never passed twice.
    std::atomic<std::uint64_t> lastMessageID{0};

    std::mutex mutex;
    std::shared_ptr<LGLogStore> store;                       // guarded by mutex
    std::unique_ptr<LGLogStore::Registration> registration;  // guarded by mutex
    std::uint64_t registrationGeneration = 0;                // guarded by mutex
    std::int64_t startTime = 0;                              // guarded by mutex
    bool passedThisRun = false;                              // guarded by mutex
};

CaptureState& state() {
    static CaptureState* const instance = new CaptureState();  // lives to the end
    return *instance;
}

// One notification: pass on what appeared since the last one. Runs under the state's mutex,
// so notifications are handled one at a time.
void handleChange(std::uint64_t generation) {
    CaptureState& s = state();
    std::unique_lock lock(s.mutex);
    if (generation != s.generation.load() || generation != s.registrationGeneration) {
        if (generation == s.registrationGeneration) s.registration.reset();
        return;
    }
    LGLogStoreQuery query;
    const std::uint64_t lastID = s.lastMessageID.load();
    if (lastID > 0) query.identifierGreaterThan = lastID;
    // Until this run passed a message, only messages from its start second on; the identifier
    // floor keeps a restart within one second from passing a message again.
    if (!s.passedThisRun) query.timeGreaterThanOrEqual = s.startTime;
    LGASLLogCapture::configureAslQuery(query);
    auto store = s.store;
    if (!store) return;
    for (const auto& message : store->search(query)) {
        LGASLLogCapture::aslMessageRecieved(message);
        s.lastMessageID.store(message.identifier);
        s.passedThisRun = true;
    }
    if (!s.started.load()) s.registration.reset();
}

}  // namespace

void LGASLLogCapture::setLogStore(std::shared_ptr<LGLogStore> store) {
    std::lock_guard lock(state().mutex);
    if (state().store == store) return;
    state().store = std::move(store);
    state().lastMessageID.store(0);  // identifiers belong to their store
}

void LGASLLogCapture::start() {
    CaptureState& s = state();
    if (s.started.exchange(true)) return;
    s.generation.fetch_add(1);
    pf::DispatchQueue::global(pf::QueuePriority::Default)->async([] { captureAslLogs(); });
}

void LGASLLogCapture::stop() {
    CaptureState& s = state();
    if (!s.started.exchange(false)) return;
    s.generation.fetch_add(1);
}

bool LGASLLogCapture::isCapturing() { return state().started.load(); }

std::int32_t LGASLLogCapture::captureLogLevel() { return state().captureLogLevel.load(); }

void LGASLLogCapture::setCaptureLogLevel(std::int32_t level) {
    state().captureLogLevel.store(level);
}

void LGASLLogCapture::configureAslQuery(LGLogStoreQuery& query) { query.levelLessThanOrEqual = 7; }

void LGASLLogCapture::captureAslLogs() {
    CaptureState& s = state();
    std::lock_guard lock(s.mutex);
    const std::uint64_t generation = s.generation.load();
    if (!s.started.load() || generation == s.registrationGeneration) return;
    // The old run's registration ends here, so only one is ever live.
    s.registration.reset();
    s.registrationGeneration = generation;
    s.startTime = static_cast<std::int64_t>(pf::Date::now().timeIntervalSince1970());
    s.passedThisRun = false;
    if (!s.store) return;
    s.registration = s.store->registerForChanges(pf::DispatchQueue::global(pf::QueuePriority::High),
                                                 [generation] { handleChange(generation); });
}

std::int32_t LGASLLogCapture::flagForLevel(int level) {
    switch (level) {
        case 0:
        case 1:
        case 2:
            return 1;
        case 3:
            return 2;
        case 4:
            return 4;
        case 5:
            return 8;
        default:
            return 16;
    }
}

void LGASLLogCapture::aslMessageRecieved(const LGLogStoreMessage& message) {
    const std::int32_t flag = flagForLevel(message.level);
    const std::int32_t captureLevel = captureLogLevel();
    if ((captureLevel & flag) == 0) return;
    const pf::Date timestamp =
        pf::Date::fromUnixTime(static_cast<double>(message.time) + message.timeNanoSec / 1e9);
    auto record = std::make_shared<const LGLogMessage>(neutralizeControlCharacters(message.message),
                                                       captureLevel, flag, 0, kLGASLLogCaptureFile,
                                                       nullptr, 0, pf::Value(), 0, timestamp);
    const bool synchronous = message.level >= 0 && message.level <= 2;
    LGLog::log(!synchronous, std::move(record));
}

std::string LGASLLogCapture::neutralizeControlCharacters(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            out += kReplacement;
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += kReplacement;  // C1 controls, such as the one-byte CSI U+009B
            ++i;
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    return out;
}
