#include "logging/LGLogMessage.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/DispatchQueue.h"

namespace {

std::optional<std::string> ownedText(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

std::string currentThreadName() {
    // PR_GET_NAME fills at most 16 bytes, terminator included.
    char name[17] = {};
    if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0) return {};
    return name;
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
      file_(ownedText(file)),
      function_(ownedText(function)),
      lineNumber_(line),
      machThreadID_(static_cast<std::uint32_t>(syscall(SYS_gettid))),
      threadName_(currentThreadName()),
      tag_(std::move(tag)),
      options_(options) {
    if (auto queue = pf::DispatchQueue::current()) queueLabel_ = queue->label();
}

std::string LGLogMessage::threadID() const {
    char text[16];
    std::snprintf(text, sizeof text, "%x", machThreadID_);
    return text;
}

std::optional<std::string> LGLogMessage::fileName() const {
    return LGExtractFileNameWithoutExtension(file(), false);
}

std::optional<std::string> LGLogMessage::methodName() const { return function_; }

std::optional<std::string> LGExtractFileNameWithoutExtension(const char* filePath, bool /*copy*/) {
    if (filePath == nullptr) return std::nullopt;
    std::string_view path(filePath);
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view name = path.substr(start);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    return std::string(name);
}
