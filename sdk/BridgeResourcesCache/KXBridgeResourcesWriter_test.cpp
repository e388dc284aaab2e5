/*
 * Exercises KXBridgeResourcesWriter, KXBridgeResourcesReader and the in-memory holder together,
 * against real user defaults in a temporary container. Each test starts as a fresh process would:
 * no snapshot is held and nothing is stored. Writes are checked both in memory, through the
 * reader, and on disk, through the raw defaults value or its decoding. Because stores happen on a
 * background queue, every disk check first waits for the queue. One test reruns this binary as a
 * child process that must read what the parent stored.
 */
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "logging/KXLogging.h"
#include "logging/LGLog.h"
#include "platform/FileManager.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/CacheFixtures.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesPerformanceOptimizer.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/model/KXDaylightSensor.h"
#include "sdk/model/KXSwitch.h"
#include "testing/RerunTest.h"
#include "testing/TemporaryContainer.h"
#include "testing/logging/RecordingLogger.h"

namespace {

using cachefixtures::changeConfiguration;
using cachefixtures::changing;
using cachefixtures::makeCache;

// What the cache of the restart test holds; both processes build it.
// A cache with resources of every kind: sensors of two kinds with state and config, a rule
// with a simple and a plain condition and a scene action, and two luminaires that share an
// identifier.
std::shared_ptr<KXBridgeResourcesCache> makeRestartCache() {
    // The counts given to makeCache here are the ones the child test checks: 12 lights and 20
    // scenes.
    auto cache = makeCache(12, 5, 20, 6);
    auto daylight = std::make_shared<KXDaylightSensor>();
    daylight->setIdentifier("1");
    daylight->setName("Daylight");
    auto daylightState = std::make_shared<KXDaylightSensorState>();
    daylightState->setDaylight(KXNumber(true));
    daylightState->setLastUpdated(pf::Date::fromUnixTime(1420167845));
    daylight->setState(daylightState);
    auto daylightConfig = std::make_shared<KXDaylightSensorConfig>();
    daylightConfig->setLongitude(std::string("004.9000E"));
    daylightConfig->setSunriseOffset(KXNumber(30));
    daylight->setConfig(daylightConfig);
    auto tap = std::make_shared<KXSwitch>();
    tap->setIdentifier("2");
    tap->setName("Tap");
    tap->setType(std::string("ZGPSwitch"));
    auto tapState = std::make_shared<KXSwitchState>();
    tapState->setButtonEvent(KXNumber(34));
    tap->setState(tapState);
    tap->setConfig(std::make_shared<KXSwitchConfig>());
    cache->setSensors(
        std::make_shared<KXSensorDictionary>(KXSensorDictionary{{"1", daylight}, {"2", tap}}));

    auto rule = std::make_shared<KXRule>();
    rule->setIdentifier("1");
    rule->setName("Tap on");
    rule->setTimesTriggered(KXNumber(3));
    auto condition = std::make_shared<KXSimpleRuleCondition>(
        "2", KXRuleConditionAttribute::ButtonEvent, pf::Value(34), KXRuleConditionOperator::Eq);
    condition->setAddress("/sensors/2/state/buttonevent");
    condition->setValueString("34");
    rule->setConditions(KXRule::Conditions{
        condition, std::make_shared<KXRuleCondition>("/groups/1/state/any_on", "true",
                                                     KXRuleConditionOperator::Eq)});
    rule->setActions(KXRule::Actions{KXSimpleRuleAction::forActivatingScene("s1", "0")});
    cache->setRules(std::make_shared<KXRuleDictionary>(KXRuleDictionary{{"1", rule}}));

    // Both luminaires get the identifier "N/A", so luminairesByIdentifier must derive distinct
    // keys. The child expects the one with group "41" under "N/A@41".
    std::vector<std::shared_ptr<KXFactoryLuminaire>> luminaires;
    for (const char* groupID : {"40", "41"}) {
        auto source = std::make_shared<KXLightSource>();
        source->setIdentifier("N/A.1");
        source->setGroupID(std::string(groupID) + "1");
        // Each light source points at the cache's first light, so that light object is reachable
        // both from the lights dictionary and from the luminaires.
        source->setLightPoints(KXMultiLight::LightPoints{cache->lights()->begin()->second});
        auto luminaire = std::make_shared<KXFactoryLuminaire>();
        luminaire->setIdentifier("N/A");
        luminaire->setName(std::string("Fixture ") + groupID);
        luminaire->setGroupID(std::string(groupID));
        luminaire->setModelID(std::string("CVL1001"));
        luminaire->setLightSources(KXFactoryLuminaire::LightSources{source});
        luminaires.push_back(luminaire);
    }
    auto keyed = luminairesByIdentifier(luminaires);
    cache->setLuminaires(std::make_shared<KXLuminaireDictionary>(keyed.begin(), keyed.end()));
    return cache;
}

// Records the SDK's log lines while it lives.
class LogCapture {
public:
    // Adds the recorder to LGLog and raises the SDK's log level so that error lines reach it.
    LogCapture() : logger_(std::make_shared<kxtest::RecordingLogger>()) {
        LGLog::addLogger(logger_);
        KXLogging::setLogLevel(7);
    }
    // Sets the level back to 0 and removes the recorder, so later tests record nothing here.
    ~LogCapture() {
        KXLogging::setLogLevel(0);
        LGLog::removeLogger(logger_);
    }
    std::vector<std::string> lines() {
        // Flushed first, so that lines still buffered in LGLog are recorded before they are read.
        LGLog::flushLog();
        return logger_->lines();
    }

private:
    std::shared_ptr<kxtest::RecordingLogger> logger_;
};

// A resource that validates but refuses to be archived.
class UnarchivableResource : public KXSensor {
public:
    // Encoding fails from inside the archiver while validation still passes. A cache holding this
    // resource therefore gets past the validity check and fails at the writer's archiving step.
    void encodeWithCoder(pf::KeyedArchiver& coder) const override {
        coder.failWithError(std::make_shared<pf::Error>("KXTestDomain", 7));
    }
};

class KXBridgeResourcesWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own container, so stored values never carry over between tests.
        ASSERT_TRUE(container_.create("kx-cache"));
        useContainer(container_.path() + "/container");
    }
    void TearDown() override {
        // Waits for the store queue before anything is reset. Otherwise a store still pending from
        // this test could write into the next test's defaults or into a removed container.
        KXBridgeResourcesWriter::waitUntilStored();
        KXBridgeResourcesPerformanceOptimizer::sharedInstance()->setBridgeResourcesCache(nullptr);
        pf::UserDefaults::resetForTesting();
        container_.remove();
    }

    // Used by SetUp, and again by the failed-store test to switch to an unwritable path. After
    // changing the directory, it resets the defaults and clears the held snapshot, as for a new
    // process.
    void useContainer(const std::string& path) {
        pf::FileManager::setContainerDirectory(path);
        pf::UserDefaults::resetForTesting();
        // A fresh process: nothing written yet.
        KXBridgeResourcesPerformanceOptimizer::sharedInstance()->setBridgeResourcesCache(nullptr);
    }

    // Returns the raw stored value without waiting, so callers that need the last write stored
    // call waitUntilStored first.
    static std::optional<pf::Value> storedValue() {
        return pf::UserDefaults::standard()->objectForKey(kKXBridgeResourcesCacheDefaultsKey);
    }
    static std::shared_ptr<KXBridgeResourcesCache> storedCache() {
        // Waits for the queue first, so the value decoded comes from the last write handed over.
        // The result is null when nothing is stored or it does not decode.
        KXBridgeResourcesWriter::waitUntilStored();
        auto data = pf::UserDefaults::standard()->dataForKey(kKXBridgeResourcesCacheDefaultsKey);
        if (!data) return nullptr;
        return pf::KeyedUnarchiver::unarchivedObjectOfClass<KXBridgeResourcesCache>(
            "KXBridgeResourcesCache", *data);
    }

    kxtest::TemporaryContainer container_;
};

