/*
 * Each fake serializer forwards body building and reply parsing to a real serializer of
 * kRealApiVersion, and answers its capability and validateAPIWith... questions from one slice of a
 * SerializerSwitches. FakeSerializerSet owns that SerializerSwitches and hands the fakes a const
 * shared view of it, so a test changes answers by writing the flags, without reinstalling.
 * install() takes the real serializers from the version manager, registers factories that build
 * fakes around them, then selects a feature list naming the present kinds. uninstall() only
 * selects the default version again; the registered classes stay in the registry.
 */
#pragma once

// Test support: a serializer set whose capability flags and API checks a test switches, so
// the send API's gates run without a real bridge version. The fakes build bodies and parse
// replies with the serializers of API version kRealApiVersion. install() registers the fake
// classes and selects them in the version manager; uninstall() selects the default version
// again. Used on the test's thread; the switches are read when the send API asks.

#include <memory>
#include <string>
#include <string_view>

#include "platform/ClassRegistry.h"
#include "platform/Value.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/ResourceSerializers/KXGroupSerializer.h"
#include "sdk/ResourceSerializers/KXLightSerializer.h"
#include "sdk/ResourceSerializers/KXSceneSerializer.h"

namespace sendapitest {

// The bridge API version whose serializers the fakes use for bodies and parsing.
inline constexpr std::string_view kRealApiVersion = "1.10.0";

// The switches of one serializer kind; each answers as set.
struct Switches {
    bool present = true;  // whether the set holds a serializer of the kind at all
    // Read on every call through the shared pointer, so a change made after install() is seen by
    // the next question the send API asks.
    bool canCreate = true;
    bool canRead = true;
    bool canUpdate = true;
    bool canDelete = true;
    // Also answers canLightStateCreate, so turning it off blocks both creating and updating a
    // light state.
    bool canLightStateUpdate = true;
    bool supportsMultiLightLuminaires = true;
    bool acceptsAPI = true;  // the answer of every validateAPIWith... check
};

// One slice per kind; each fake reads only its own member through s().
struct SerializerSwitches {
    Switches light;
    Switches group;
    Switches scene;
};

// The capability answers come from the light switches, and everything else is passed unchanged to
// real_.
class FakeLightSerializer : public KXSerializer, public KXLightSerializer {
public:
    FakeLightSerializer(std::shared_ptr<const SerializerSwitches> switches,
                        std::shared_ptr<KXLightSerializer> real)
        : switches_(std::move(switches)), real_(std::move(real)) {}
    // Must equal the name registered in install(), or the registry entry and the instance name
    // differ.
    std::string className() const override { return "KXLightSerializerFake"; }

