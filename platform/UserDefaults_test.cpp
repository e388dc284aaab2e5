/*
 * Exercises UserDefaults against a temporary container: typed reads and registered defaults, file
 * and folder modes and the binary format, rewrites only on real changes, recovery from damaged
 * files, merging between instances, changes made outside the class, concurrent writers, and a
 * second process that shares the same files. The fixture makes a fresh container for each test and
 * forgets the cached standard and suite instances both before and after, so standard() and suite()
 * open files in that test's container. Tests that need a file of their own use withFile on a path
 * inside the container.
 */
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "platform/FileManager.h"
#include "platform/PropertyList.h"
#include "testing/RerunTest.h"
#include "testing/TemporaryContainer.h"

namespace {

// Permission bits of a file or folder, setuid, setgid and sticky included. When stat fails, the
// failure is recorded with the path and the zeroed mode is returned, so the caller's comparison
// fails as well.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class UserDefaultsTest : public ::testing::Test {
protected:
    // The reset comes after the container exists, so the first standard() or suite() call in the
    // test builds its path from the new container and not from an instance cached by an earlier
    // test.
    void SetUp() override {
        ASSERT_TRUE(container_.create("kx-defaults", "container"));
        pf::UserDefaults::resetForTesting();
    }
    // The reset comes before the container is removed, so no cached instance outlives the folder
    // its file lies in.
    void TearDown() override {
        pf::UserDefaults::resetForTesting();
        container_.remove();
    }
    kxtest::TemporaryContainer container_;
};

TEST_F(UserDefaultsTest, TypedGettersAnswerForTheirKinds) {
    auto defaults = pf::UserDefaults::standard();
    ASSERT_TRUE(defaults->setObject("0a11224fffe12345", "BridgeId"));
    ASSERT_TRUE(defaults->setInteger(2, "PortalEnvironment"));
    ASSERT_TRUE(defaults->setBool(true, "watchAppStarted"));
    ASSERT_TRUE(defaults->setDouble(2.5, "ratio"));
    ASSERT_TRUE(defaults->setObject("42", "numericText"));
    ASSERT_TRUE(defaults->setObject(pf::Data{1, 2}, "PortalToken"));
    ASSERT_TRUE(defaults->setObject(pf::Value::makeDictionary({{"a", 1}}), "dict"));
    ASSERT_TRUE(defaults->setObject(pf::Value::makeArray({"x", 2}), "list"));

    EXPECT_EQ(defaults->stringForKey("BridgeId"), "0a11224fffe12345");
    // An integer has a string form as its text, so 2 reads back as "2".
    EXPECT_EQ(defaults->stringForKey("PortalEnvironment"), "2");
    // Data has no string form, so stringForKey gives nothing rather than some encoding of the
    // bytes.
    EXPECT_FALSE(defaults->stringForKey("PortalToken"));
    defaults->registerDefaults({{"registered", pf::Value("r")}});
    // The batch read keeps the order of the keys and answers like stringForKey for each one: data
    // and absent keys give nothing, and a registered default counts like a stored value.
    EXPECT_EQ(defaults->stringsForKeys(
                  {"BridgeId", "PortalEnvironment", "PortalToken", "absent", "registered"}),
              (std::vector<std::optional<std::string>>{"0a11224fffe12345", "2", std::nullopt,
                                                       std::nullopt, "r"}));
    EXPECT_EQ(defaults->integerForKey("PortalEnvironment"), 2);
    EXPECT_EQ(defaults->integerForKey("numericText"), 42);
    // The real 2.5 is truncated toward zero, giving 2.
    EXPECT_EQ(defaults->integerForKey("ratio"), 2);
    // A string that is not wholly a number gives nothing.
    EXPECT_FALSE(defaults->integerForKey("BridgeId"));
    EXPECT_EQ(defaults->boolForKey("watchAppStarted"), true);
    EXPECT_EQ(defaults->doubleForKey("ratio"), 2.5);
    EXPECT_EQ(defaults->dataForKey("PortalToken"), (pf::Data{1, 2}));
    EXPECT_FALSE(defaults->dataForKey("BridgeId"));
    EXPECT_EQ(defaults->dictionaryForKey("dict")->at("a"), pf::Value(1));
    EXPECT_EQ(defaults->arrayForKey("list")->size(), 2u);
    // A dictionary does not answer as an array; each container getter answers only for its own
    // kind.
    EXPECT_FALSE(defaults->arrayForKey("dict"));
    EXPECT_FALSE(defaults->objectForKey("missing"));

    // The null placeholder removes; a value holding it inside is refused.
    EXPECT_TRUE(defaults->setObject(pf::Value(), "BridgeId"));
    EXPECT_FALSE(defaults->objectForKey("BridgeId"));
    // The array holds the null placeholder inside, which a property list cannot carry, so the
    // whole value is refused and nothing is stored under "bad".
    EXPECT_FALSE(defaults->setObject(pf::Value::makeArray({nullptr}), "bad"));
    EXPECT_FALSE(defaults->objectForKey("bad"));

    // Registered defaults answer only while nothing is stored.
    defaults->registerDefaults({{"PortalEnvironment", pf::Value(9)}, {"fresh", pf::Value(1)}});
    // The stored 2 wins over the registered 9.
    EXPECT_EQ(defaults->integerForKey("PortalEnvironment"), 2);
    EXPECT_EQ(defaults->integerForKey("fresh"), 1);
    EXPECT_TRUE(defaults->removeObjectForKey("PortalEnvironment"));
    // Once the stored value is gone, the registered 9 answers again.
    EXPECT_EQ(defaults->integerForKey("PortalEnvironment"), 9);

    // Everything stored survives into a new instance (a new run).
    pf::UserDefaults::resetForTesting();
    auto again = pf::UserDefaults::standard();
    // After the reset, standard() builds a new instance that reads the same file, which stands in
    // for a new run of the app.
    EXPECT_NE(again, defaults);
    EXPECT_EQ(again->dataForKey("PortalToken"), (pf::Data{1, 2}));
    EXPECT_FALSE(again->objectForKey("fresh"));  // registered values are not stored
}