// With nothing stored and nothing written, each read builds a new empty cache. The two pointers
// differ, showing that nothing is held between reads.
TEST_F(KXBridgeResourcesWriterTest, FreshInstallReadsDistinctEmptyCaches) {
    auto first = KXBridgeResourcesReader::readBridgeResourcesCache();
    auto second = KXBridgeResourcesReader::readBridgeResourcesCache();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isEqual(KXBridgeResourcesCache()));
}

// After a write, every read returns the same snapshot. The snapshot shares its dictionaries with
// the written cache, which copy() does not duplicate. The stored value must equal a fresh keyed
// archive of the same cache byte for byte.
TEST_F(KXBridgeResourcesWriterTest, WrittenCacheIsTheSnapshotEveryReaderShares) {
    auto cache = makeCache(3, 2, 2, 1);
    pf::ErrorPtr error;
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, &error));
    EXPECT_FALSE(error);
    auto read = KXBridgeResourcesReader::readBridgeResourcesCache();
    EXPECT_EQ(KXBridgeResourcesReader::readBridgeResourcesCache(), read);
    EXPECT_TRUE(read->isEqual(*cache));
    EXPECT_EQ(read->lights(), cache->lights());  // shared, not copied
    // What is stored is the keyed archive of the cache, byte for byte.
    auto archive = pf::KeyedArchiver::archivedDataWithRootObject(cache);
    ASSERT_TRUE(archive);
    KXBridgeResourcesWriter::waitUntilStored();
    EXPECT_EQ(storedValue(), pf::Value(*archive));

    // The writer's caller changing its instance afterwards reaches neither memory nor disk.
    cache->setLights(nullptr);
    // The snapshot holds its own pointer to the lights, so nulling the caller's pointer leaves the
    // snapshot's lights present and the stored bytes unchanged.
    EXPECT_TRUE(KXBridgeResourcesReader::readBridgeResourcesCache()->lights());
    EXPECT_EQ(storedValue(), pf::Value(*archive));
}

