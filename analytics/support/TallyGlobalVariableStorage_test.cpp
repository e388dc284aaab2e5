/*
 * Exercises the analytics settings singleton and its file cache against real files in a temporary
 * container. Each test starts from a fresh singleton: SetUp and TearDown drop the shared settings
 * and cache instances and reset the utility state, and a log sink collects every line so logged()
 * can check messages. The tests cover declared defaults, how the API key names the three map
 * files, maps outliving a dropped singleton, saves that skip unchanged files, the origin limit,
 * the cache's file naming and name checks, and map files in the form version 148 wrote.
 */
#include "analytics/support/TallyGlobalVariableStorage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "analytics/support/TallyFileCache.h"
#include "analytics/support/TallyUtil.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "testing/TemporaryContainer.h"

namespace {

class TallySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(container_.create("tally-settings", "container"));
        TallyUtil::resetForTesting();
        // Releasing the singletons here keeps a value set by an earlier test from leaking in;
        // sharedInstance makes a new one on its next call.
        TallyGlobalVariableStorage::cleanup();
        TallyFileCache::cleanup();
        TallyUtil::setLogLevel(2);
        // The sink captures this and appends to lines_, so it is only valid while the fixture
        // lives.
        TallyUtil::setLogSinkForTesting(
            [this](const std::string& line) { lines_.push_back(line); });
    }
    void TearDown() override {
        TallyGlobalVariableStorage::cleanup();
        TallyFileCache::cleanup();
        TallyUtil::resetForTesting();
    }
    // Substring match over every captured line: true as soon as any line contains the text.
    bool logged(std::string_view text) const {
        for (const auto& line : lines_) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    kxtest::TemporaryContainer container_;
    std::vector<std::string> lines_;
};

TEST_F(TallySettingsTest, DefaultsAsDeclared) {
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    EXPECT_TRUE(settings->udidEnabled());
    EXPECT_TRUE(settings->sessionReportsOnCloseEnabled());
    EXPECT_TRUE(settings->sessionReportsOnPauseEnabled());
    EXPECT_FALSE(settings->crashReportingEnabled());
    EXPECT_TRUE(settings->eventLoggingEnabled());
    EXPECT_TRUE(settings->macAddressEnabled());
    EXPECT_FALSE(settings->backgroundSessionEnabled());
    EXPECT_EQ(10, settings->pauseSecondsBeforeStartingNewSession());
    EXPECT_EQ(-1, settings->age());
    EXPECT_FALSE(settings->persistentGlobalsMap());  // no key yet
    // No properties map exists before a key is set, so the getter falls back to 500.
    EXPECT_EQ(500, settings->maxBitRateKbps());
}

TEST_F(TallySettingsTest, ApiKeyLosesItsSpacesAndNamesTheMapFiles) {
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    settings->setApiKey(" AB CD ");
    EXPECT_EQ("ABCD", settings->apiKey());
    EXPECT_FALSE(logged("ABCD]"));  // the key is shown masked
    const std::string expected =
        pf::format("%@/.tallyPropertiesData%d_148.archive", TallyUtil::filePathDirectory(),
                   TallyUtil::stableHash("ABCD"));
    EXPECT_EQ(expected, settings->persistentGlobalsFilePath());
    // A fresh install finds a new file holding an empty dictionary.
    EXPECT_EQ(pf::Value(pf::Dictionary{}), TallyUtil::safeUnarchiveValueWithFile(expected));
    // 0600: only the owner may read and write the file.
    EXPECT_EQ(0600u, pf::FileManager::attributesOfItem(expected)->permissions);
    EXPECT_EQ(pf::Dictionary{}, settings->persistentCookiesMap());
}