TEST_F(UserDefaultsTest, FilesAre0600InFolders0700AndBinaryPropertyLists) {
    auto standard = pf::UserDefaults::standard();
    auto suite = pf::UserDefaults::suite("group.kx.widget");
    ASSERT_TRUE(suite);
    // Asking twice for the same suite name gives the very same instance.
    EXPECT_EQ(suite, pf::UserDefaults::suite("group.kx.widget"));
    ASSERT_TRUE(standard->setObject(1, "a"));
    ASSERT_TRUE(suite->setObject(2, "b"));

    // No bundle identifier is set in this test, so the expected file name comes from the process
    // name, as standard() promises.
    EXPECT_EQ(standard->filePath(),
              container_.path() + "/container/Library/Preferences/UserDefaults_test.plist");
    EXPECT_EQ(suite->filePath(), container_.path() +
                                     "/container/Shared/AppGroup/group.kx.widget/Library/"
                                     "Preferences/group.kx.widget.plist");
    for (const auto& file : {standard->filePath(), suite->filePath()}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(modeOf(file), 0600u);
        // The folder that holds the file must be 0700 as well.
        EXPECT_EQ(modeOf(file.substr(0, file.find_last_of('/'))), 0700u);
        auto bytes = pf::FileManager::readFile(file);
        ASSERT_TRUE(bytes);
        // A binary property list begins with the bytes "bplist", so this tells binary files from
        // XML ones.
        EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 6), "bplist");
    }
    // The folders made on the way to the files are checked too, the container itself included.
    for (const char* path : {"/container", "/container/Library",
                             "/container/Shared/AppGroup/group.kx.widget/Library"}) {
        EXPECT_EQ(modeOf(container_.path() + path), 0700u) << path;
    }
    // Empty names, names that hold "/" and names that hold ".." are refused, so a suite can never
    // lie outside its app group's folder.
    for (const char* bad : {"", "../x", "a/b", ".."}) {
        EXPECT_FALSE(pf::UserDefaults::suite(bad)) << bad;
    }
}