// This is the patch pattern: copy the cache a reader got, replace only the changed dictionaries,
// and write. The old reader's snapshot and its light objects stay exactly as they were. The new
// snapshot shares every untouched light and the groups by pointer.
TEST_F(KXBridgeResourcesWriterTest, ReadersKeepTheirSnapshotAcrossAPatch) {
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(makeCache(3, 2, 2, 1), nullptr));
    auto reader = KXBridgeResourcesReader::readBridgeResourcesCache();
    auto light1 = reader->lights()->at("1");

    // A patch: light 1 renamed, light 3 removed, everything else shared.
    auto patched = reader->copy();
    // The reader's dictionary is never edited. The rename and the erase both land in new
    // dictionaries, which is why the reader still sees three lights below.
    auto lights = std::make_shared<KXLightDictionary>(
        *changing(reader->lights(), "1", [](KXLight& light) { light.setName("Renamed"); }));
    lights->erase("3");
    patched->setLights(std::move(lights));
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(patched, nullptr));

    EXPECT_EQ(reader->lights()->size(), 3u);
    EXPECT_EQ(reader->lights()->at("1"), light1);
    // Light 1 was not renamed in place; the patched cache holds a different light object.
    EXPECT_EQ(light1->name(), "Dining pendant 1");
    auto now = KXBridgeResourcesReader::readBridgeResourcesCache();
    EXPECT_NE(now, reader);
    EXPECT_EQ(now->lights()->size(), 2u);
    EXPECT_EQ(now->lights()->at("1")->name(), "Renamed");
    EXPECT_EQ(now->lights()->at("2"), reader->lights()->at("2"));
    EXPECT_EQ(now->groups(), reader->groups());
    EXPECT_TRUE(storedCache()->isEqual(*now));
}

