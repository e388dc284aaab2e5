/*
 * Holds the process's one entry object in a static slot whose mutex guards every read, first
 * creation and reset, so any thread may call these three.
 */
#include "reporting/base/RPTReporterEntry.h"

#include <mutex>

namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<RPTReporterEntry> entry;  // guarded by mutex
};

Slot& slot() {
    static Slot instance;
    return instance;
}

}  // namespace

std::shared_ptr<RPTReporterEntry> RPTReporterEntry::shared() {
    std::lock_guard lock(slot().mutex);
    return slot().entry;
}

std::shared_ptr<RPTReporterEntry> RPTReporterEntry::sharedOrMake(
    const std::function<std::shared_ptr<RPTReporterEntry>()>& make, bool& made) {
    std::lock_guard lock(slot().mutex);
    // make runs under the lock, so two racing first calls build only one entry, and make must not
    // call shared() itself.
    made = !slot().entry;
    if (made) slot().entry = make();
    return slot().entry;
}

void RPTReporterEntry::forgetShared() {
    std::lock_guard lock(slot().mutex);
    slot().entry.reset();
}
