// The crash manager's readers of its own files, which a torn write or another hand may leave
// in any state: the settings file, a report's meta file, its attachment archive and an app-kill
// record. Each must read garbage as nothing (or empty) without a fault.

#include <cstddef>
#include <cstdint>

#include "reporting/crash/RPTCrashManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pf::Data bytes(data, data + size);
    (void)RPTCrashManager::approvedReportsFromSettings(bytes);
    (void)RPTCrashManager::applicationLogFromMeta(bytes);
    (void)RPTCrashManager::appKillRecordFromData(bytes);
    (void)RPTReporterAttachment::fromArchivedData(bytes);
    return 0;
}
