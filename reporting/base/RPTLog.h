#pragma once

// The crash-reporting SDK's lines in the system log. Debug lines ("[ReporterSDK] %s/%d " and a
// level word) go out only while the entry object's debug logging is on outside an App Store
// build; plain lines always. Any thread.

#include <atomic>
#include <string>
#include <string_view>

#include "platform/Format.h"

namespace rpt_log {

// Whether debug lines are written; set by the entry object.
void setDebugLogActive(bool active);
bool isDebugLogActive();

// Writes "[ReporterSDK] <function>/<line> <level><message>" when debug lines are on.
void debug(const char* function, int line, std::string_view level, std::string_view message);
// Writes the message as it is.
void plain(std::string_view message);

}  // namespace rpt_log

// Debug lines; the message is only formatted when it is written.
#define RPT_DEBUG(level, ...)                                                   \
    do {                                                                        \
        if (rpt_log::isDebugLogActive())                                        \
            rpt_log::debug(__func__, __LINE__, level, pf::format(__VA_ARGS__)); \
    } while (0)
#define RPT_INFO(...) RPT_DEBUG("INFO: ", __VA_ARGS__)
#define RPT_WARNING(...) RPT_DEBUG("WARNING: ", __VA_ARGS__)
#define RPT_ERROR(...) RPT_DEBUG("ERROR: ", __VA_ARGS__)
