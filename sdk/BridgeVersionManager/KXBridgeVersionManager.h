#pragma once

// Picks the serializer set for the connected bridge from the built-in feature table
// by its software and API version (exact row, else the nearest lower row, else the
// default row 13) and hands serializers out by kind. One process-wide instance;
// every member may be called from any thread: a selection is published as one
// immutable snapshot, so a query never sees half a selection.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Object.h"
#include "platform/Value.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

class KXLightSerializer;
class KXGroupSerializer;
class KXSceneSerializer;
class KXScheduleSerializer;
class KXBridgeConfigurationSerializer;
class KXRuleSerializer;
class KXSensorSerializer;
class KXTimeZoneSerializer;

class KXBridgeVersionManager : public pf::Object {
public:
    // One selected row with its versions and one serializer per feature of the row.
    struct Selection {
        pf::Dictionary row;
        std::optional<std::string> bridgeVersion;  // absent for the API-only rows
        std::string apiVersion;
        std::vector<std::shared_ptr<KXSerializer>> serializers;
    };

    // Returns the process-wide instance, created on first use.
    static std::shared_ptr<KXBridgeVersionManager> sharedInstance();

    // Registers the serializer classes, loads the table and selects the default row 13.
    KXBridgeVersionManager();
    KXBridgeVersionManager(const KXBridgeVersionManager&) = delete;
    KXBridgeVersionManager& operator=(const KXBridgeVersionManager&) = delete;

    std::string className() const override { return "KXBridgeVersionManager"; }

    // Selects the row of the software version s, else the API-only row of the API level a,
    // else the fallback; nothing changes when s (or, without any software version, a) is
    // the one already selected.
    void setBridgeVersion(const std::optional<std::string>& swVersion,
                          const std::optional<std::string>& apiVersion);
    // Selects software version "01003542" with API version "1.0" (row 13).
    void setDefaultBridgeVersion();
    // The highest API-only row below a; else the highest software row below s; else the
    // default.
    void setFallBackBridgeConfiguration(const std::optional<std::string>& swVersion,
                                        const std::optional<std::string>& apiVersion);
    // Publishes the row with its versions and new serializers as the current selection.
    void selectBridgeFeatureSettings(const pf::Dictionary& row);
    // Creates one serializer per feature text of the row by the class name
    // "KX<kind>Serializer<version>"; features whose class is not registered are skipped.
    std::vector<std::shared_ptr<KXSerializer>> parseFeatureSerializers(
        const pf::Dictionary& row) const;
    // False without a software version; otherwise whether some row names the software
    // version or the API level.
    bool hasFeatureResourcesEntry(const std::optional<std::string>& swVersion,
                                  const std::optional<std::string>& apiVersion) const;

    std::optional<std::string> getBridgeVersion() const;
    std::string getApiLevel() const;

    const std::vector<pf::Dictionary>& bridgeList() const { return bridgeList_; }
    // The current selection as one consistent snapshot.
    std::shared_ptr<const Selection> currentSelection() const;
    std::optional<std::string> currentBridgeVersion() const { return getBridgeVersion(); }
    std::string currentAPIVersion() const { return getApiLevel(); }
    pf::Dictionary currentBridgeFeatureSettings() const { return currentSelection()->row; }
    std::vector<std::shared_ptr<KXSerializer>> serializers() const {
        return currentSelection()->serializers;
    }

    // The first serializer of the selection that implements the kind's protocol; null when
    // the selected row does not name the kind (or its class is not built yet).
    std::shared_ptr<KXLightSerializer> getLightSerializer() const;
    std::shared_ptr<KXGroupSerializer> getGroupSerializer() const;
    std::shared_ptr<KXSceneSerializer> getSceneSerializer() const;
    std::shared_ptr<KXScheduleSerializer> getScheduleSerializer() const;
    std::shared_ptr<KXBridgeConfigurationSerializer> getBridgeConfigSerializer() const;
    std::shared_ptr<KXRuleSerializer> getRuleSerializer() const;
    std::shared_ptr<KXSensorSerializer> getSensorSerializer() const;
    std::shared_ptr<KXTimeZoneSerializer> getTimeZoneSerializer() const;

    // Orders texts with digit runs compared by numeric value ("1.9.0" < "1.10.0").
    static int compareNumeric(const std::string& a, const std::string& b);

private:
    template <typename Protocol>
    std::shared_ptr<Protocol> firstConforming() const;

    void loadBridgeList();

    std::vector<pf::Dictionary> bridgeList_;  // set once in the constructor
    // Serialises whole selections so each compares against the one it replaces.
    std::recursive_mutex selectMutex_;
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const Selection> selection_;  // guarded by snapshotMutex_
};
