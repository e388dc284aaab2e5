/*
 * Named debug counters kept in one locked map. Every change goes through changeCounter, which
 * drops it below log level 2, and readers take a copy of the map so logging runs without the lock.
 */
#include "analytics/support/TallyUtilCounters.h"

#include <mutex>

#include "analytics/support/TallyUtilLog.h"
#include "platform/Format.h"

namespace tally {

namespace {

std::mutex gCountersMutex;
std::map<std::string, std::int64_t> gCounters;  // guarded by gCountersMutex

void changeCounter(std::string name, std::int64_t delta) {
    if (logLevel() < 2) return;
    std::lock_guard lock(gCountersMutex);
    // operator[] starts an unseen name at 0, so a first decrement leaves it at -1.
    gCounters[std::move(name)] += delta;
}

}  // namespace

void incrementCounter(std::string_view name) { changeCounter(std::string(name), 1); }
void decrementCounter(std::string_view name) { changeCounter(std::string(name), -1); }

void incrementCounter(std::string_view name, std::string_view locationName) {
    // The location form counts under "<name>_location_<locationName>", apart from the plain name.
    changeCounter(pf::format("%@_location_%s", name, std::string(locationName)), 1);
}

void decrementCounter(std::string_view name, std::string_view locationName) {
    changeCounter(pf::format("%@_location_%s", name, std::string(locationName)), -1);
}

std::map<std::string, std::int64_t> allCounters() {
    std::lock_guard lock(gCountersMutex);
    return gCounters;
}

void printCounters() {
    if (logLevel() < 2) return;
    log(2, "=========== Printing All Counters [name, value] ===========");
    // Iterates a copy, so other threads can change counters while the lines are written; each name
    // is left-justified in 100 columns.
    for (const auto& [name, value] : allCounters()) {
        logf(2, "[%-100s=> %5d]", name, static_cast<int>(value));
    }
    log(2, "===========================================================");
}

}  // namespace tally
