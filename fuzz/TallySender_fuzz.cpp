// Feeds arbitrary bytes to the analytics SDK's readers of what the collection service and its
// own sender files hand it. The first byte picks the reader: 0 the service's answer (cookie
// chunk), 1 the sender index archive, 2 a saved response file, 3 a query string.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analytics/sender/TallyDataSender.h"
#include "analytics/sender/TallyDataSenderIndex.h"
#include "analytics/sender/TallyHTTPResponse.h"
#include "analytics/sender/TallyHttpAsyncTask.h"
#include "analytics/support/TallyException.h"
#include "analytics/support/TallyUtil.h"
#include "platform/KeyedUnarchiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        TallyUtil::setLogLevel(0);
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    const pf::Data bytes(data + 1, data + size);
    switch (data[0] % 4) {
        case 0:
            try {
                TallyDataSender::parseResponse(TallyHTTPResponse(bytes, 200, {}, nullptr));
            } catch (const TallyException&) {
            }
            try {
                (void)TallyDataSender::parseCookies(bytes);
            } catch (const TallyException&) {
            }
            break;
        case 1:
            if (auto value = pf::KeyedUnarchiver::unarchivedValue(bytes)) {
                if (auto index = TallyDataSenderIndex::fromArchiveValue(*value)) {
                    (void)index->archiveValue();
                    for (const auto& [key, blocks] : index->indexMap()) {
                        for (const auto& block : blocks) (void)block->description();
                    }
                }
            }
            break;
        case 2:
            if (auto response = TallyHTTPResponse::fromSavedBytes(bytes)) {
                (void)response->description();
                (void)response->isSuccess();
            }
            break;
        default: {
            const std::string text(bytes.begin(), bytes.end());
            const auto query = TallyHttpAsyncTask::stringToQueryDictionary(text);
            (void)TallyHttpAsyncTask::queryDictionaryToString(query);
            break;
        }
    }
    return 0;
}
