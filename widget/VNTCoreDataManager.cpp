/*
 * Keeps the widget's scenes and their lights in an SQLite file in the app group's shared
 * container, with objects and a managed object context shaped after a Core Data store. Opening
 * checks the file's user_version and tables and writes the schema only into a new, empty file
 * opened for writing. When opening fails, the error is kept and there is no database. Fetches read
 * scenes and lights in one read transaction and build a graph in which each scene owns its lights
 * and each light points weakly at its scene. New, changed and removed objects gather in the
 * context until save writes them all in one transaction, and only after the commit are row ids
 * assigned and the context cleared.
 */
#include "widget/VNTCoreDataManager.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"
#include "widget/WidgetLight.h"
#include "widget/WidgetScene.h"

namespace {

using pf::sqlite::Database;
using pf::sqlite::Statement;
using pf::sqlite::StepResult;

// Every error built here uses this domain with one of the codes below.
constexpr std::string_view kCocoaErrorDomain = "NSCocoaErrorDomain";
constexpr std::int64_t kFileNoSuchFile = 260;          // the store file is missing
constexpr std::int64_t kFileReadCorruptFile = 259;     // not an SQLite file
constexpr std::int64_t kIncompatibleVersion = 134100;  // another schema version
constexpr std::int64_t kMissingMandatoryProperty = 1570;

// The schema sets user_version to 1, which openStore compares with kSchemaVersion. Deleting a
// scene row removes its light rows through the cascade, but only while foreign_keys is on.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE WidgetScene(id INTEGER PRIMARY KEY, baseObjectId TEXT, identifier TEXT, name TEXT,
                         thumbnail TEXT, sceneType INTEGER);
CREATE TABLE WidgetLight(id INTEGER PRIMARY KEY,
                         scene INTEGER NOT NULL REFERENCES WidgetScene(id) ON DELETE CASCADE,
                         identifier TEXT, "on" INTEGER, brightness INTEGER, x REAL, y REAL,
                         ct INTEGER, mslGroupId INTEGER);
CREATE INDEX WidgetLightScene ON WidgetLight(scene);
PRAGMA user_version = 1;
)sql";

// The column order fixes the indexes that makeScene and makeLight read, so a change here must move
// those reads with it.
constexpr std::string_view kSceneColumns =
    "SELECT id, baseObjectId, identifier, name, thumbnail, sceneType FROM WidgetScene";
constexpr std::string_view kLightColumns =
    R"(SELECT id, scene, identifier, "on", brightness, x, y, ct, mslGroupId FROM WidgetLight)";

// The attributes a predicate may name, with the column each is stored in. Only these texts
// ever reach a statement; the value is bound.
constexpr std::array<std::string_view, 5> kSceneAttributes = {"baseObjectId", "identifier", "name",
                                                              "thumbnail", "sceneType"};
constexpr std::array<std::string_view, 7> kLightAttributes = {"identifier", "on", "brightness", "x",
                                                              "y",          "ct", "mslGroupId"};

// Serves as an allow-list: an attribute name is quoted into SQL text only after this finds it.
template <std::size_t N>
bool isAttribute(const std::array<std::string_view, N>& names, std::string_view attribute) {
    return std::find(names.begin(), names.end(), attribute) != names.end();
}

// Builds the error with a description and the file path. When there is an underlying error, its
// description goes under the underlying-error key as text.
pf::ErrorPtr cocoaError(std::int64_t code, std::string text, const std::string& path,
                        const pf::ErrorPtr& underlying = nullptr) {
    pf::Dictionary info{{std::string(pf::kLocalizedDescriptionKey), pf::Value(std::move(text))},
                        {"NSFilePath", pf::Value(path)}};
    if (underlying) info.emplace(std::string(pf::kUnderlyingErrorKey), underlying->description());
    return std::make_shared<pf::Error>(std::string(kCocoaErrorDomain), code, std::move(info));
}