// This stands for a restart. Once the store completes, the defaults are reset and the holder is
// cleared, so reads must decode the stored archive. Each read decodes again, giving distinct
// caches with distinct light objects, all equal to what was written.
TEST_F(KXBridgeResourcesWriterTest, StoredArchiveIsDecodedAnewUntilTheFirstWrite) {
    auto written = makeCache(4, 2, 3, 2);
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(written, nullptr));
    KXBridgeResourcesWriter::waitUntilStored();
    pf::UserDefaults::resetForTesting();
    KXBridgeResourcesPerformanceOptimizer::sharedInstance()->setBridgeResourcesCache(nullptr);

    auto first = KXBridgeResourcesReader::readBridgeResourcesCache();
    auto second = KXBridgeResourcesReader::readBridgeResourcesCache();
    EXPECT_NE(first, written);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isEqual(*written));
    EXPECT_TRUE(second->isEqual(*written));
    EXPECT_NE(first->lights()->at("2"), second->lights()->at("2"));  // decoded anew
}

TEST_F(KXBridgeResourcesWriterTest, StoredDefaultsFileIsPrivate) {
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(makeCache(1, 0, 0, 0), nullptr));
    KXBridgeResourcesWriter::waitUntilStored();
    struct stat st {};
    ASSERT_EQ(::stat(pf::UserDefaults::standard()->filePath().c_str(), &st), 0);
    // The 07777 mask keeps the permission bits and the setuid, setgid and sticky bits. The file
    // must have owner read and write only, and any extra bit fails the check.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Removing the schedule's name makes the cache invalid. Neither that cache nor a null one changes