    // Forwarding keeps the bodies byte for byte those of kRealApiVersion, so only the gates differ
    // from the real API.
    std::optional<pf::Dictionary> getLightSearchWithSerialsPacket(
        const pf::Array& serials) const override {
        return real_->getLightSearchWithSerialsPacket(serials);
    }
    std::optional<pf::Dictionary> updateLightPacket(const KXLight& light) const override {
        return real_->updateLightPacket(light);
    }
    std::optional<pf::Dictionary> updateLightStatePacket(
        const KXLightState& lightState) const override {
        return real_->updateLightStatePacket(lightState);
    }
    std::optional<pf::Dictionary> createLightStatePacket(
        const KXLightState& lightState) const override {
        return real_->createLightStatePacket(lightState);
    }
    std::optional<pf::Dictionary> createFindLightWithSerialsPacket(
        const pf::Array& serials) const override {
        return real_->createFindLightWithSerialsPacket(serials);
    }
    std::optional<std::vector<std::shared_ptr<KXLight>>> parseLightList(
        const pf::Value& json, KXParseErrorSlot error) const override {
        return real_->parseLightList(json, error);
    }
    std::shared_ptr<KXLight> parseLight(const pf::Value& json, const std::string& lightId,
                                        KXParseErrorSlot error) const override {
        return real_->parseLight(json, lightId, error);
    }
    std::shared_ptr<KXLightState> parseLightState(const pf::Value& json,
                                                  KXParseErrorSlot error) const override {
        return real_->parseLightState(json, error);
    }
    void parseNewFoundLightsList(const pf::Value& json,
                                 const NewFoundLightsCompletion& completionHandler) const override {
        real_->parseNewFoundLightsList(json, completionHandler);
    }
    // The argument is ignored; the answer depends on acceptsAPI alone.
    bool validateAPIWithLight(const KXLight&) const override { return s().acceptsAPI; }
    bool validateAPIWithLightState(const KXLightState&) const override { return s().acceptsAPI; }
    // Follows canRead, so one flag closes both single reads and fetching all.
    bool canFetchAll() const override { return s().canRead; }
    bool supportsMultiLightLuminaires() const override { return s().supportsMultiLightLuminaires; }
    std::optional<FactoryLuminaires> extractFactoryLuminairesFromResources(
        const LightMap& resources, const GroupMap& groups) const override {
        return real_->extractFactoryLuminairesFromResources(resources, groups);
    }
    std::optional<FactoryLuminaires> extractUserCreatedLuminairesFromResources(
        const LightMap& resources, const GroupMap& groups) const override {
        return real_->extractUserCreatedLuminairesFromResources(resources, groups);
    }
    std::optional<LuminaireKnowledgeBase> getFactoryLuminaireKnowledgeBase() const override {
        return real_->getFactoryLuminaireKnowledgeBase();
    }
    bool canCreate() const override { return s().canCreate; }
    bool canRead() const override { return s().canRead; }
    bool canUpdate() const override { return s().canUpdate; }
    bool canDelete() const override { return s().canDelete; }
    // The light-state gates reuse the light switches: create and update follow
    // canLightStateUpdate, read follows canRead and delete follows canDelete. For example, setting
    // canDelete to false makes both canDelete() and canLightStateDelete() return false.
    bool canLightStateCreate() const override { return s().canLightStateUpdate; }
    bool canLightStateRead() const override { return s().canRead; }
    bool canLightStateUpdate() const override { return s().canLightStateUpdate; }
    bool canLightStateDelete() const override { return s().canDelete; }

private:
    // Dereferenced on each call rather than copied at construction; this is what lets flags take
    // effect at once.
    const Switches& s() const { return switches_->light; }
    std::shared_ptr<const SerializerSwitches> switches_;
    std::shared_ptr<KXLightSerializer> real_;
};

// The same pattern as FakeLightSerializer, reading the group switches.
class FakeGroupSerializer : public KXSerializer, public KXGroupSerializer {
public:
    FakeGroupSerializer(std::shared_ptr<const SerializerSwitches> switches,
                        std::shared_ptr<KXGroupSerializer> real)
        : switches_(std::move(switches)), real_(std::move(real)) {}
    std::string className() const override { return "KXGroupSerializerFake"; }

    std::optional<pf::Dictionary> updateGroupPacket(const KXGroup& group) const override {
        return real_->updateGroupPacket(group);
    }
    std::optional<pf::Dictionary> createGroupPacket(const KXGroup& group) const override {
        return real_->createGroupPacket(group);
    }
    std::optional<std::vector<std::shared_ptr<KXGroup>>> parseGroupList(
        const pf::Value& json, KXParseErrorSlot error) const override {
        return real_->parseGroupList(json, error);
    }
    std::shared_ptr<KXGroup> parseGroup(const pf::Value& json, const std::string& groupId,
                                        KXParseErrorSlot error) const override {
        return real_->parseGroup(json, groupId, error);
    }
    bool validateAPIWithGroup(const KXGroup&) const override { return s().acceptsAPI; }
    // As for lights, fetching all is gated by canRead.
    bool canFetchAll() const override { return s().canRead; }
    bool canCreate() const override { return s().canCreate; }
    bool canRead() const override { return s().canRead; }
    bool canUpdate() const override { return s().canUpdate; }
    bool canDelete() const override { return s().canDelete; }

private:
    const Switches& s() const { return switches_->group; }
    std::shared_ptr<const SerializerSwitches> switches_;
    std::shared_ptr<KXGroupSerializer> real_;
};

// The same pattern again, reading the scene switches.
class FakeSceneSerializer : public KXSerializer, public KXSceneSerializer {
public:
    FakeSceneSerializer(std::shared_ptr<const SerializerSwitches> switches,
                        std::shared_ptr<KXSceneSerializer> real)
        : switches_(std::move(switches)), real_(std::move(real)) {}
    std::string className() const override { return "KXSceneSerializerFake"; }

