#pragma once

// Base of the objects kept in the shared scene store (WidgetScene, WidgetLight): the row id
// once stored, and the inserted/changed/deleted marks a VNTCoreDataManager's context reads
// at save. Objects made on their own (tests, callers that build scenes in memory) belong to
// no context and are never stored. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class VNTManagedObject;

// The objects one VNTCoreDataManager will write at its next save. Owned by the manager;
// stored objects refer to it weakly.
class VNTManagedObjectContext {
public:
    // True when a save would write something.
    bool hasChanges() const { return !inserted_.empty() || !updated_.empty() || !deleted_.empty(); }

private:
    friend class VNTManagedObject;
    friend class VNTCoreDataManager;
    void clear();

    // Kept strongly until saved, as the platform's context keeps changed objects.
    std::vector<std::shared_ptr<VNTManagedObject>> inserted_;
    std::vector<std::shared_ptr<VNTManagedObject>> updated_;
    std::vector<std::shared_ptr<VNTManagedObject>> deleted_;
};

class VNTManagedObject : public std::enable_shared_from_this<VNTManagedObject> {
public:
    VNTManagedObject() = default;
    VNTManagedObject(const VNTManagedObject&) = delete;
    VNTManagedObject& operator=(const VNTManagedObject&) = delete;
    virtual ~VNTManagedObject() = default;

    // The entity's name, which is the class's name.
    virtual std::string_view entityName() const = 0;

    // The store's row id; none until the object has been saved.
    std::optional<std::int64_t> objectID() const { return objectID_; }
    bool isInserted() const { return inserted_; }
    bool isDeleted() const { return deleted_; }
    bool hasChanges() const { return inserted_ || changed_ || deleted_; }

protected:
    // Called by every setter before it changes a stored attribute: the owning context
    // keeps the object until its next save.
    void willChangeValue();

private:
    friend class VNTCoreDataManager;

    std::weak_ptr<VNTManagedObjectContext> context_;
    std::optional<std::int64_t> objectID_;
    bool inserted_ = false;
    bool changed_ = false;
    bool deleted_ = false;
};
