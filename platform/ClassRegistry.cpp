/*
 * Keeps one map from class name to an immutable shared entry, guarded by a reader-writer lock:
 * registration takes it exclusively and every lookup shares it. Entries are handed out as shared
 * pointers, so a replaced entry stays alive for whoever looked it up. isKindOf and conformsTo walk
 * the superclass chain with one find() per step, and each step takes and drops the lock, so a walk
 * made while another thread registers may see some old entries and some new ones.
 */
#include "platform/ClassRegistry.h"

#include <mutex>
#include <utility>

namespace pf {

ClassRegistry& ClassRegistry::shared() {
    static ClassRegistry registry;
    return registry;
}

void ClassRegistry::registerClass(ClassInfo info) {
    // The entry is built before the lock is taken, so copying the caller's data happens outside
    // the exclusive section.
    auto entry = std::make_shared<const ClassInfo>(std::move(info));
    std::unique_lock lock(mutex_);
    classes_[entry->name] = std::move(entry);
}

std::shared_ptr<const ClassInfo> ClassRegistry::find(std::string_view name) const {
    std::shared_lock lock(mutex_);
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : it->second;
}

bool ClassRegistry::isKindOf(std::string_view name, std::string_view ancestor) const {
    // The depth bound guards against a cycle registered by mistake.
    auto info = find(name);
    // After 64 steps the walk gives up and answers false, even if the ancestor lies further up. An
    // unregistered superclass also ends it with false, because find() returns null.
    for (int depth = 0; info && depth < 64; ++depth) {
        if (info->name == ancestor) return true;
        if (info->superclassName.empty()) return false;
        info = find(info->superclassName);
    }
    return false;
}

bool ClassRegistry::conformsTo(std::string_view name, std::string_view protocol) const {
    auto info = find(name);
    for (int depth = 0; info && depth < 64; ++depth) {
        // A class's own protocols are checked before its superclass's.
        for (const auto& declared : info->protocols) {
            if (declared == protocol) return true;
        }
        if (info->superclassName.empty()) return false;
        info = find(info->superclassName);
    }
    return false;
}

std::shared_ptr<Object> ClassRegistry::create(std::string_view name) const {
    auto info = find(name);
    if (!info || !info->create) return nullptr;
    return info->create();
}

std::vector<std::string> ClassRegistry::allClassNames() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> names;
    names.reserve(classes_.size());
    // std::map keeps its keys ordered, so the names come out sorted by byte comparison.
    for (const auto& [name, info] : classes_) names.push_back(name);
    return names;
}

}  // namespace pf
