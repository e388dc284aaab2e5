#pragma once

// Follows a system log store for messages that appear after the capture started and hands
// them to the logging hub as records (file "LGASLLogCapture", context 0). Process-wide, class
// operations only; callable from any thread. Messages of levels 0 to 2 are logged
// synchronously, the others asynchronously; control characters in their texts (other
// processes' text, bound for a terminal) are replaced before the hub sees them. No store is
// set unless the host sets one: without one, the capture passes nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "logging/LGLogStore.h"

class LGASLLogCapture {
public:
    LGASLLogCapture() = delete;

    // The store the capture follows; null for none. Takes effect at the next start().
    // Another store starts identifiers afresh.
    static void setLogStore(std::shared_ptr<LGLogStore> store);

    // Begins following the store (once: a second start while running does nothing).
    static void start();
    // Ends the capture: its registration passes nothing more.
    static void stop();
    static bool isCapturing();

    // The record flags passed on (default 31: flags 1, 2, 4, 8 and 16).
    static std::int32_t captureLogLevel();
    static void setCaptureLogLevel(std::int32_t level);

    // Restricts a search to levels 0 to 7.
    static void configureAslQuery(LGLogStoreQuery& query);
    // Hands one message to the hub when the capture level holds its flag.
    static void aslMessageRecieved(const LGLogStoreMessage& message);
    // Registers for the store's changes; runs on a global queue after start().
    static void captureAslLogs();

    // The record flag of a system-log level (levels 0 to 2, flag 1, go synchronously).
    static std::int32_t flagForLevel(int level);
    // Replaces control characters other than tab (C0, DEL, C1) with U+FFFD.
    static std::string neutralizeControlCharacters(std::string_view text);
};
