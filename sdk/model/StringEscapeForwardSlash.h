#pragma once

// Removal of escaped forward slashes from text. Pure function; any thread.

#include <string>
#include <string_view>

// Returns the text with every backslash-slash pair replaced by a slash.
std::string stringByRemovingFordwardSlashEscapes(std::string_view text);
