/*
 * Fills a log record's fields together with the facts of the thread that creates it. The
 * constructor and the pool's refill both end in fillOrigin. fillOrigin takes the thread's cached
 * kernel id and name and packs the file, function and queue-label texts into one buffer with
 * offsets. The accessors and the file-name helper read that buffer back.
 */
#include "logging/LGLogMessage.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/DispatchQueue.h"

namespace {

// The calling thread's kernel id and name, read once per thread: both are system calls,
// which would otherwise cost more than the rest of a record. A forked child's threads have
// new ids, so a fork starts a new generation of the cache. A thread renamed after its first
// record keeps its first name in records.
std::atomic<unsigned> forkGeneration{0};

struct ThreadFacts {
    // Starts unequal to the counter's initial 0, so the first call on each thread fills the facts.
    unsigned generation = ~0u;
    std::uint32_t threadID = 0;
    std::string name;
};

const ThreadFacts& currentThreadFacts() {
    // The static initialiser registers the child-side fork handler once per process, on the first
    // call.
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); });
        return true;
    }();
    (void)registered;
    thread_local ThreadFacts facts;
    const unsigned generation = forkGeneration.load(std::memory_order_relaxed);
    if (facts.generation != generation) {
        facts.generation = generation;
        facts.threadID = static_cast<std::uint32_t>(syscall(SYS_gettid));
        // PR_GET_NAME fills at most 16 bytes, terminator included.
        char name[17] = {};
        facts.name = prctl(PR_GET_NAME, name, 0, 0, 0) == 0 ? name : "";
    }
    return facts;
}

}  // namespace

LGLogMessage::LGLogMessage(std::string logMsg, std::int32_t level, std::int32_t flag,
                           std::int32_t context, const char* file, const char* function,
                           std::int32_t line, pf::Value tag, std::int32_t options,
                           std::optional<pf::Date> timestamp)
    : logLevel_(level),
      logFlag_(flag),
      logContext_(context),
      logMsg_(std::move(logMsg)),
      timestamp_(timestamp ? *timestamp : pf::Date::now()),
      lineNumber_(line),
      tag_(std::move(tag)),
      options_(options) {
    fillOrigin(file, function);
}

void LGLogMessage::refill(PoolKey /*key*/, std::string_view format,
                          std::span<const pf::FormatArg> args, std::int32_t level,
                          std::int32_t flag, std::int32_t context, const char* file,
                          const char* function, std::int32_t line, pf::Value tag,
                          std::int32_t options) {
    logLevel_ = level;
    logFlag_ = flag;
    logContext_ = context;
    pf::formatArgsInto(logMsg_, format, args);
    // Unlike in the constructor, the time stamp cannot be given here; it is always now.
    timestamp_ = pf::Date::now();
    lineNumber_ = line;
    tag_ = std::move(tag);
    options_ = options;
    fillOrigin(file, function);
}

void LGLogMessage::fillOrigin(const char* file, const char* function) {
    const ThreadFacts& thread = currentThreadFacts();
    machThreadID_ = thread.threadID;
    threadName_ = thread.name;
    const std::string_view fileText = file ? std::string_view(file) : std::string_view("");
    const std::string_view functionText =
        function ? std::string_view(function) : std::string_view("");
    const std::string* label = pf::DispatchQueue::currentLabel();
    const std::string_view labelText = label ? std::string_view(*label) : std::string_view("");
    // The layout is file, zero, function, zero, label. With file "a.m", function "f" and label
    // "q", texts_ is "a.m\0f\0q", functionOffset_ is 4 and queueLabelOffset_ is 6. The reserve
    // counts the two inner zeros, and c_str() supplies the last one.
    texts_.clear();
    texts_.reserve(fileText.size() + functionText.size() + labelText.size() + 2);
    // An absent text still occupies an empty slot, so the offsets stay valid; only the flag tells
    // absent from empty.
    hasFile_ = file != nullptr;
    texts_.append(fileText).push_back('\0');
    hasFunction_ = function != nullptr;
    functionOffset_ = static_cast<std::uint32_t>(texts_.size());
    texts_.append(functionText).push_back('\0');
    hasQueueLabel_ = label != nullptr;
    queueLabelOffset_ = static_cast<std::uint32_t>(texts_.size());
    texts_.append(labelText);  // c_str() ends it
}

std::string LGLogMessage::threadID() const {
    char text[16];
    // A 32-bit id needs at most eight hex digits, so the 16-byte buffer never truncates.
    std::snprintf(text, sizeof text, "%x", machThreadID_);
    return text;
}

std::optional<std::string> LGLogMessage::fileName() const {
    return LGExtractFileNameWithoutExtension(file(), false);
}

std::optional<std::string> LGLogMessage::methodName() const {
    if (!hasFunction_) return std::nullopt;
    return std::string(function());
}

std::optional<std::string> LGExtractFileNameWithoutExtension(const char* filePath, bool /*copy*/) {
    if (filePath == nullptr) return std::nullopt;
    std::string_view path(filePath);
    // The directory is cut before the dot is searched, so a dot in a folder name, as in "a.b/c",
    // is not taken as an extension.
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view name = path.substr(start);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    return std::string(name);
}
