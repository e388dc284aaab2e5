#pragma once

// Debug counters by name, kept only at log level >= 2 (otherwise changes are dropped). Any
// thread; the counters are locked.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tally {

void incrementCounter(std::string_view name);
void decrementCounter(std::string_view name);
void incrementCounter(std::string_view name, std::string_view locationName);
void decrementCounter(std::string_view name, std::string_view locationName);
std::map<std::string, std::int64_t> allCounters();
void printCounters();

}  // namespace tally