// Binds a predicate value according to its kind, with booleans as 1 or 0 to match how lights store
// on. Any other kind returns false, and the callers then return no result.
bool bindValue(Statement& statement, int index, const pf::Value& value) {
    switch (value.kind()) {
        case pf::Value::Kind::Null:
            return statement.bindNull(index);
        case pf::Value::Kind::Boolean:
            return statement.bind(index, std::optional<std::int64_t>(*value.boolValue() ? 1 : 0));
        case pf::Value::Kind::Integer:
            return statement.bind(index, value.integerValue());
        case pf::Value::Kind::Real:
            return statement.bind(index, value.doubleValue());
        case pf::Value::Kind::String:
            return statement.bind(index, value.stringValue());
        default:
            return false;  // data, dates and collections are no attribute's kind
    }
}

// Reads the column as a real, so 0 maps to false and any other number to true; a NULL column gives
// no value.
std::optional<bool> boolColumn(const Statement& row, int column) {
    auto number = row.columnReal(column);
    if (!number) return std::nullopt;
    return *number != 0;
}

// Runs a statement that returns no rows.
bool run(Statement& statement, pf::ErrorPtr* error) {
    // A statement that yields a row counts as a failure here, just as an error does.
    return statement.step(error) == StepResult::Done;
}

// A fetched light handed out alone keeps its scene (which owns it) alive, so light->scene()
// answers for as long as the caller holds the light.
std::shared_ptr<WidgetLight> holdingScene(const std::shared_ptr<WidgetLight>& light) {
    auto scene = light->scene();
    if (!scene) return light;
    return std::shared_ptr<WidgetLight>(scene, light.get());
}

}  // namespace

// The vectors own every scene and light of one read. Scenes hold their lights strongly, and lights
// reach their scene only weakly.
struct VNTCoreDataManager::Graph {
    std::vector<std::shared_ptr<WidgetScene>> scenes;
    std::vector<std::shared_ptr<WidgetLight>> lights;
};

VNTCoreDataManager::VNTCoreDataManager(std::string groupIdentifier, StoreAccess access)
    : access_(access), context_(std::make_shared<VNTManagedObjectContext>()) {
    // Opens the store at once. A failure is not thrown; it is kept in storeError_ and db_ is left
    // null.
    initializeCoreData(groupIdentifier);
}

VNTCoreDataManager::~VNTCoreDataManager() = default;

void VNTCoreDataManager::initializeCoreData(const std::string& groupIdentifier) {
    groupIdentifier_ = groupIdentifier;
    // The model is compiled in, so there is no model file to find or load.
    loadCoreData();
}

std::optional<std::string> VNTCoreDataManager::storePath() const {
    // A group without a container yields no path, which openStore reports as a missing file.
    auto container = pf::FileManager::containerDirectoryForApplicationGroup(groupIdentifier_);
    if (!container) return std::nullopt;
    return *container + "/" + std::string(kStoreFileName);
}

void VNTCoreDataManager::loadCoreData() {
    // Objects fetched before this call keep the old context, so removeEntity no longer queues them
    // for deletion.
    db_.reset();
    context_ = std::make_shared<VNTManagedObjectContext>();
    storeError_ = openStore();
    // On failure db_ is cleared even if the file had opened, so later fetches return nothing and
    // save returns storeError_.
    if (storeError_) {
        db_.reset();
        pf::SystemLog::log(pf::format("Error adding persistent store to coordinator %@\n%@",
                                      storeError_->localizedDescription(),
                                      pf::Value(storeError_->userInfo())));
    }
}

