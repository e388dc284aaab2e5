/*
 * Tests the shared scene store end to end: a read-write manager writes scenes and lights and
 * saves, then a separate read-only manager on the same group reads them back from the file. SetUp
 * gives every fixture test a fresh temporary container and TearDown removes it, so no store file
 * carries over between tests. The fixture tests cover id ordering, predicates with bound values,
 * updates with cascading removal, rollback of a failed save, file modes, a read-only open that
 * leaves the file untouched, and stores refused at open. The last two tests use scene and light
 * objects alone, with no store.
 */
#include "widget/VNTCoreDataManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/FileManager.h"
#include "platform/SQLite.h"
#include "platform/UserDefaults.h"
#include "testing/TemporaryContainer.h"
#include "widget/WidgetLight.h"
#include "widget/WidgetScene.h"

namespace {

// Every test uses this one group, so the companion and widget managers in a test resolve to the
// same container and store file.
constexpr const char* kGroup = "group.test.widget";
using Access = VNTCoreDataManager::StoreAccess;

class VNTCoreDataManagerTest : public ::testing::Test {
protected:
    // ASSERT here stops the test when the temporary container cannot be made, so no test runs
    // against a real group container.
    void SetUp() override { ASSERT_TRUE(container_.create("kx-store", "container")); }
    void TearDown() override { container_.remove(); }

    // Builds the expected path by hand instead of asking a manager, so the tests check the file
    // under the fixed name; the optional is dereferenced because SetUp guarantees a container.
    std::string storePath() const {
        return *pf::FileManager::containerDirectoryForApplicationGroup(kGroup) +
               "/QoraWidget.sqlite";
    }

    // Copies the file's raw bytes into a string; a path that cannot be opened yields an empty
    // string.
    static std::string fileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Writes a scene with its lights through the companion's side of the store.
    static std::shared_ptr<WidgetScene> addScene(VNTCoreDataManager& store, std::string identifier,
                                                 std::string name, std::optional<std::int64_t> type,
                                                 int lights) {
        // New objects only join the companion's context; nothing reaches the file until save().
        auto scene = store.newEntityOfType<WidgetScene>();
        scene->setIdentifier(std::move(identifier));
        scene->setName(std::move(name));
        scene->setSceneType(type);
        // With lights = 3 the lights get identifiers "1", "2", "3", on true/false/true, brightness
        // 101/102/103, x 0.25/0.5/0.75, and only light "2" gets ct 366; the assertions below rely
        // on these values.
        for (int i = 1; i <= lights; ++i) {
            auto light = store.newEntityOfType<WidgetLight>();
            light->setIdentifier(std::to_string(i));
            light->setOn(i % 2 == 1);
            light->setBrightness(100 + i);
            light->setX(0.25 * i);
            light->setY(0.5);
            light->setCt(i == 2 ? std::optional<std::int64_t>(366) : std::nullopt);
            // Linking the light also adds it to the scene's lights(), so a save writes the pair
            // together.
            light->setScene(scene);
        }
        return scene;
    }