// A write replaces the file through a rename, so the file gets a new inode. Comparing inodes
// therefore tells whether a call wrote the file at all.
TEST_F(UserDefaultsTest, OnlyChangesRewriteTheFile) {
    auto defaults = pf::UserDefaults::standard();
    const std::string path = defaults->filePath();
    // Every write replaces the file by a new one (an atomic rename): a new inode.
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_ino;
    };
    ASSERT_TRUE(defaults->setBool(false, "flag"));
    ASSERT_TRUE(defaults->setObject("text", "name"));
    ASSERT_TRUE(defaults->setObject(pf::Value::makeArray({1}), "list"));
    // The inode after setup is the baseline for the first case.
    const auto first = inode();
    struct Case {
        const char* what;
        std::function<bool()> change;
        bool rewrites;
    };
    // The expectations show that storing a value equal to the stored one skips the write only for
    // scalars of the same kind. A number replacing an equal boolean, and an equal array, are still
    // written.
    const Case cases[] = {
        {"the same boolean", [&] { return defaults->setBool(false, "flag"); }, false},
        {"the same text", [&] { return defaults->setObject("text", "name"); }, false},
        {"an absent key removed", [&] { return defaults->removeObjectForKey("absent"); }, false},
        {"a number equal to the boolean", [&] { return defaults->setObject(0, "flag"); }, true},
        {"the same array", [&] { return defaults->setObject(pf::Value::makeArray({1}), "list"); },
         true},
        {"another text", [&] { return defaults->setObject("other", "name"); }, true},
    };
    auto before = first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.change());
        // The file was rewritten exactly when the inode changed.
        EXPECT_EQ(inode() != before, c.rewrites);
        // The baseline moves on after each case, so each case is judged only by its own call.
        before = inode();
    }
    // The integer 0 replaced the boolean false; the next line checks that the kind changed too,
    // not only the value.
    EXPECT_EQ(defaults->objectForKey("flag"), pf::Value(0));
    EXPECT_EQ(defaults->objectForKey("flag")->kind(), pf::Value::Kind::Integer);
}

TEST_F(UserDefaultsTest, CorruptFileReadsAsEmptyAndIsReplacedOnWrite) {
    // A valid file used for the truncation case and for damaging each byte in turn; the 500-byte
    // blob makes the file long enough that cutting it in half loses real content.
    auto valid = pf::plist::write(
        pf::Value::makeDictionary({{"BridgeIp", "192.168.1.2"}, {"blob", pf::Data(500, 7)}}));
    ASSERT_TRUE(valid);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage", "\x01\x02not a plist at all"},
        {"empty", ""},
        {"truncated", std::string(valid->begin(), valid->begin() + valid->size() / 2)},
        {"array root",
         [] {
             // A well-formed property list whose root is an array, not a dictionary: readable, yet
             // unusable as defaults.
             auto bytes = pf::plist::write(pf::Value::makeArray({1}));
             return std::string(bytes->begin(), bytes->end());
         }()},
        {"binary header only", "bplist00"},
    };
    // For each damaged file, a new instance must read nothing and report no values. synchronize
    // has no pending changes to write, so it succeeds. The first write then replaces the damaged
    // file, and a further instance reads the new key from it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = container_.path() + "/corrupt.plist";
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, c.bytes));
        auto defaults = pf::UserDefaults::withFile(path);
        EXPECT_FALSE(defaults->objectForKey("BridgeIp"));
        EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
        EXPECT_TRUE(defaults->synchronize());
        ASSERT_TRUE(defaults->setObject("x", "k"));
        EXPECT_EQ(pf::UserDefaults::withFile(path)->stringForKey("k"), "x");
    }

    // A damaged byte anywhere may lose values but never crashes a reader.
    for (std::size_t at = 0; at < valid->size(); ++at) {
        pf::Data damaged = *valid;
        damaged[at] ^= 0x5A;
        std::string path = container_.path() + "/damaged.plist";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the reader opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(damaged.data()),
                   static_cast<std::streamsize>(damaged.size()));
        (void)pf::UserDefaults::withFile(path)->dictionaryRepresentation();
    }
}

