#pragma once

// A section and an item (or row) in a table or collection view. A value.

#include <compare>
#include <string>

namespace ui {

struct IndexPath {
    long section = 0;
    long item = 0;

    static IndexPath indexPathForItem(long item, long section) { return {section, item}; }
    static IndexPath indexPathForRow(long row, long section) { return {section, row}; }
    long row() const { return item; }
    std::string description() const { return std::to_string(section) + "-" + std::to_string(item); }

    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};

}  // namespace ui
