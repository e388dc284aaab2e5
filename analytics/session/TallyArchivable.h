#pragma once

// Registers an archivable analytics class (T::kClassName, T::initWithCoder) for keyed
// archives, once per process; any thread.

#include <memory>
#include <mutex>

#include "platform/ClassRegistry.h"
#include "platform/KeyedUnarchiver.h"

template <typename T>
void registerTallyArchivableClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        pf::ClassRegistry::shared().registerClass(
            {.name = T::kClassName,
             .initWithCoder = [](pf::KeyedUnarchiver& coder) -> std::shared_ptr<pf::Object> {
                 return T::initWithCoder(coder);
             }});
    });
}