// Two instances on one file stand for two processes. Each write must carry only its own changed
// keys over what the file holds at that moment, or it would drop the other instance's keys.
TEST_F(UserDefaultsTest, ChangesOfAnotherInstanceAreSeenAndMergedKeyByKey) {
    std::string path = container_.path() + "/shared.plist";
    auto first = pf::UserDefaults::withFile(path);
    auto second = pf::UserDefaults::withFile(path);
    ASSERT_TRUE(first->setObject("1", "a"));
    EXPECT_EQ(second->stringForKey("a"), "1");  // a read notices the new file
    ASSERT_TRUE(first->setObject("1b", "a"));
    EXPECT_EQ(second->stringsForKeys({"a"}).front(), "1b");  // so does a read of several keys
    ASSERT_TRUE(second->setObject("2", "b"));
    // First's view still lacks "b", so writing its whole dictionary would drop "b". Only "c" is
    // laid over the file's current contents.
    ASSERT_TRUE(first->setObject("3", "c"));  // must not drop "b"
    // A removal is merged the same way: only "a" goes, and "c" from first stays.
    ASSERT_TRUE(second->removeObjectForKey("a"));
    // synchronize re-reads the file, because second changed it after first's last write.
    EXPECT_TRUE(first->synchronize());
    auto all = first->dictionaryRepresentation();
    EXPECT_EQ(all, (pf::Dictionary{{"b", pf::Value("2")}, {"c", pf::Value("3")}}));
}

// Whoever changes the file, by whatever means, a live instance reads the change at its next
// read: also when the folder is removed and made again, or did not exist when it was opened.
TEST_F(UserDefaultsTest, ChangesMadeOutsideAreSeenAtTheNextRead) {
    // The folder is not made here: the instance is opened while its folder does not exist yet.
    const std::string folder = container_.path() + "/outside/Preferences";
    const std::string path = folder + "/suite.plist";
    auto defaults = pf::UserDefaults::withFile(path);
    EXPECT_FALSE(defaults->stringForKey("k"));  // no folder yet

    // Writes a temporary file and renames it over the path, so each store gives a new inode.
    auto store = [&](const std::string& value) {
        auto bytes = pf::plist::write(pf::Value::makeDictionary({{"k", value}}));
        return bytes && pf::FileManager::writeFileAtomically(path, *bytes);
    };
    // Truncates and rewrites the same file, so the inode stays the same. This catches a check that
    // would notice only renames.
    auto writeInPlace = [&](const std::string& value) {
        auto bytes = pf::plist::write(pf::Value::makeDictionary({{"k", value}}));
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes->data()),
                   static_cast<std::streamsize>(bytes->size()));
        return true;
    };
    struct Step {
        const char* what;
        std::function<bool()> change;
        std::optional<std::string> expected;
    } steps[] = {
        {"folder and file made",
         [&] { return std::filesystem::create_directories(folder) && store("1"); }, "1"},
        {"replaced", [&] { return store("2"); }, "2"},
        {"written in place", [&] { return writeInPlace("3"); }, "3"},
        {"removed", [&] { return std::filesystem::remove(path); }, std::nullopt},
        {"made again", [&] { return store("4"); }, "4"},
        {"folder removed", [&] { return std::filesystem::remove_all(folder) > 0; }, std::nullopt},
        {"folder made again",
         [&] { return std::filesystem::create_directories(folder) && store("5"); }, "5"},
        {"replaced in the new folder", [&] { return store("6"); }, "6"},
        {"stored through another instance",
         [&] { return pf::UserDefaults::withFile(path)->setObject("7", "k"); }, "7"},
    };
    // Each step is read twice. The first read must see the change; the second, with nothing
    // changed in between, must give the same answer from what is already loaded.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.change());
        EXPECT_EQ(defaults->stringForKey("k"), step.expected);
        EXPECT_EQ(defaults->stringForKey("k"), step.expected);  // and again, unchanged
    }
    // A write from the old instance after all these changes must reach the file, so a fresh
    // instance reads it; the old instance reads its own value back too.
    ASSERT_TRUE(defaults->setObject("8", "k"));
    EXPECT_EQ(pf::UserDefaults::withFile(path)->stringForKey("k"), "8");
    EXPECT_EQ(defaults->stringForKey("k"), "8");
}