    kxtest::TemporaryContainer container_;
};

TEST_F(VNTCoreDataManagerTest, ScenesAndLightsReadBackAsWrittenInIdOrder) {
    {
        // The companion lives in its own block so it is destroyed before the widget opens, and the
        // widget reads only what save() wrote.
        VNTCoreDataManager companion(kGroup, Access::ReadWrite);
        ASSERT_TRUE(companion.hasStore());
        addScene(companion, "relax", "Relax", 0, 3);
        // Quotes and SQL text are data, never statement text.
        addScene(companion, "x'); DROP TABLE WidgetScene;--", "Robert \"Bobby\" O'Brien", 2, 1);
        // A scene with no identifier and no lights; type 1 is the all-off type in the table test
        // below.
        auto allOff = companion.newEntityOfType<WidgetScene>();
        allOff->setName("All off");
        allOff->setSceneType(1);
        EXPECT_TRUE(companion.objectContext()->hasChanges());
        ASSERT_EQ(companion.save(), nullptr);
        EXPECT_FALSE(companion.objectContext()->hasChanges());
        // The object gets its ID only when the save writes it.
        EXPECT_TRUE(allOff->objectID().has_value());
    }

    VNTCoreDataManager widget(kGroup);
    ASSERT_TRUE(widget.hasStore());
    auto scenes = widget.fetchAllEntitiesOfType<WidgetScene>();
    ASSERT_TRUE(scenes);
    ASSERT_EQ(scenes->size(), 3u);
    // Expected order is insertion order, which is id order: "relax", the quoted scene, then the
    // all-off scene.
    EXPECT_EQ((*scenes)[0]->identifier(), "relax");
    EXPECT_EQ((*scenes)[1]->identifier(), "x'); DROP TABLE WidgetScene;--");
    EXPECT_EQ((*scenes)[1]->name(), "Robert \"Bobby\" O'Brien");
    EXPECT_EQ((*scenes)[1]->sceneType(), 2);
    EXPECT_EQ((*scenes)[2]->identifier(), std::nullopt);  // absent stays absent
    EXPECT_EQ((*scenes)[2]->baseObjectId(), std::nullopt);
    EXPECT_TRUE((*scenes)[2]->isAllOffScene());
    EXPECT_TRUE((*scenes)[2]->lights().empty());

    const auto& lights = (*scenes)[0]->lights();
    ASSERT_EQ(lights.size(), 3u);
    EXPECT_EQ(lights[0]->identifier(), "1");
    EXPECT_EQ(lights[0]->on(), true);
    EXPECT_EQ(lights[1]->on(), false);
    EXPECT_EQ(lights[1]->brightness(), 102);
    EXPECT_EQ(lights[1]->ct(), 366);
    EXPECT_EQ(lights[0]->ct(), std::nullopt);
    EXPECT_DOUBLE_EQ(*lights[2]->x(), 0.75);
    EXPECT_EQ(lights[2]->mslGroupId(), std::nullopt);
    // The light's scene is the same object as the fetched scene, so one fetch returns a linked
    // graph.
    EXPECT_EQ(lights[2]->scene(), (*scenes)[0]);

    auto allLights = widget.fetchAllEntitiesOfType<WidgetLight>();
    ASSERT_TRUE(allLights);
    // Three lights from "relax" plus one from the quoted scene; the all-off scene adds none.
    EXPECT_EQ(allLights->size(), 4u);
}

TEST_F(VNTCoreDataManagerTest, PredicateMatchesOneAttributeByBoundValue) {
    {
        VNTCoreDataManager companion(kGroup, Access::ReadWrite);
        addScene(companion, "a", "A", 0, 1);
        addScene(companion, "b' OR '1'='1", "B", 2, 2);
        ASSERT_EQ(companion.save(), nullptr);
    }
    VNTCoreDataManager widget(kGroup);
    // The whole string is bound as one value, so it matches only the scene whose identifier is
    // exactly this text.
    auto b = widget.fetchEntityOfType<WidgetScene>(VNTPredicate{"identifier", "b' OR '1'='1"});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->name(), "B");
    EXPECT_EQ(b->lights().size(), 2u);
    EXPECT_FALSE(widget.fetchEntityOfType<WidgetScene>(VNTPredicate{"identifier", "' OR 1=1 --"}));
    // Only scene "b" has sceneType 2.
    EXPECT_EQ(widget.fetchEntityOfType<WidgetScene>(VNTPredicate{"sceneType", 2})->name(), "B");
    // With no predicate the first scene in id order comes back, here "A".
    EXPECT_EQ(widget.fetchEntityOfType<WidgetScene>(std::nullopt)->name(), "A");
    // Only the entity's own attributes may be named.
    EXPECT_FALSE(widget.fetchEntityOfType<WidgetScene>(VNTPredicate{"1=1 OR name", "x"}));
    // "id" is refused even though each row has one, because it is not one of the entity's
    // attributes.
    EXPECT_FALSE(widget.fetchEntityOfType<WidgetScene>(VNTPredicate{"id", 1}));

    // Brightness 102 belongs only to light "2", and only scene B has two lights; the null-value
    // check after this finds A's light "1" first because no light sets mslGroupId.
    auto light = widget.fetchEntityOfType<WidgetLight>(VNTPredicate{"brightness", 102});
    ASSERT_TRUE(light);
    EXPECT_EQ(light->identifier(), "2");
    ASSERT_TRUE(light->scene());
    EXPECT_EQ(light->scene()->name(), "B");
    // A null value matches an absent attribute.
    EXPECT_EQ(
        widget.fetchEntityOfType<WidgetLight>(VNTPredicate{"mslGroupId", nullptr})->identifier(),
        "1");
}