TEST_F(TallySettingsTest, MapsSurviveARestart) {
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    settings->setApiKey("KEY");
    settings->setMaxBitRateKbps(64);
    // The lambdas dereference the optional map, relying on setApiKey above having loaded it;
    // before any key it is nothing.
    settings->updatePersistentCookiesMap([](auto& map) { (*map)["c"] = pf::Value(pf::Data{1}); });
    settings->updatePersistentUrlsMap([](auto& map) { (*map)["u"] = pf::Value("http://x"); });
    // The save writes all three maps; the restarted instance below can only see them through the
    // files.
    settings->savePersistentGlobalsToDisk();
    TallyGlobalVariableStorage::cleanup();

    auto restarted = TallyGlobalVariableStorage::sharedInstance();
    // settings still owns the old instance, so the new one is a distinct object that has read
    // nothing yet.
    EXPECT_NE(settings, restarted);
    restarted->setApiKey("KEY");
    EXPECT_EQ(64, restarted->maxBitRateKbps());
    EXPECT_EQ(pf::Value(pf::Data{1}), restarted->persistentCookiesMap()->at("c"));
    EXPECT_EQ(pf::Value("http://x"), restarted->persistentUrlsMap()->at("u"));

    restarted->setApiKey("OTHER");  // another key has maps of its own
    EXPECT_EQ(pf::Dictionary{}, restarted->persistentCookiesMap());
    // 0 is below 1, so the getter ignores the stored value and returns 500.
    restarted->setMaxBitRateKbps(0);
    EXPECT_EQ(500, restarted->maxBitRateKbps());
}

TEST_F(TallySettingsTest, SavingRewritesOnlyChangedOrMissingMapFiles) {
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    settings->setApiKey("KEY");
    const std::string path = *settings->persistentCookiesFilePath();
    // Each atomic write renames a new file into place: a new inode.
    auto inode = [&] {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
    };
    settings->updatePersistentCookiesMap([](auto& map) { (*map)["c"] = pf::Value(true); });
    settings->savePersistentGlobalsToDisk();
    const ino_t written = inode();
    // The content equals the archive last written for this path, so the file keeps its inode.
    settings->savePersistentGlobalsToDisk();
    EXPECT_EQ(written, inode()) << "unchanged, not written again";

    settings->updatePersistentCookiesMap([](auto& map) { (*map)["c"] = pf::Value(1); });
    settings->savePersistentGlobalsToDisk();  // equal as numbers go, but another kind
    EXPECT_NE(written, inode());
    // The rewritten file holds the integer, not the boolean.
    EXPECT_EQ(pf::Value(pf::Dictionary{{"c", 1}}), TallyUtil::safeUnarchiveValueWithFile(path));

    // With the file gone, the save writes it again even though the map has not changed since the
    // last write.
    ASSERT_TRUE(pf::FileManager::removeItem(path));
    settings->savePersistentGlobalsToDisk();
    auto stored = TallyUtil::safeUnarchiveValueWithFile(path);
    ASSERT_TRUE(stored);
    // Kind Integer shows the file was written from the current map, not from the earlier boolean.
    EXPECT_EQ(pf::Value::Kind::Integer, stored->find("c")->kind());
}

TEST_F(TallySettingsTest, OriginsAreLimitedAndReplacedByName) {
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    pf::Dictionary nine;
    for (int i = 0; i < 9; ++i) nine["k" + std::to_string(i)] = pf::Value("v");
    // Nine parameters plus the origin version make ten, the limit, so the set is kept with ten
    // entries.
    settings->recordOrigin("A", "1.0", nine);
    ASSERT_EQ(1u, settings->originSets().size());
    EXPECT_EQ(10u, settings->originSets()[0].find("parameters")->count());

    pf::Dictionary ten = nine;
    ten["k9"] = pf::Value("v");
    // Ten plus the version is eleven, so B is refused with a log line and the count stays one.
    settings->recordOrigin("B", "1.0", ten);
    EXPECT_EQ(1u, settings->originSets().size());
    EXPECT_TRUE(logged("Attempting to record more than 10 parameters for orgin set with name: B"));

    settings->recordOrigin("", "1.0", std::nullopt);
    // The given tallyOriginVersion value "host" stays in C's parameters instead of "1.0", as the
    // checks on sets[0] show.
    settings->recordOrigin("C", "1.0", pf::Dictionary{{"tallyOriginVersion", "host"}});
    // Recording A again replaces its entry and moves it after C; with no parameters its dictionary
    // holds only the version. B and the empty name added nothing, so two sets remain.
    settings->recordOrigin("A", "2.0", std::nullopt);
    const pf::Array sets = settings->originSets();
    ASSERT_EQ(2u, sets.size());
    EXPECT_EQ(pf::Value("C"), *sets[0].find("originName"));
    EXPECT_EQ(pf::Value("host"), *sets[0].find("parameters")->find("tallyOriginVersion"));
    EXPECT_EQ(pf::Value("A"), *sets[1].find("originName"));
    EXPECT_EQ(pf::Value::makeDictionary({{"tallyOriginVersion", "2.0"}}),
              *sets[1].find("parameters"));
}