pf::ErrorPtr VNTCoreDataManager::openStore() {
    auto path = storePath();
    if (!path) {
        return cocoaError(kFileNoSuchFile, "The app group has no shared container.",
                          groupIdentifier_);
    }
    // A read-only open cannot create the file, so a missing file is reported as missing here
    // rather than as a failed open.
    bool readOnly = access_ == StoreAccess::ReadOnly;
    if (readOnly && !pf::FileManager::fileExists(*path)) {
        return cocoaError(kFileNoSuchFile, "The store file does not exist.", *path);
    }
    pf::ErrorPtr error;
    db_ = Database::open(
        *path, readOnly ? pf::sqlite::OpenMode::ReadOnly : pf::sqlite::OpenMode::ReadWriteCreate,
        &error);
    if (!db_)
        return cocoaError(kFileReadCorruptFile, "The store could not be opened.", *path, error);

    // If user_version cannot be read, the file is not a usable SQLite database.
    auto version = db_->prepare("PRAGMA user_version", &error);
    if (!version || version->step(&error) != StepResult::Row) {
        return cocoaError(kFileReadCorruptFile, "The store is not an SQLite database.", *path,
                          error);
    }
    auto schemaVersion = version->columnInteger(0).value_or(0);
    // The statement is finished before the transaction below begins on the same connection.
    version.reset();
    // Version 0 with write access means either a fresh file or an unrelated database, and counting
    // the schema objects tells the two apart. Read-only opens at version 0 go on to the version
    // check and fail there.
    if (schemaVersion == 0 && !readOnly) {
        auto objects = db_->prepare("SELECT count(*) FROM sqlite_master", &error);
        if (!objects || objects->step(&error) != StepResult::Row) {
            return cocoaError(kFileReadCorruptFile, "The store could not be read.", *path, error);
        }
        // If the count cannot be read, the file counts as not empty and no schema is written.
        bool empty = objects->columnInteger(0).value_or(1) == 0;
        objects.reset();
        // Only a new, empty file gets the tables; anything else is someone else's database.
        if (empty) {
            // BEGIN IMMEDIATE takes the write lock at once, so another process cannot create
            // tables at the same moment. Each failed step rolls back and leaves the file empty.
            if (!db_->execute("BEGIN IMMEDIATE", &error)) {
                return cocoaError(kFileReadCorruptFile, "The store could not be created.", *path,
                                  error);
            }
            if (!db_->execute(kSchema, &error)) {
                db_->execute("ROLLBACK");
                return cocoaError(kFileReadCorruptFile, "The store could not be created.", *path,
                                  error);
            }
            if (!db_->execute("COMMIT", &error)) {
                db_->execute("ROLLBACK");
                return cocoaError(kFileReadCorruptFile, "The store could not be created.", *path,
                                  error);
            }
            // After the commit the version is taken as current without being read back.
            schemaVersion = kSchemaVersion;
        }
    }
    // For example, a read-only open of a brand-new file at version 0, or a file at version 2, ends
    // here with the incompatible-version error.
    if (schemaVersion != kSchemaVersion) {
        return cocoaError(kIncompatibleVersion,
                          pf::format("The store has schema version %lld, not %d.",
                                     static_cast<long long>(schemaVersion), kSchemaVersion),
                          *path);
    }
    // A file that claims the version but lacks the tables or columns is not ours either.
    if (!db_->prepare(kSceneColumns, &error) || !db_->prepare(kLightColumns, &error)) {
        // Reached when either full column list fails to prepare, which happens when a table or
        // column is missing. Successfully prepared statements are simply dropped.
        return cocoaError(kIncompatibleVersion, "The store's tables do not match the model.", *path,
                          error);
    }
    // Foreign keys are set per connection and only for writers, and the delete cascade depends on
    // them.
    if (!readOnly && !db_->execute("PRAGMA foreign_keys = ON", &error)) {
        return cocoaError(kFileReadCorruptFile, "The store could not be set up.", *path, error);
    }
    return nullptr;
}

// Reads in kSceneColumns order and attaches the current context, which removeEntity later compares
// against.
std::shared_ptr<WidgetScene> VNTCoreDataManager::makeScene(Statement& row) {
    auto scene = std::make_shared<WidgetScene>();
    scene->objectID_ = row.columnInteger(0);
    scene->context_ = context_;
    scene->baseObjectId_ = row.columnText(1);
    scene->identifier_ = row.columnText(2);
    scene->name_ = row.columnText(3);
    scene->thumbnail_ = row.columnText(4);
    scene->sceneType_ = row.columnInteger(5);
    return scene;
}