// the held snapshot or the stored bytes. For the invalid cache the error slot stays empty, and
// only a log line reports the refusal.
TEST_F(KXBridgeResourcesWriterTest, InvalidSnapshotIsRefusedAndTheStoredOneKept) {
    auto good = makeCache(3, 1, 1, 2);
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(good, nullptr));
    KXBridgeResourcesWriter::waitUntilStored();
    auto storedBefore = storedValue();
    ASSERT_TRUE(storedBefore);
    auto readBefore = KXBridgeResourcesReader::readBridgeResourcesCache();

    auto bad = makeCache(3, 1, 1, 2);
    // Its only invalid entry.
    bad->setSchedules(
        changing(bad->schedules(), "2", [](KXSchedule& s) { s.setName(std::nullopt); }));
    LogCapture log;
    pf::ErrorPtr error;
    EXPECT_FALSE(KXBridgeResourcesWriter::writeBridgeResourcesCache(bad, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(KXBridgeResourcesWriter::writeBridgeResourcesCache(nullptr, nullptr));

    EXPECT_EQ(KXBridgeResourcesReader::readBridgeResourcesCache(), readBefore);
    KXBridgeResourcesWriter::waitUntilStored();
    EXPECT_EQ(storedValue(), storedBefore);
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    // The first recorded line is the invalid-cache message, logged with an empty error.
    EXPECT_EQ(lines.front(), "kxBridgeResourcesCache is inValid:(null)");
}

// Each case leaves the cache valid (asserted) but unarchivable. Either a resource's encoding
// fails, or text the binary property list cannot carry appears in a value, a configuration field
// or a dictionary key. The writer must refuse the cache with an error in the slot, refuse it again
// without a slot, and leave the snapshot and stored bytes as the good write left them.
TEST_F(KXBridgeResourcesWriterTest, ArchivingFailureReachesTheCallerAndChangesNothing) {
    auto good = makeCache(2, 1, 1, 1);
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(good, nullptr));
    KXBridgeResourcesWriter::waitUntilStored();
    auto storedBefore = storedValue();
    auto readBefore = KXBridgeResourcesReader::readBridgeResourcesCache();
    auto renameLight1 = [](KXBridgeResourcesCache& c, std::string name) {
        c.setLights(changing(c.lights(), "1", [&](KXLight& l) { l.setName(std::move(name)); }));
    };

    struct Case {
        const char* what;
        std::function<void(KXBridgeResourcesCache&)> spoil;
    };
    const Case cases[] = {
        {"a resource that refuses to be archived",
         [](KXBridgeResourcesCache& c) {
             auto sensor = std::make_shared<UnarchivableResource>();
             sensor->setIdentifier("1");
             sensor->setName("Refuses");
             c.setSensors(std::make_shared<KXSensorDictionary>(KXSensorDictionary{{"1", sensor}}));
         }},
        {"a zero character in a name",
         [&](KXBridgeResourcesCache& c) { renameLight1(c, std::string("Hall\0way", 8)); }},
        {"bytes that are not UTF-8",
         [&](KXBridgeResourcesCache& c) { renameLight1(c, "Hall\xff"); }},
        {"an encoded surrogate",
         [](KXBridgeResourcesCache& c) {
             c.setScenes(changing(c.scenes(), c.scenes()->begin()->first,
                                  [](KXScene& s) { s.setName("\xed\xa0\x80"); }));
         }},
        {"an overlong slash in a configuration value",
         [](KXBridgeResourcesCache& c) {
             changeConfiguration(c, [](KXBridgeConfiguration& b) { b.setGateway("\xc0\xaf"); });
         }},
        {"a bad dictionary key",
         [](KXBridgeResourcesCache& c) {
             // The new key's value is an existing group, so only the key itself is unwritable.
             auto groups = std::make_shared<KXGroupDictionary>(*c.groups());
             (*groups)["\xfe"] = groups->begin()->second;
             c.setGroups(groups);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto spoilt = makeCache(2, 1, 1, 1);
        c.spoil(*spoilt);
        ASSERT_TRUE(spoilt->isValid());
        pf::ErrorPtr error;
        EXPECT_FALSE(KXBridgeResourcesWriter::writeBridgeResourcesCache(spoilt, &error));
        ASSERT_TRUE(error);
        EXPECT_FALSE(KXBridgeResourcesWriter::writeBridgeResourcesCache(spoilt, nullptr));
        EXPECT_EQ(KXBridgeResourcesReader::readBridgeResourcesCache(), readBefore);
        KXBridgeResourcesWriter::waitUntilStored();
        EXPECT_EQ(storedValue(), storedBefore);
    }
    // Text that is UTF-8 is stored as it is.
    auto accented = makeCache(2, 1, 1, 1);
    // Valid multi-byte UTF-8 passes the writer's text check and must come back from the store
    // unchanged.
    renameLight1(*accented, "Caf\xc3\xa9 \xf0\x9f\x92\xa1");
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(accented, nullptr));
    auto stored = storedCache();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->lights()->at("1")->name(), "Caf\xc3\xa9 \xf0\x9f\x92\xa1");
}

// The writer takes its copy at the call. Renaming light 1 in the caller's cache afterwards reaches
// neither the stored archive nor readers until the cache is written again, and then both show the
// rename.
TEST_F(KXBridgeResourcesWriterTest, ChangesAfterTheWriteWaitForTheNextWrite) {
    auto cache = makeCache(3, 1, 1, 1);
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
    cache->setLights(
        changing(cache->lights(), "1", [](KXLight& l) { l.setName("Renamed after the write"); }));
    auto stored = storedCache();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->lights()->at("1")->name(), "Dining pendant 1");
    EXPECT_EQ(KXBridgeResourcesReader::readBridgeResourcesCache()->lights()->at("1")->name(),
              "Dining pendant 1");

    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
    stored = storedCache();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isEqual(*cache));
    EXPECT_TRUE(KXBridgeResourcesReader::readBridgeResourcesCache()->isEqual(*cache));
}

