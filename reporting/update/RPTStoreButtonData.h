#pragma once

// What the store-style action button shows: its label and whether it can be pressed. A value.

#include <string>

struct RPTStoreButtonData {
    std::string label;
    bool enabled = false;

    static RPTStoreButtonData dataWithLabel(std::string label, bool enabled) {
        return RPTStoreButtonData{std::move(label), enabled};
    }
    bool isEnabled() const { return enabled; }
    friend bool operator==(const RPTStoreButtonData&, const RPTStoreButtonData&) = default;
};
