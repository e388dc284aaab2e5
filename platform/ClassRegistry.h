#pragma once

// Class lookup by name, in place of the platform's run-time class facilities:
// each class registers its name, superclass, protocols, factories and class
// operations once; code then creates objects by name and asks is-kind-of and
// conforms-to questions. Process-wide; register at start-up (explicit
// registration functions, never static initializers: unreferenced objects of a
// static library are dropped by the linker); look up from any thread.
//
// Example:
//   pf::ClassRegistry::shared().registerClass({.name = "KXLightSerializer1",
//       .superclassName = "KXSerializer", .protocols = {"KXLightSerializer"},
//       .create = [] { return std::make_shared<KXLightSerializer1>(); }});

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Object.h"

namespace pf {

class KeyedUnarchiver;

struct ClassInfo {
    std::string name = {};
    std::string superclassName = {};  // empty for a root class
    std::vector<std::string> protocols = {};
    // Plain construction (the platform's alloc/init); may be empty.
    std::function<std::shared_ptr<Object>()> create = {};
    // Construction from a keyed archive; empty for classes that are not archivable.
    std::function<std::shared_ptr<Object>(KeyedUnarchiver&)> initWithCoder = {};
    // Class operations by selector name, each a std::function of the operation's type.
    std::map<std::string, std::any, std::less<>> classOperations = {};
};

class ClassRegistry {
public:
    static ClassRegistry& shared();

    ClassRegistry() = default;
    ClassRegistry(const ClassRegistry&) = delete;
    ClassRegistry& operator=(const ClassRegistry&) = delete;

    // Adds or replaces the class of that name.
    void registerClass(ClassInfo info);
    // Returns a copy of the class's entry, or nothing when no class has that name.
    std::shared_ptr<const ClassInfo> find(std::string_view name) const;
    // True when the class is ancestor or inherits from it (both registered).
    bool isKindOf(std::string_view name, std::string_view ancestor) const;
    // True when the class or one of its superclasses declares the protocol.
    bool conformsTo(std::string_view name, std::string_view protocol) const;
    // Creates an object of the class with its plain factory; null when unknown or not creatable.
    std::shared_ptr<Object> create(std::string_view name) const;
    // Names of every registered class, sorted.
    std::vector<std::string> allClassNames() const;

    // The class operation under selector, when the class (not its superclasses) has one of
    // type Function; null otherwise.
    template <typename Function>
    std::shared_ptr<const Function> classOperation(std::string_view name,
                                                   std::string_view selector) const {
        auto info = find(name);
        if (!info) return nullptr;
        auto it = info->classOperations.find(selector);
        if (it == info->classOperations.end()) return nullptr;
        if (const auto* function = std::any_cast<Function>(&it->second)) {
            return std::shared_ptr<const Function>(info, function);
        }
        return nullptr;
    }

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::shared_ptr<const ClassInfo>, std::less<>>
        classes_;  // guarded by mutex_
};

}  // namespace pf
