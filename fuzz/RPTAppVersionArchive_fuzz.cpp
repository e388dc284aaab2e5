// The update module's archived list of builds, read back from the user defaults where another
// hand or a torn write may have left anything: garbage reads as nothing, never a fault.

#include <cstddef>
#include <cstdint>

#include "reporting/update/RPTAppVersionMetaInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pf::Data bytes(data, data + size);
    auto list = RPTAppVersionMetaInfo::listFromArchive(bytes);
    if (!list) return 0;
    for (const auto& info : *list) {
        if (!info) __builtin_trap();
        (void)info->isValid();
        (void)info->nameAndVersionString();
    }
    (void)RPTAppVersionMetaInfo::archivedList(*list);
    return 0;
}