// Column 1, the owning scene id, is not read here; readGraph uses it to attach the light.
std::shared_ptr<WidgetLight> VNTCoreDataManager::makeLight(Statement& row) {
    auto light = std::make_shared<WidgetLight>();
    light->objectID_ = row.columnInteger(0);
    light->context_ = context_;
    light->identifier_ = row.columnText(2);
    light->on_ = boolColumn(row, 3);
    light->brightness_ = row.columnInteger(4);
    light->x_ = row.columnReal(5);
    light->y_ = row.columnReal(6);
    light->ct_ = row.columnInteger(7);
    light->mslGroupId_ = row.columnInteger(8);
    return light;
}

// Reads the scenes that sceneWhere selects (with ?1 bound to the predicate's value, when one
// is given) and their lights, in one read transaction, so a companion writing meanwhile is
// seen whole or not at all.
std::optional<VNTCoreDataManager::Graph> VNTCoreDataManager::readGraph(
    std::string_view sceneWhere, std::string_view lightWhere,
    const std::optional<VNTPredicate>& predicate) {
    // Without an open store every fetch yields no value.
    if (!db_) return std::nullopt;
    // The EndRead destructor ends the transaction on every return path, including the early
    // failures below.
    if (!db_->execute("BEGIN")) return std::nullopt;
    struct EndRead {
        Database& db;
        ~EndRead() { db.execute("COMMIT"); }
    } endRead{*db_};

    Graph graph;
    // Maps row ids to scenes so each light can be attached to its owner as it is read.
    std::map<std::int64_t, std::shared_ptr<WidgetScene>> byId;
    auto scenes =
        db_->prepare(std::string(kSceneColumns) + " " + std::string(sceneWhere) + " ORDER BY id");
    if (!scenes) return std::nullopt;
    // The same value is bound as ?1 in both statements, so both WHERE clauses must refer to the
    // value as ?1.
    if (predicate && !bindValue(*scenes, 1, predicate->value)) return std::nullopt;
    StepResult step;
    while ((step = scenes->step()) == StepResult::Row) {
        auto scene = makeScene(*scenes);
        byId[*scene->objectID_] = scene;
        graph.scenes.push_back(std::move(scene));
    }
    // The loop stops on either Done or Error, and only Error discards the read.
    if (step == StepResult::Error) return std::nullopt;

    auto lights =
        db_->prepare(std::string(kLightColumns) + " " + std::string(lightWhere) + " ORDER BY id");
    if (!lights) return std::nullopt;
    if (predicate && !bindValue(*lights, 1, predicate->value)) return std::nullopt;
    while ((step = lights->step()) == StepResult::Row) {
        // A light whose scene was not selected, or whose scene column is NULL, is skipped, so the
        // graph never holds an orphan light.
        auto owner = byId.find(lights->columnInteger(1).value_or(-1));
        if (owner == byId.end()) continue;
        auto light = makeLight(*lights);
        light->scene_ = owner->second;
        owner->second->lights_.push_back(light);
        graph.lights.push_back(std::move(light));
    }
    if (step == StepResult::Error) return std::nullopt;
    return graph;
}

template <>
std::optional<std::vector<std::shared_ptr<WidgetScene>>>
VNTCoreDataManager::fetchAllEntitiesOfType<WidgetScene>() {
    // Empty clauses select every scene and every light.
    auto graph = readGraph("", "", std::nullopt);
    if (!graph) return std::nullopt;
    return std::move(graph->scenes);
}