TEST_F(VNTCoreDataManagerTest, ChangesAndRemovalsAreSaved) {
    VNTCoreDataManager companion(kGroup, Access::ReadWrite);
    addScene(companion, "a", "A", 0, 2);
    addScene(companion, "b", "B", 0, 1);
    ASSERT_EQ(companion.save(), nullptr);

    // The fetch returns new objects held by the companion's context, so their setters become
    // changes for the next save.
    auto scenes = *companion.fetchAllEntitiesOfType<WidgetScene>();
    scenes[1]->setName("Renamed");
    // Clearing an attribute to nullopt stores it as absent, and it reads back as nullopt.
    scenes[1]->lights()[0]->setBrightness(std::nullopt);
    companion.removeEntity(scenes[0]);  // its lights go with it
    ASSERT_EQ(companion.save(), nullptr);

    VNTCoreDataManager widget(kGroup);
    auto after = *widget.fetchAllEntitiesOfType<WidgetScene>();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]->name(), "Renamed");
    EXPECT_EQ(after[0]->lights()[0]->brightness(), std::nullopt);
    EXPECT_EQ(widget.fetchAllEntitiesOfType<WidgetLight>()->size(), 1u);
}

TEST_F(VNTCoreDataManagerTest, LightWithoutSceneFailsTheWholeSave) {
    VNTCoreDataManager companion(kGroup, Access::ReadWrite);
    addScene(companion, "a", "A", 0, 1);
    // A light never linked to a scene makes the save fail.
    companion.newEntityOfType<WidgetLight>()->setIdentifier("orphan");
    auto error = companion.save();
    ASSERT_TRUE(error);
    // The save's error must carry exactly this code.
    EXPECT_EQ(error->code(), 1570);
    // The fetch reads the file, so an empty result shows the valid scene from the same save was
    // not written either.
    EXPECT_TRUE(companion.fetchAllEntitiesOfType<WidgetScene>()->empty());  // rolled back
}

TEST_F(VNTCoreDataManagerTest, StoreFileAndFolderAreOwnerOnly) {
    VNTCoreDataManager companion(kGroup, Access::ReadWrite);
    addScene(companion, "a", "A", 0, 1);
    ASSERT_EQ(companion.save(), nullptr);
    // Both stat structs are value-initialised before being filled.
    struct stat file {
    }, folder{};
    ASSERT_EQ(::stat(storePath().c_str(), &file), 0);
    ASSERT_EQ(
        ::stat(pf::FileManager::containerDirectoryForApplicationGroup(kGroup)->c_str(), &folder),
        0);
    // The mask keeps only the permission bits from st_mode.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(VNTCoreDataManagerTest, WidgetOpenLeavesTheFileUnchangedAndCannotSave) {
    {
        VNTCoreDataManager companion(kGroup, Access::ReadWrite);
        addScene(companion, "a", "A", 0, 2);
        ASSERT_EQ(companion.save(), nullptr);
    }
    // Bytes and modification time are recorded before the widget opens, to compare after its
    // failed save and reload.
    std::string before = fileBytes(storePath());
    struct stat statBefore {};
    ASSERT_EQ(::stat(storePath().c_str(), &statBefore), 0);

    VNTCoreDataManager widget(kGroup);
    ASSERT_EQ(widget.fetchAllEntitiesOfType<WidgetScene>()->size(), 1u);
    auto scene = widget.fetchEntityOfType<WidgetScene>(std::nullopt);
    scene->setName("changed");
    // save() returns a non-null error because the widget opened the store read-only.
    EXPECT_TRUE(widget.save());  // read-only: refused
    // Reloading reopens the store with an empty context, dropping the unsaved rename.
    widget.reloadCoreData();

    struct stat statAfter {};
    ASSERT_EQ(::stat(storePath().c_str(), &statAfter), 0);
    EXPECT_EQ(fileBytes(storePath()), before);
    // Comparing nanoseconds as well as seconds catches a write made within the same second.
    EXPECT_EQ(statAfter.st_mtim.tv_nsec, statBefore.st_mtim.tv_nsec);
    EXPECT_EQ(statAfter.st_mtim.tv_sec, statBefore.st_mtim.tv_sec);
    // No journal file may be left beside the store.
    EXPECT_FALSE(pf::FileManager::fileExists(storePath() + "-journal"));
}

