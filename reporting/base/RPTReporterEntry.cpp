#include "reporting/base/RPTReporterEntry.h"

#include <mutex>

namespace {

struct Registered {
    std::mutex mutex;
    std::weak_ptr<RPTReporterEntry> entry;  // guarded by mutex
};

Registered& registered() {
    static Registered instance;
    return instance;
}

}  // namespace

std::shared_ptr<RPTReporterEntry> RPTReporterEntry::shared() {
    std::lock_guard lock(registered().mutex);
    return registered().entry.lock();
}

void RPTReporterEntry::setShared(std::weak_ptr<RPTReporterEntry> entry) {
    std::lock_guard lock(registered().mutex);
    registered().entry = std::move(entry);
}