template <>
std::optional<std::vector<std::shared_ptr<WidgetLight>>>
VNTCoreDataManager::fetchAllEntitiesOfType<WidgetLight>() {
    auto graph = readGraph("", "", std::nullopt);
    if (!graph) return std::nullopt;
    std::vector<std::shared_ptr<WidgetLight>> lights;
    // Each light is wrapped so that the caller, holding only the light, keeps its scene alive.
    for (auto& light : graph->lights) lights.push_back(holdingScene(light));
    return lights;
}

template <>
std::shared_ptr<WidgetScene> VNTCoreDataManager::fetchEntityOfType<WidgetScene>(
    const std::optional<VNTPredicate>& predicate) {
    std::string where;
    if (predicate) {
        // An unknown attribute returns null before any SQL is built. Using IS instead of = also
        // matches a NULL value to a NULL column. For example, {name, Scene 1} selects the
        // lowest-id scene with that name.
        if (!isAttribute(kSceneAttributes, predicate->attribute)) return nullptr;
        where = "WHERE id = (SELECT id FROM WidgetScene WHERE \"" + predicate->attribute +
                "\" IS ?1 ORDER BY id LIMIT 1)";
    } else {
        where = "WHERE id = (SELECT min(id) FROM WidgetScene)";
    }
    // The light clause embeds the scene clause, so ?1 appears in both statements and readGraph
    // binds it to each.
    std::string lightWhere = "WHERE scene IN (SELECT id FROM WidgetScene " + where + ")";
    auto graph = readGraph(where, lightWhere, predicate);
    if (!graph || graph->scenes.empty()) return nullptr;
    return graph->scenes.front();
}

template <>
std::shared_ptr<WidgetLight> VNTCoreDataManager::fetchEntityOfType<WidgetLight>(
    const std::optional<VNTPredicate>& predicate) {
    if (!db_) return nullptr;
    std::string match = "SELECT min(id) FROM WidgetLight";
    if (predicate) {
        if (!isAttribute(kLightAttributes, predicate->attribute)) return nullptr;
        match = "SELECT id FROM WidgetLight WHERE \"" + predicate->attribute +
                "\" IS ?1 ORDER BY id LIMIT 1";
    }
    // First finds only the matching light's id, then reads that light's whole scene in a second
    // step.
    auto first = db_->prepare(match);
    if (!first || (predicate && !bindValue(*first, 1, predicate->value)) ||
        first->step() != StepResult::Row) {
        return nullptr;
    }
    auto wanted = first->columnInteger(0);
    first.reset();
    // On an empty table min(id) is NULL, which yields null here.
    if (!wanted) return nullptr;
    // The light comes with its scene and the scene's other lights, so its relations hold.
    VNTPredicate byId{"id", pf::Value(*wanted)};
    // Both clauses use ?1, and readGraph binds only the predicate's value, so the id attribute is
    // never checked against the allow-list.
    auto graph = readGraph("WHERE id = (SELECT scene FROM WidgetLight WHERE id = ?1)",
                           "WHERE scene = (SELECT scene FROM WidgetLight WHERE id = ?1)", byId);
    if (!graph) return nullptr;
    for (auto& light : graph->lights) {
        // If the light was removed between the two reads, no id matches and the loop falls
        // through.
        if (light->objectID_ == wanted) return holdingScene(light);
    }
    return nullptr;  // removed since the first look
}

template <>
std::shared_ptr<WidgetScene> VNTCoreDataManager::newEntityOfType<WidgetScene>() {
    // The object has no row id until a save commits. Until then it sits in the context's inserted
    // list.
    auto scene = std::make_shared<WidgetScene>();
    scene->context_ = context_;
    scene->inserted_ = true;
    context_->inserted_.push_back(scene);
    return scene;
}

template <>
std::shared_ptr<WidgetLight> VNTCoreDataManager::newEntityOfType<WidgetLight>() {
    auto light = std::make_shared<WidgetLight>();
    light->context_ = context_;
    light->inserted_ = true;
    context_->inserted_.push_back(light);
    return light;
}

