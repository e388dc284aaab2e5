#pragma once

// Plain messages to the system log, as syslog datagrams in the form
// "<pri>tag[pid]: message" sent to a Unix datagram socket (default /dev/log).
// Process-wide; any thread may log. Sending never waits: when no socket is
// there or its buffer is full, the message is dropped without a word.
//
// Example:
//   pf::SystemLog::log("[portaln] Could not get decrypted access token");
//   pf::SystemLog::log(pf::SystemLog::Level::Error, "store failed");

#include <optional>
#include <string>
#include <string_view>

namespace pf {

class SystemLog {
public:
    // Syslog severities (RFC 3164 numbering).
    enum class Level {
        Emergency = 0,
        Alert = 1,
        Critical = 2,
        Error = 3,
        Warning = 4,
        Notice = 5,
        Info = 6,
        Debug = 7
    };

    SystemLog() = delete;

    // Longest message sent; longer ones are cut at a UTF-8 character boundary.
    static constexpr std::size_t kMaxMessageBytes = 8192;
    // Facility "user" (1), as the platform's log messages of apps.
    static constexpr int kFacilityUser = 1;

    // Sends one message at level Notice (the level of the platform's NSLog).
    static void log(std::string_view message);
    // Sends one message at the given level.
    static void log(Level level, std::string_view message);

    // Socket the datagrams go to; KX_SYSLOG_SOCKET when set, else /dev/log. Changing it
    // closes the current connection; the next message connects anew.
    static void setSocketPath(std::string path);
    static std::string socketPath();
    // Tag before "[pid]"; the process name unless set.
    static void setTag(std::optional<std::string> tag);

    // Returns the datagram that log(level, message) sends (for tests and debugging).
    static std::string formatDatagram(Level level, std::string_view tag, int pid,
                                      std::string_view message);
};

}  // namespace pf