// Four threads write 25 caches each, every one with a distinct configuration name. Publishing
// queues the archive and installs the snapshot under one lock. So the write installed last is also
// the archive stored last, and the stored cache must equal what readers now get. The failure
// message prints both names to show which writes ended up where.
TEST_F(KXBridgeResourcesWriterTest, QuickWritesFromSeveralThreadsLeaveTheLastStored) {
    constexpr int kThreads = 4;
    constexpr int kWritesPerThread = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kWritesPerThread; ++i) {
                // The light and scene counts vary with i and t, so consecutive caches differ in
                // more than the name.
                auto cache = makeCache(2 + i % 3, 1, t + 1, 0);
                changeConfiguration(*cache, [&](KXBridgeConfiguration& b) {
                    b.setName("writer " + std::to_string(t) + " write " + std::to_string(i));
                });
                EXPECT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
            }
        });
    }
    for (auto& thread : threads) thread.join();

    auto last = KXBridgeResourcesReader::readBridgeResourcesCache();
    auto stored = storedCache();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isEqual(*last)) << *stored->bridgeConfiguration()->name() << " stored, "
                                        << *last->bridgeConfiguration()->name() << " last";

    // The next process starts from the same cache.
    pf::UserDefaults::resetForTesting();
    // With the defaults reset and the holder cleared, the next read decodes the stored archive, as
    // a new process would, and must find the last write.
    KXBridgeResourcesPerformanceOptimizer::sharedInstance()->setBridgeResourcesCache(nullptr);
    EXPECT_TRUE(KXBridgeResourcesReader::readBridgeResourcesCache()->isEqual(*last));
}

// Each case stores a value straight into the defaults that is not a readable cache archive. The
// reader must return a new empty cache, and must leave the stored value exactly as it was.
TEST_F(KXBridgeResourcesWriterTest, UnreadableStoredValuesReadAsEmptyAndStayInPlace) {
    registerBridgeResourcesCacheClasses();
    auto archive = pf::KeyedArchiver::archivedDataWithRootObject(makeCache(3, 2, 2, 2));
    ASSERT_TRUE(archive);
    // The first half of the archive's bytes.
    auto truncated = pf::Data(archive->begin(), archive->begin() + archive->size() / 2);
    auto corrupt = *archive;
    // Flips bits in every seventh byte from offset 8 on, leaving the first eight bytes untouched.
    for (std::size_t i = 8; i < corrupt.size(); i += 7) corrupt[i] ^= 0x5a;
    // A valid archive whose root is a light, so decoding it as KXBridgeResourcesCache must fail.
    auto foreign = pf::KeyedArchiver::archivedDataWithRootObject(cachefixtures::makeLight(1));
    // A cache archive whose "lights" holds scenes.
    auto tree = pf::KeyedArchiver::archivedTreeWithRootObject(makeCache(0, 0, 2, 0));
    ASSERT_TRUE(foreign && tree);
    // find gives read-only access, so each level is copied. The "lights" field takes the "scenes"
    // field, and the copies are put back level by level up to the top before the tree is written
    // as a property list.
    pf::Dictionary top = *tree->find("$top")->dictionary();
    pf::Dictionary root = *top.at("root").dictionary();
    pf::Dictionary fields = *root.at("$fields").dictionary();
    fields["lights"] = fields.at("scenes");
    root["$fields"] = fields;
    top["root"] = root;
    pf::Dictionary swapped = *tree->dictionary();
    swapped["$top"] = top;
    auto mislabelled = pf::plist::write(pf::Value(swapped));
    ASSERT_TRUE(mislabelled);
    // The same tree unchanged decodes, so only the swap makes it unreadable.
    ASSERT_TRUE(pf::KeyedUnarchiver::unarchivedObjectOfClass<KXBridgeResourcesCache>(
        "KXBridgeResourcesCache", *pf::plist::write(*tree)));

    struct Case {
        const char* what;
        pf::Value stored;
    };
    const Case cases[] = {
        {"text, not data", pf::Value("not an archive")},
        {"empty data", pf::Value(pf::Data{})},
        {"random bytes", pf::Value(pf::Data{0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xff})},
        {"truncated archive", pf::Value(truncated)},
        {"corrupted archive", pf::Value(corrupt)},
        {"archive of a light", pf::Value(*foreign)},
        {"scenes stored under lights", pf::Value(*mislabelled)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            pf::UserDefaults::standard()->setObject(c.stored, kKXBridgeResourcesCacheDefaultsKey));
        auto read = KXBridgeResourcesReader::readBridgeResourcesCache();
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->isEqual(KXBridgeResourcesCache()));
        EXPECT_EQ(storedValue(), c.stored);
    }
}

