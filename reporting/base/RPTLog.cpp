/*
 * Writes the crash-reporting SDK's lines to the system log; a process-wide atomic flag gates the
 * debug lines.
 */
#include "reporting/base/RPTLog.h"

#include "platform/SystemLog.h"

namespace rpt_log {
namespace {
std::atomic<bool> gDebugLogActive{false};
}

void setDebugLogActive(bool active) { gDebugLogActive.store(active); }
bool isDebugLogActive() { return gDebugLogActive.load(); }

void debug(const char* function, int line, std::string_view level, std::string_view message) {
    // debug itself does not test the flag; RPT_DEBUG checks it before formatting. Example:
    // "[ReporterSDK] run/12 INFO: started".
    pf::SystemLog::log(pf::format("[ReporterSDK] %s/%d %@%@", function, line, level, message));
}

void plain(std::string_view message) { pf::SystemLog::log(message); }

}  // namespace rpt_log