void VNTCoreDataManager::removeEntity(const std::shared_ptr<VNTManagedObject>& entity) {
    // A null object, or an object already removed, is ignored.
    if (!entity || entity->deleted_) return;
    auto markDeleted = [this](const std::shared_ptr<VNTManagedObject>& object) {
        object->deleted_ = true;
        if (object->inserted_) {
            // Never stored: it simply is not written.
            std::erase(context_->inserted_, object);
            return;
        }
        // An object from another or an earlier context is flagged as deleted but not queued, so
        // save leaves its row in place.
        if (object->context_.lock() == context_) context_->deleted_.push_back(object);
    };
    if (auto scene = std::dynamic_pointer_cast<WidgetScene>(entity)) {
        // Removing a scene also removes its lights, whether or not they are stored.
        for (auto& light : scene->lights_) markDeleted(light);
    } else if (auto light = std::dynamic_pointer_cast<WidgetLight>(entity)) {
        // The light is unlinked from its scene's list, so the in-memory scene no longer lists it.
        if (auto owner = light->scene_.lock()) std::erase(owner->lights_, light);
    }
    markDeleted(entity);
}

pf::ErrorPtr VNTCoreDataManager::save() {
    // With no changes there is nothing to write and no error.
    if (!context_->hasChanges()) return nullptr;
    pf::ErrorPtr error = writeChanges();
    if (error) {
        pf::SystemLog::log(pf::format("Unresolved error %@, %@", error->description(),
                                      pf::Value(error->userInfo())));
    }
    return error;
}

