#pragma once

// A date as the SDK's log lines and descriptions print it ("%@" of a date):
// "2024-01-01 00:00:00 +0000" in UTC, or "(null)" for no date. Any thread.

#include <optional>
#include <string>

#include "platform/Date.h"

std::string tallyDateDescription(std::optional<pf::Date> date);
