#pragma once

// The one way to replace the current resource cache: validates it and encodes it on the
// caller's thread, then hands the keyed archive to the store (the standard user defaults,
// written on one serial background queue in write order) and installs the cache in memory.
// A refused cache changes neither. Class operations only; callable from any thread.

#include <memory>

#include "platform/Error.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"

class KXBridgeResourcesWriter {
public:
    KXBridgeResourcesWriter() = delete;

    // Returns false, changing nothing in memory or on disk, when the cache is null or
    // invalid (some resource's validate() reports an error; logged at the error flag, the
    // slot left as it was), or when it cannot be archived (logged, and the archiver's error
    // put in the slot when nsErrorPtr is not null). Otherwise hands its archive to the store
    // queue, makes a snapshot of it (a copy() taken at the call: later property changes of
    // the caller's instance reach neither memory nor disk) the cache every reader gets, and
    // returns true without waiting for the disk. When writes follow quickly, the archive
    // left stored is that of the last cache written; a store that fails is logged at the
    // error flag.
    [[nodiscard]] static bool writeBridgeResourcesCache(
        const std::shared_ptr<const KXBridgeResourcesCache>& cache, pf::ErrorPtr* nsErrorPtr);

    // Blocks until every archive handed over before the call is stored (or its store has
    // failed). Must not be called from the store queue.
    static void waitUntilStored();
};
