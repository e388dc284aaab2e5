// The beta update check's answer, which comes from the network: the body is read as UTF-8 JSON,
// every build is typed field by field, and the kept list must survive its own archive and give
// its display texts without a fault.

#include <cstddef>
#include <cstdint>

#include "reporting/update/RPTUpdateManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pf::Data bytes(data, data + size);
    auto parsed = RPTUpdateManager::parseAnswer(bytes, "9.3");
    if (!parsed) return 0;
    for (const auto& info : parsed->versions) {
        (void)info->versionString();
        (void)info->sizeInMB();
        (void)info->hasUUID(std::string("0123"));
    }
    if (auto archive = RPTAppVersionMetaInfo::archivedList(parsed->versions)) {
        auto back = RPTAppVersionMetaInfo::listFromArchive(*archive);
        if (!back || back->size() != parsed->versions.size()) __builtin_trap();
    }
    return 0;
}
