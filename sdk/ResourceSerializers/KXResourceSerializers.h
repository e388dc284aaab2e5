#pragma once

// Registration of the serializer classes with pf::ClassRegistry, so the version
// manager can create them by class name ("KX%@Serializer%@"). Each function may be
// called any number of times from any thread; registering again replaces the entry.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ClassRegistry.h"

// Registers serializer class T under name, as a subclass of superclassName adopting protocols.
template <typename T>
void registerSerializerClass(std::string name, std::string superclassName,
                             std::vector<std::string> protocols = {}) {
    pf::ClassInfo info;
    info.name = std::move(name);
    info.superclassName = std::move(superclassName);
    info.protocols = std::move(protocols);
    info.create = [] { return std::static_pointer_cast<pf::Object>(std::make_shared<T>()); };
    pf::ClassRegistry::shared().registerClass(std::move(info));
}

// Registers KXSerializer itself.
void registerSerializerBase();
// Registers KXLightSerializer1 to KXLightSerializer7 (and KXSerializer).
void registerLightSerializers();
// Registers KXRuleSerializer1 to KXRuleSerializer3.
void registerRuleSerializers();
// Registers every serializer chain of this library; the version manager calls it.
void registerResourceSerializers();
