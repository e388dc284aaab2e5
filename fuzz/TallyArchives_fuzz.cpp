// Feeds arbitrary bytes to the analytics SDK's readers of its own files and of the service's
// reply fields. The first byte picks the reader: 0 a running-session archive (with events and
// errors; a decoded session also builds its report record), 1 a saved-sessions or map archive,
// 2 the 16- and 32-bit reply field readers at every index.
#include <cstddef>
#include <cstdint>

#include "analytics/session/TallySession.h"
#include "analytics/support/TallyException.h"
#include "analytics/support/TallyProtocolData.h"
#include "analytics/support/TallyUtil.h"
#include "platform/KeyedUnarchiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        TallySession::registerClasses();
        TallyUtil::setLogLevel(0);
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    const pf::Data bytes(data + 1, data + size);
    switch (data[0] % 3) {
        case 0:
            if (auto session = pf::KeyedUnarchiver::unarchivedObjectOfClass<TallySession>(
                    TallySession::kClassName, bytes)) {
                (void)session->data();
            }
            break;
        case 1:
            if (auto value = pf::KeyedUnarchiver::unarchivedValue(bytes)) {
                (void)TallySession::savedSessionsFromArchiveValue(*value);
                (void)value->description();
            }
            break;
        default:
            for (std::int32_t index = -1; index <= static_cast<std::int32_t>(bytes.size());
                 ++index) {
                try {
                    (void)TallyProtocolData::getInt16FromData(&bytes, index);
                } catch (const TallyException&) {
                }
                try {
                    (void)TallyProtocolData::getInt32FromData(&bytes, index);
                } catch (const TallyException&) {
                }
            }
            break;
    }
    return 0;
}
