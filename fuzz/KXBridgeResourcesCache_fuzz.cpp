// Feeds arbitrary bytes to the resource cache's decoder, as a damaged or foreign stored value
// would reach the reader. Whatever decodes is validated and compared, and its archive must
// decode again into a cache that archives to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    registerBridgeResourcesCacheClasses();
    pf::Data bytes(data, data + size);
    auto cache = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXBridgeResourcesCache>(
        "KXBridgeResourcesCache", bytes);
    if (!cache) return 0;
    (void)cache->isValid();
    (void)cache->isEqual(KXBridgeResourcesCache());
    auto archive = pf::KeyedArchiver::archivedDataWithRootObject(cache);
    if (!archive) return 0;  // e.g. a decoded text that is not UTF-8 cannot be written back
    auto again = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXBridgeResourcesCache>(
        "KXBridgeResourcesCache", *archive);
    if (!again) std::abort();
    auto rearchived = pf::KeyedArchiver::archivedDataWithRootObject(again);
    if (!rearchived || *rearchived != *archive) std::abort();
    return 0;
}