// Four threads each store 25 keys of their own, named t*100+i ("0" to "24", "100" to "124", and so
// on up to "324"), so there are 100 distinct keys. Each write is followed by a read, so reads and
// writes interleave on the shared instance.
TEST_F(UserDefaultsTest, ConcurrentWritersKeepEveryKey) {
    auto defaults = pf::UserDefaults::suite("group.kx.threads");
    ASSERT_TRUE(defaults);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([defaults, t] {
            for (int i = 0; i < 25; ++i) {
                std::string key = std::to_string(t * 100 + i);
                defaults->setObject(i, key);
                (void)defaults->integerForKey("0");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The reset makes the count come from a new instance that reads the file, not from the memory
    // of the instance the threads used.
    pf::UserDefaults::resetForTesting();
    EXPECT_EQ(pf::UserDefaults::suite("group.kx.threads")->dictionaryRepresentation().size(), 100u);
}

// Runs the child test below in a second process that shares the same container, then checks that
// this process still holds both its own keys and the child's.
TEST_F(UserDefaultsTest, SecondProcessSeesWhatTheFirstStored) {
    auto standard = pf::UserDefaults::standard();
    auto suite = pf::UserDefaults::suite("group.kx.widget");
    ASSERT_TRUE(standard->setObject("abcdefgh12345678", "uniqueGlobalDeviceIdentifier"));
    ASSERT_TRUE(suite->setObject("192.168.1.2", "BridgeIp"));

    // The child gets the container's path through the environment; a status of 0 means that its
    // expectations held.
    ASSERT_EQ(kxtest::rerunTest(
                  "UserDefaultsChild.ReadsParentValuesAndWritesBack",
                  {"KX_DEFAULTS_CHILD=1", "KX_CONTAINER_DIR=" + container_.path() + "/container"}),
              0);

    // The child's writes are seen by this process's instances, which keep its own keys.
    EXPECT_EQ(suite->stringForKey("BridgeUsername"), "child-user");
    EXPECT_EQ(suite->stringForKey("BridgeIp"), "192.168.1.2");
    EXPECT_EQ(standard->boolForKey("childRan"), true);
}

TEST(UserDefaultsChild, ReadsParentValuesAndWritesBack) {
    // Outside the run started by the test above, this test is skipped.
    if (!std::getenv("KX_DEFAULTS_CHILD")) GTEST_SKIP() << "runs as the second process only";
    auto standard = pf::UserDefaults::standard();
    auto suite = pf::UserDefaults::suite("group.kx.widget");
    ASSERT_TRUE(suite);
    EXPECT_EQ(standard->stringForKey("uniqueGlobalDeviceIdentifier"), "abcdefgh12345678");
    EXPECT_EQ(suite->stringForKey("BridgeIp"), "192.168.1.2");
    EXPECT_TRUE(suite->setObject("child-user", "BridgeUsername"));
    EXPECT_TRUE(standard->setBool(true, "childRan"));
}

}  // namespace