    std::optional<pf::Dictionary> createScenePacket(const KXScene& scene) const override {
        return real_->createScenePacket(scene);
    }
    std::optional<pf::Dictionary> createActivateScenePacket(const KXScene& scene) const override {
        return real_->createActivateScenePacket(scene);
    }
    std::optional<std::vector<std::shared_ptr<KXScene>>> parseSceneList(
        const pf::Value& json, KXParseErrorSlot error) const override {
        return real_->parseSceneList(json, error);
    }
    std::shared_ptr<KXScene> parseScene(const pf::Value& json, const std::string& sceneId,
                                        KXParseErrorSlot error) const override {
        return real_->parseScene(json, sceneId, error);
    }
    bool validateAPIWithScene(const KXScene&) const override { return s().acceptsAPI; }
    bool canFetchAll() const override { return s().canRead; }
    bool canCreate() const override { return s().canCreate; }
    bool canRead() const override { return s().canRead; }
    bool canUpdate() const override { return s().canUpdate; }
    bool canDelete() const override { return s().canDelete; }

private:
    const Switches& s() const { return switches_->scene; }
    std::shared_ptr<const SerializerSwitches> switches_;
    std::shared_ptr<KXSceneSerializer> real_;
};

class FakeSerializerSet {
public:
    // The switches start all true, so an installed set answers yes to everything until a test
    // turns a flag off.
    FakeSerializerSet() : switches_(std::make_shared<SerializerSwitches>()) {}
    // Copying is deleted, so only one destructor can run uninstall() for an install.
    FakeSerializerSet(const FakeSerializerSet&) = delete;
    FakeSerializerSet& operator=(const FakeSerializerSet&) = delete;
    // Resets the version manager even if the test ends early, as long as install() ran.
    ~FakeSerializerSet() { uninstall(); }

    // The switches; flags take effect at once, `present` at the next install().
    SerializerSwitches& switches() { return *switches_; }

    // Registers the fakes and selects a set of those kinds that are present.
    void install() {
        // The real version must be selected first, so the three getters below return the
        // kRealApiVersion serializers that the fakes then wrap.
        auto manager = KXBridgeVersionManager::sharedInstance();
        manager->setBridgeVersion(std::nullopt, std::string(kRealApiVersion));
        std::shared_ptr<KXLightSerializer> light = manager->getLightSerializer();
        std::shared_ptr<KXGroupSerializer> group = manager->getGroupSerializer();
        std::shared_ptr<KXSceneSerializer> scene = manager->getSceneSerializer();
        // A const view is captured by the factories, so fakes can read the switches but cannot
        // change them, and the switches live as long as any fake does.
        std::shared_ptr<const SerializerSwitches> switches = switches_;
        auto& registry = pf::ClassRegistry::shared();
        // Each factory builds a new fake that shares the same switches and real serializer, so
        // every instance the registry creates answers alike.
        registry.registerClass({.name = "KXLightSerializerFake",
                                .superclassName = "KXSerializer",
                                .protocols = {"KXLightSerializer"},
                                .create = [switches, light] {
                                    return std::make_shared<FakeLightSerializer>(switches, light);
                                }});
        registry.registerClass({.name = "KXGroupSerializerFake",
                                .superclassName = "KXSerializer",
                                .protocols = {"KXGroupSerializer"},
                                .create = [switches, group] {
                                    return std::make_shared<FakeGroupSerializer>(switches, group);
                                }});
        registry.registerClass({.name = "KXSceneSerializerFake",
                                .superclassName = "KXSerializer",
                                .protocols = {"KXSceneSerializer"},
                                .create = [switches, scene] {
                                    return std::make_shared<FakeSceneSerializer>(switches, scene);
                                }});
        // present is read only here; changing it later has no effect until install() runs again.
        // With light and scene present and group absent, the list is LightAPIFake then
        // SceneAPIFake.
        pf::Array features;
        if (switches_->light.present) features.push_back(pf::Value("LightAPIFake"));
        if (switches_->group.present) features.push_back(pf::Value("GroupAPIFake"));
        if (switches_->scene.present) features.push_back(pf::Value("SceneAPIFake"));
        // Passed under the key features; if no kind is present, the array is empty.
        manager->selectBridgeFeatureSettings(pf::Dictionary{{"features", std::move(features)}});
        // Set last, so uninstall() acts only after a complete install().
        installed_ = true;
    }

    // Selects the default bridge version again.
    void uninstall() {
        // Makes uninstall() harmless to call twice, as happens when a test calls it and the
        // destructor then runs.
        if (!installed_) return;
        installed_ = false;
        // The earlier kRealApiVersion selection is not restored; the default version replaces it.
        KXBridgeVersionManager::sharedInstance()->setDefaultBridgeVersion();
    }

private:
    std::shared_ptr<SerializerSwitches> switches_;
    // False until install() finishes, and reset by uninstall().
    bool installed_ = false;
};

}  // namespace sendapitest