pf::ErrorPtr VNTCoreDataManager::writeChanges() {
    if (!db_) {
        // With no database, the error from opening is returned again, or a new missing-file error
        // if there was none.
        return storeError_ ? storeError_
                           : cocoaError(kFileNoSuchFile, "There is no store to save to.", "");
    }
    auto path = db_->path();
    if (db_->isReadOnly()) {
        return cocoaError(kFileReadCorruptFile, "The store is open read-only.", path);
    }
    pf::ErrorPtr error;
    // Every failure after this point rolls back through fail, so no partial change is ever
    // committed.
    if (!db_->execute("BEGIN IMMEDIATE", &error)) return error;
    auto fail = [&](pf::ErrorPtr e) {
        db_->execute("ROLLBACK");
        return e;
    };

    // Row ids given in this transaction; applied to the objects once it commits.
    std::map<const VNTManagedObject*, std::int64_t> newIds;  // applied after the commit
    // A scene inserted earlier in this same transaction has no objectID_ yet, so its id comes from
    // newIds.
    auto idOf = [&](const VNTManagedObject& object) -> std::optional<std::int64_t> {
        if (auto it = newIds.find(&object); it != newIds.end()) return it->second;
        return object.objectID_;
    };

    // Deletions run first, and objects without a row id are skipped.
    for (auto& object : context_->deleted_) {
        if (!object->objectID_) continue;
        std::string sql = "DELETE FROM " + std::string(object->entityName()) + " WHERE id = ?1";
        auto statement = db_->prepare(sql, &error);
        if (!statement || !statement->bind(1, object->objectID_) || !run(*statement, &error)) {
            return fail(error);
        }
    }

    auto writeScene = [&](const WidgetScene& scene, Statement& statement) {
        return statement.bind(1, scene.baseObjectId_) && statement.bind(2, scene.identifier_) &&
               statement.bind(3, scene.name_) && statement.bind(4, scene.thumbnail_) &&
               statement.bind(5, scene.sceneType_) && run(statement, &error);
    };
    auto writeLight = [&](const WidgetLight& light, Statement& statement) -> bool {
        // A light whose scene is gone, deleted or without a row id fails the whole save with the
        // missing-mandatory-property error.
        auto owner = light.scene_.lock();
        std::optional<std::int64_t> sceneId =
            owner && !owner->deleted_ ? idOf(*owner) : std::nullopt;
        if (!sceneId) {
            error = cocoaError(kMissingMandatoryProperty, "A WidgetLight needs a scene.", path);
            return false;
        }
        std::optional<std::int64_t> on;
        // An unset on stays NULL in the row rather than becoming 0.
        if (light.on_) on = *light.on_ ? 1 : 0;
        return statement.bind(1, sceneId) && statement.bind(2, light.identifier_) &&
               statement.bind(3, on) && statement.bind(4, light.brightness_) &&
               statement.bind(5, light.x_) && statement.bind(6, light.y_) &&
               statement.bind(7, light.ct_) && statement.bind(8, light.mslGroupId_) &&
               run(statement, &error);
    };

    // Scenes first, so that new lights find their new scene's row id.
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 inserts scenes and pass 1 inserts lights. For example, a new scene given row 7 in
        // pass 0 lets its new light bind 7 as ?1 in pass 1.
        for (auto& object : context_->inserted_) {
            if (object->deleted_) continue;
            if (auto* scene = dynamic_cast<WidgetScene*>(object.get()); scene && pass == 0) {
                auto statement = db_->prepare(
                    "INSERT INTO WidgetScene(baseObjectId, identifier, name, thumbnail, sceneType) "
                    "VALUES (?1, ?2, ?3, ?4, ?5)",
                    &error);
                if (!statement || !writeScene(*scene, *statement)) return fail(error);
                // The new id is kept in newIds rather than on the object until COMMIT succeeds, so
                // a rollback leaves the objects unchanged.
                newIds[scene] = db_->lastInsertRowId();
            } else if (auto* light = dynamic_cast<WidgetLight*>(object.get()); light && pass == 1) {
                auto statement = db_->prepare(
                    R"(INSERT INTO WidgetLight(scene, identifier, "on", brightness, x, y, ct, )"
                    "mslGroupId) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                    &error);
                if (!statement || !writeLight(*light, *statement)) return fail(error);
                newIds[light] = db_->lastInsertRowId();
            }
        }
    }

    // Updates skip objects that are deleted or were never stored.
    for (auto& object : context_->updated_) {
        if (object->deleted_ || !object->objectID_) continue;
        if (auto* scene = dynamic_cast<WidgetScene*>(object.get())) {
            auto statement = db_->prepare(
                "UPDATE WidgetScene SET baseObjectId = ?1, identifier = ?2, name = ?3, "
                "thumbnail = ?4, sceneType = ?5 WHERE id = ?6",
                &error);
            // The row id is bound as ?6 first; writeScene then binds ?1 to ?5 and runs the
            // statement.
            if (!statement || !statement->bind(6, scene->objectID_) ||
                !writeScene(*scene, *statement)) {
                return fail(error);
            }
        } else if (auto* light = dynamic_cast<WidgetLight*>(object.get())) {
            auto statement = db_->prepare(
                R"(UPDATE WidgetLight SET scene = ?1, identifier = ?2, "on" = ?3, )"
                "brightness = ?4, x = ?5, y = ?6, ct = ?7, mslGroupId = ?8 WHERE id = ?9",
                &error);
            if (!statement || !statement->bind(9, light->objectID_) ||
                !writeLight(*light, *statement)) {
                return fail(error);
            }
        }
    }

    if (!db_->execute("COMMIT", &error)) return fail(error);

    // Only after a successful commit do inserted objects receive their row ids.
    for (auto& object : context_->inserted_) {
        if (auto it = newIds.find(object.get()); it != newIds.end()) object->objectID_ = it->second;
    }
    // Resets the flags on every object the save touched, and deleted objects also lose their row
    // id.
    for (auto* list : {&context_->inserted_, &context_->updated_, &context_->deleted_}) {
        for (auto& object : *list) {
            object->inserted_ = false;
            object->changed_ = false;
            if (object->deleted_) object->objectID_.reset();
        }
    }
    // Empties the context's lists, so the next save starts from no changes.
    context_->clear();
    return nullptr;
}
