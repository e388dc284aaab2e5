#pragma once

// Comparisons of object fields shared by the resource model classes: a field that holds an
// object, or a list of objects, matches when both are absent or when the receiver's side is
// present and equal element by element by the objects' own isEqual. Pure functions; any
// thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ClassRegistry.h"
#include "platform/KeyedUnarchiver.h"

namespace kx_model {

// Both null, or both present and a->isEqual(*b).
template <typename T, typename U>
bool sameObject(const std::shared_ptr<T>& a, const std::shared_ptr<U>& b) {
    if (!a || !b) return !a && !b;
    return a->isEqual(*b);
}

// Same length, and the elements equal pairwise in order (null entries match only null).
template <typename T>
bool sameObjects(const std::vector<std::shared_ptr<T>>& a,
                 const std::vector<std::shared_ptr<T>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameObject(a[i], b[i])) return false;
    }
    return true;
}

// Both lists absent, or both present and equal as above.
template <typename T>
bool sameObjects(const std::optional<std::vector<std::shared_ptr<T>>>& a,
                 const std::optional<std::vector<std::shared_ptr<T>>>& b) {
    if (!a || !b) return !a && !b;
    return sameObjects(*a, *b);
}

// The entries that are not null, in order.
template <typename T>
std::vector<std::shared_ptr<T>> nonNull(const std::vector<std::shared_ptr<T>>& items) {
    std::vector<std::shared_ptr<T>> result;
    result.reserve(items.size());
    for (const auto& item : items) {
        if (item) result.push_back(item);
    }
    return result;
}

// Registers T under name with pf::ClassRegistry: plain construction and construction from
// a keyed archive (T's constructor from pf::KeyedUnarchiver&).
template <typename T>
void registerArchivableClass(std::string name, std::string superclassName) {
    pf::ClassInfo info;
    info.name = std::move(name);
    info.superclassName = std::move(superclassName);
    info.create = [] { return std::static_pointer_cast<pf::Object>(std::make_shared<T>()); };
    info.initWithCoder = [](pf::KeyedUnarchiver& coder) {
        return std::static_pointer_cast<pf::Object>(std::make_shared<T>(coder));
    };
    pf::ClassRegistry::shared().registerClass(std::move(info));
}

}  // namespace kx_model