TEST_F(KXBridgeResourcesWriterTest, FailedStoreIsLoggedAsAnError) {
    // A container below a regular file cannot be created, so the store fails.
    std::ofstream(container_.path() + "/file") << "x";
    // The container path runs through a regular file, so the store on the queue fails. The write
    // itself still returns true, because the failure happens later and shows only as the last log
    // line, matched by prefix.
    useContainer(container_.path() + "/file/container");
    LogCapture log;
    EXPECT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(makeCache(1, 0, 0, 0), nullptr));
    KXBridgeResourcesWriter::waitUntilStored();
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("kxBridgeResourcesCache could not be stored", 0), 0u)
        << lines.back();
}

// Once the store completes, reruns this binary for the child test. The environment marks the run
// as the child and gives it the container path. A zero exit status means every check in the child
// passed.
TEST_F(KXBridgeResourcesWriterTest, SecondProcessReadsWhatTheFirstWrote) {
    auto cache = makeRestartCache();
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
    KXBridgeResourcesWriter::waitUntilStored();
    EXPECT_EQ(kxtest::rerunTest(
                  "KXBridgeResourcesCacheChild.ReadsWhatTheParentWrote",
                  {"KX_CACHE_CHILD=1", "KX_CONTAINER_DIR=" + container_.path() + "/container"}),
              0);
}

// Skipped in ordinary runs. In the child, nothing is held in memory yet, so the read decodes the
// parent's stored archive. The class-name checks show that each subclass of sensor, config and
// condition is rebuilt as itself, not as its base class.
TEST(KXBridgeResourcesCacheChild, ReadsWhatTheParentWrote) {
    if (!std::getenv("KX_CACHE_CHILD")) GTEST_SKIP() << "runs as the second process only";
    auto read = KXBridgeResourcesReader::readBridgeResourcesCache();
    auto expected = makeRestartCache();
    ASSERT_TRUE(read->lights() && read->groups() && read->scenes() && read->schedules());
    EXPECT_EQ(read->lights()->size(), 12u);
    EXPECT_EQ(read->scenes()->size(), 20u);
    ASSERT_TRUE(read->bridgeConfiguration());
    EXPECT_EQ(read->bridgeConfiguration()->ipaddress(), "192.168.1.20");
    ASSERT_TRUE(read->sensors() && read->rules() && read->luminaires());
    EXPECT_EQ(read->sensors()->at("1")->config()->className(), "KXDaylightSensorConfig");
    EXPECT_EQ(read->sensors()->at("2")->className(), "KXSwitch");
    EXPECT_EQ((*read->rules()->at("1")->conditions())[0]->className(), "KXSimpleRuleCondition");
    EXPECT_EQ(read->luminaires()->size(), 2u);
    EXPECT_EQ(read->luminaires()->at("N/A@41")->groupID(), "41");
    EXPECT_TRUE(read->isEqual(*expected));
    EXPECT_TRUE(expected->isEqual(*read));
}

}  // namespace
