#pragma once

// The one way to replace the current resource cache: validates it and encodes it on the
// caller's thread, installs it in memory at once and stores the keyed archive in the
// standard user defaults on one serial background queue, in write order. Class operations
// only; callable from any thread.

#include <memory>

#include "platform/Error.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"

class KXBridgeResourcesWriter {
public:
    KXBridgeResourcesWriter() = delete;

    // Returns false, changing nothing, when the cache is null or invalid (some resource's
    // validate() reports an error; logged at the error flag, the slot left as it was), or
    // when it cannot be archived (logged, and the archiver's error put in the slot when
    // nsErrorPtr is not null). Otherwise makes this very instance the cache every reader
    // gets, hands its encoded state to the store queue and returns true without waiting:
    // in-place changes made after the call reach the disk with the next write only. When
    // writes follow quickly, the archive left stored is that of the last cache written; a
    // store that fails is logged at the error flag.
    [[nodiscard]] static bool writeBridgeResourcesCache(
        const std::shared_ptr<KXBridgeResourcesCache>& cache, pf::ErrorPtr* nsErrorPtr);

    // Blocks until every archive handed over before the call is stored (or its store has
    // failed). Must not be called from the store queue.
    static void waitUntilStored();
};