TEST_F(TallySettingsTest, FileCacheStoresByNameKeyAndVersion) {
    auto cache = TallyFileCache::createInstanceWithApiKey("KEY", "148");
    // A second call with another key and version returns the first instance unchanged.
    EXPECT_EQ(cache, TallyFileCache::createInstanceWithApiKey("OTHER", "1"));  // first one stays
    EXPECT_EQ(TallyUtil::filePathDirectory() + "/tallyCache_n_KEY_148.archive",
              cache->createFilePath("n", true));
    // Without the version the name ends in an empty field before ".archive".
    EXPECT_EQ(TallyUtil::filePathDirectory() + "/tallyCache_n_KEY_.archive",
              cache->createFilePath("n", false));

    EXPECT_FALSE(cache->get("never"));
    const pf::Value object = pf::Value::makeDictionary({{"a", pf::Value::makeArray({1, "b"})}});
    ASSERT_TRUE(cache->save(object, "n"));
    EXPECT_EQ(object, cache->get("n"));
    // The object was saved under the versioned path, so a lookup without the version finds
    // nothing.
    EXPECT_FALSE(cache->get("n", false));
    EXPECT_TRUE(cache->remove("n"));
    EXPECT_FALSE(cache->get("n"));
    // A second remove has no file left to delete.
    EXPECT_FALSE(cache->remove("n"));

    // Names that could leave the cache directory: a parent reference or either kind of slash.
    for (const char* name : {"../x", "a/b", "a\\b", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(cache->createFilePath(name, true));
        EXPECT_FALSE(cache->save(object, name));
        EXPECT_FALSE(cache->get(name));
    }
    EXPECT_TRUE(logged("TallyFileCache: object["));
    TallyFileCache::cleanup();
    // After cleanup a new instance takes this key; because the key itself holds "../", even a
    // plain name yields no path.
    auto unsafe = TallyFileCache::createInstanceWithApiKey("../KEY", "148");
    EXPECT_FALSE(unsafe->createFilePath("n", true));
}

TEST_F(TallySettingsTest, MapsWrittenByEarlierVersionsStillRead) {
    // Map files as version 148 of this SDK wrote them (text keys, values of each kind).
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    settings->setApiKey("APIKEY");
    const std::string fixtures = std::string(KX_SOURCE_DIR) + "/analytics/fixtures/stored148/";
    const std::pair<const char*, std::optional<std::string>> files[] = {
        {"tallyPropertiesData.archive", settings->persistentGlobalsFilePath()},
        {"tallyCkData.archive", settings->persistentCookiesFilePath()},
        {"tallyPersistentUrlsData.archive", settings->persistentUrlsFilePath()}};
    for (const auto& [name, path] : files) {
        ASSERT_TRUE(path);
        // The fixtures overwrite the files setApiKey just created for APIKEY.
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(
            *path, *pf::FileManager::readFile(fixtures + name)));
    }
    // Dropping and recreating the singleton makes setApiKey read the copied files rather than maps
    // still held in memory.
    TallyGlobalVariableStorage::cleanup();
    settings = TallyGlobalVariableStorage::sharedInstance();
    settings->setApiKey("APIKEY");

    EXPECT_EQ(64, settings->maxBitRateKbps());
    ASSERT_TRUE(settings->persistentGlobalsMap());
    EXPECT_EQ(4u, settings->persistentGlobalsMap()->size());
    EXPECT_EQ(pf::Value("615bfa5f3222f00acaabf66ea97d32de"),
              settings->persistentGlobalsMap()->at("78f363fce85843730f108b511b01fdef"));
    // The cookie fixture has a key outside ASCII and byte strings including 0x00 and 0xFF, which
    // must come back byte for byte.
    EXPECT_EQ((pf::Dictionary{{"cl\xC3\xA9", pf::Value(pf::Data{0x00, 0xFF, 0x80})},
                              {"tk", pf::Value(pf::Data{'v', '1'})},
                              {"z", pf::Value(pf::Data{0x01})}}),
              settings->persistentCookiesMap());
    EXPECT_EQ((pf::Dictionary{{"u", pf::Value("https://example.com/a")}}),
              settings->persistentUrlsMap());
}

}  // namespace
