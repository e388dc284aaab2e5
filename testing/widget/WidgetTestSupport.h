#pragma once

// Test support for the widget's tests (header only): the process-wide objects the widget
// and the SDK keep, put back between tests, and request bodies as compact JSON, so a table can
// name them on one line.

#include <string>

#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/LocalAuthentication/KXPortalConfig.h"
#include "sdk/model/KXDevice.h"
#include "widget/VNTExtensionWidgetService.h"
#include "widget/VNTReportingManager.h"

namespace widgettest {

// Waits for the resource cache's background store, then forgets the widget's service and
// reporting manager, the cached defaults, keychain and device id, and the portal settings.
inline void resetWidgetSingletons() {
    KXBridgeResourcesWriter::waitUntilStored();  // the cache is stored in the background
    VNTExtensionWidgetService::resetForTesting();
    VNTReportingManager::resetForTesting();
    pf::UserDefaults::resetForTesting();
    pf::Keychain::resetForTesting();
    KXDevice::resetForTesting();
    KXPortalConfig::sharedInstance()->resetForTesting();
}

// Returns the JSON text without the white space outside its strings.
inline std::string compactJson(const std::string& json) {
    std::string out;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"' && (i == 0 || json[i - 1] != '\\')) inString = !inString;
        if (!inString && (c == ' ' || c == '\n' || c == '\t' || c == '\r')) continue;
        out += c;
    }
    return out;
}

}  // namespace widgettest
