#pragma once

// The scene store shared with the companion app: "QoraWidget.sqlite" in the app group's
// container, with the tables WidgetScene and WidgetLight (schema version 1, compiled in).
// The widget opens it read-only; the companion opens it to write. A store that is missing,
// not SQLite or of another version is logged and leaves a manager whose fetches give none.
// Owned by its service; main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/SQLite.h"
#include "platform/Value.h"
#include "widget/VNTManagedObject.h"

class WidgetScene;
class WidgetLight;

// One attribute of the fetched entity equal to a value (the value is bound, never written
// into the statement). A null value matches an absent attribute.
struct VNTPredicate {
    std::string attribute;
    pf::Value value;
};

class VNTCoreDataManager {
public:
    enum class StoreAccess {
        ReadOnly,   // the widget: never creates or changes the file
        ReadWrite,  // the companion: creates the file and its tables when missing
    };

    static constexpr std::string_view kStoreFileName = "QoraWidget.sqlite";
    static constexpr int kSchemaVersion = 1;

    // initWithGroupIdentifier: keeps the identifier and opens the store (initializeCoreData).
    explicit VNTCoreDataManager(std::string groupIdentifier,
                                StoreAccess access = StoreAccess::ReadOnly);
    VNTCoreDataManager(const VNTCoreDataManager&) = delete;
    VNTCoreDataManager& operator=(const VNTCoreDataManager&) = delete;
    ~VNTCoreDataManager();

    // Keeps the identifier and loads the store of its container.
    void initializeCoreData(const std::string& groupIdentifier);
    // Opens the store afresh with an empty context; on failure logs "Error adding persistent
    // store to coordinator %@\n%@" and goes on without a store.
    void loadCoreData();
    void reloadCoreData() { loadCoreData(); }

    // Writes the context's changes in one transaction. Returns the error (also logged as
    // "Unresolved error %@, %@"), or null on success or when there was nothing to write.
    pf::ErrorPtr save();

    // A new object of the entity, inserted into the context (written at the next save).
    template <class Entity>
    std::shared_ptr<Entity> newEntityOfType();
    // Every stored object of the entity in store (id) order; none when there is no store or
    // the read fails. Each fetch returns new objects read from the file as it is now.
    template <class Entity>
    std::optional<std::vector<std::shared_ptr<Entity>>> fetchAllEntitiesOfType();
    // The first stored object matching the predicate (any, without one); null when none
    // matches, the attribute is not one of the entity's, or there is no store.
    template <class Entity>
    std::shared_ptr<Entity> fetchEntityOfType(const std::optional<VNTPredicate>& predicate);
    // Marks the object deleted (a scene's lights with it); the next save removes it.
    void removeEntity(const std::shared_ptr<VNTManagedObject>& entity);

    const std::string& groupIdentifier() const { return groupIdentifier_; }
    const std::shared_ptr<VNTManagedObjectContext>& objectContext() const { return context_; }
    // True when the store was added (the coordinator has a store).
    bool hasStore() const { return db_ != nullptr; }
    // The store file's path; none when the group has no container.
    std::optional<std::string> storePath() const;
    // Why the store could not be added; null when it was.
    const pf::ErrorPtr& storeError() const { return storeError_; }

private:
    struct Graph;

    pf::ErrorPtr openStore();
    std::optional<Graph> readGraph(std::string_view sceneWhere, std::string_view lightWhere,
                                   const std::optional<VNTPredicate>& predicate);
    std::shared_ptr<WidgetScene> makeScene(pf::sqlite::Statement& row);
    std::shared_ptr<WidgetLight> makeLight(pf::sqlite::Statement& row);
    pf::ErrorPtr writeChanges();

    std::string groupIdentifier_;
    StoreAccess access_;
    std::unique_ptr<pf::sqlite::Database> db_;
    pf::ErrorPtr storeError_;
    std::shared_ptr<VNTManagedObjectContext> context_;
};