TEST_F(VNTCoreDataManagerTest, MissingForeignAndOtherVersionStoresGiveNone) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::int64_t code;
    };
    // Each case prepares the store file, or leaves none, and names the error code storeError()
    // must report for that case.
    const Case cases[] = {
        {"missing", [](const std::string&) {}, 260},
        {"not SQLite",
         [](const std::string& path) {
             ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, std::string(4096, 'x')));
         },
         259},
        {"empty file",
         [](const std::string& path) {
             ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, std::string()));
         },
         134100},
        {"other version",
         [](const std::string& path) {
             auto db = pf::sqlite::Database::open(path, pf::sqlite::OpenMode::ReadWriteCreate);
             ASSERT_TRUE(db);
             ASSERT_TRUE(
                 db->execute("CREATE TABLE WidgetScene(id INTEGER PRIMARY KEY); "
                             "PRAGMA user_version = 2"));
         },
         134100},
        {"version 1 without the tables",
         [](const std::string& path) {
             auto db = pf::sqlite::Database::open(path, pf::sqlite::OpenMode::ReadWriteCreate);
             ASSERT_TRUE(db);
             ASSERT_TRUE(db->execute("CREATE TABLE other(a); PRAGMA user_version = 1"));
         },
         134100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deletes the previous case's file; a missing file only makes std::remove return an error,
        // which is ignored.
        std::remove(storePath().c_str());
        c.make(storePath());
        VNTCoreDataManager widget(kGroup);
        EXPECT_FALSE(widget.hasStore());
        ASSERT_TRUE(widget.storeError());
        EXPECT_EQ(widget.storeError()->code(), c.code);
        // Without a store the list fetch yields no optional and the single fetch yields null.
        EXPECT_FALSE(widget.fetchAllEntitiesOfType<WidgetScene>());
        EXPECT_FALSE(widget.fetchEntityOfType<WidgetScene>(std::nullopt));
    }
    // The companion does not take over a database of someone else's either.
    std::remove(storePath().c_str());
    {
        auto db = pf::sqlite::Database::open(storePath(), pf::sqlite::OpenMode::ReadWriteCreate);
        ASSERT_TRUE(db->execute("CREATE TABLE other(a)"));
    }
    VNTCoreDataManager companion(kGroup, Access::ReadWrite);
    EXPECT_FALSE(companion.hasStore());
}

TEST(WidgetSceneTest, AllOffAndLightRecipeByType) {
    struct Case {
        std::optional<std::int64_t> type;
        bool allOff;
        bool recipe;
    };
    // No type and type 0 are neither kind; 1 is all-off; every other value tried, including -1 and
    // 7, counts as a light recipe.
    const Case cases[] = {{std::nullopt, false, false},
                          {0, false, false},
                          {1, true, false},
                          {2, false, true},
                          {-1, false, true},
                          {7, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type ? std::to_string(*c.type) : "none");
        WidgetScene scene;
        scene.setSceneType(c.type);
        EXPECT_EQ(scene.isAllOffScene(), c.allOff);
        EXPECT_EQ(scene.isLightRecipe(), c.recipe);
    }
}

TEST(WidgetLightTest, SceneLinkMovesBetweenScenes) {
    auto a = std::make_shared<WidgetScene>();
    auto b = std::make_shared<WidgetScene>();
    auto light = std::make_shared<WidgetLight>();
    light->setScene(a);
    EXPECT_EQ(a->lights().size(), 1u);
    // Moving the light to b takes it out of a's lights, and setting null takes it out of b's, so a
    // light is in at most one scene's list.
    light->setScene(b);
    EXPECT_TRUE(a->lights().empty());
    ASSERT_EQ(b->lights().size(), 1u);
    EXPECT_EQ(light->scene(), b);
    light->setScene(nullptr);
    EXPECT_TRUE(b->lights().empty());
}

}  // namespace
