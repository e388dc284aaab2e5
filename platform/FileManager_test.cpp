/*
 * Tests pf::FileManager's static helpers. They cover creating folders and atomically written files
 * with exact modes under any umask; reading with a size limit; listing, describing and removing
 * items; splitting paths; extended attributes, both native and through a "._" sidecar file;
 * folders under a chosen container; and the sweep of leftover ".tmp" temporaries. The fixture
 * gives each test a fresh temporary folder, and TearDown resets both static overrides, forced
 * sidecar attributes and the container directory, so one test's settings never reach the next. The
 * last two tests work as a pair: the first spawns the second, through kxtest::spawnTest, as a
 * child that writes until it is killed, then checks that reopening user defaults and the keychain
 * sweeps away what the child left.
 */
#include "platform/FileManager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/Keychain.h"
#include "platform/ScopedFd.h"
#include "platform/UserDefaults.h"
#include "testing/RerunTest.h"
#include "testing/TemporaryContainer.h"

namespace {

class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.create("kx-fm"));
        dir_ = folder_.path();
    }
    // Runs after every test, failed ones included, so overrides set partway through a test are
    // always cleared.
    void TearDown() override {
        pf::FileManager::setForceSidecarExtendedAttributesForTesting(false);
        pf::FileManager::setContainerDirectory(std::nullopt);
    }
    // Keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits;
    // lstat gives a symlink's own mode, not its target's.
    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    kxtest::TemporaryContainer folder_;
    std::string dir_;
};

TEST_F(FileManagerTest, CreatesFoldersAndFilesWithExactModes) {
    // A restrictive umask must not leave files narrower than asked, nor wider for a moment.
    mode_t saved = ::umask(077);
    pf::ErrorPtr error;
    // The intermediates a and a/b must get the same 0700 as the leaf, as the checks below show.
    EXPECT_TRUE(pf::FileManager::createDirectory(dir_ + "/a/b/c", 0700, true, &error));
    EXPECT_TRUE(pf::FileManager::createDirectory(dir_ + "/shared", 0755, true));
    EXPECT_TRUE(pf::FileManager::writeFileAtomically(dir_ + "/a/secret", std::string("s"), 0600));
    // Under umask 077 a plain create would narrow this to 0600, so this is the case where the
    // requested mode must win over the umask.
    EXPECT_TRUE(pf::FileManager::writeFileAtomically(dir_ + "/a/public", std::string("p"), 0644));
    ::umask(saved);

    EXPECT_EQ(modeOf(dir_ + "/a"), 0700u);
    EXPECT_EQ(modeOf(dir_ + "/a/b"), 0700u);
    EXPECT_EQ(modeOf(dir_ + "/a/b/c"), 0700u);
    EXPECT_EQ(modeOf(dir_ + "/shared"), 0755u);
    EXPECT_EQ(modeOf(dir_ + "/a/secret"), 0600u);
    EXPECT_EQ(modeOf(dir_ + "/a/public"), 0644u);

    // An existing folder is success and keeps its mode; without intermediates a missing
    // parent is an error.
    EXPECT_TRUE(pf::FileManager::createDirectory(dir_ + "/shared", 0700));
    EXPECT_EQ(modeOf(dir_ + "/shared"), 0755u);
    EXPECT_FALSE(pf::FileManager::createDirectory(dir_ + "/x/y", 0700, false, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), pf::kPOSIXErrorDomain);
    EXPECT_EQ(error->code(), ENOENT);
    // A file in the way is not a folder.
    EXPECT_FALSE(pf::FileManager::createDirectory(dir_ + "/a/secret", 0700));
}

TEST_F(FileManagerTest, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    std::string path = dir_ + "/file";
    // A 100000-byte file is replaced by a 3-byte one; the read must show only the 3 bytes, so the
    // old tail must not survive the write.
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, std::string(100000, 'a')));
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, pf::Data{1, 2, 3}));
    auto bytes = pf::FileManager::readFile(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, (pf::Data{1, 2, 3}));
    // The folder holds only the target, so neither write left a temporary behind.
    EXPECT_EQ(pf::FileManager::contentsOfDirectory(dir_), (std::vector<std::string>{"file"}));

    // Writing into a missing folder fails and reports it.
    pf::ErrorPtr error;
    EXPECT_FALSE(
        pf::FileManager::writeFileAtomically(dir_ + "/none/file", std::string("x"), 0600, &error));
    EXPECT_TRUE(error);
}

TEST_F(FileManagerTest, ReadFileReportsMissingOversizedAndFolders) {
    pf::ErrorPtr error;
    EXPECT_FALSE(pf::FileManager::readFile(dir_ + "/missing", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);

    ASSERT_TRUE(pf::FileManager::writeFileAtomically(dir_ + "/big", std::string(10, 'x')));
    // The third argument is a byte limit, and it is inclusive: a 10-byte file fails with EFBIG at
    // limit 9 and succeeds at exactly 10.
    EXPECT_FALSE(pf::FileManager::readFile(dir_ + "/big", &error, 9));
    EXPECT_EQ(error->code(), EFBIG);
    // A null error pointer is accepted.
    EXPECT_TRUE(pf::FileManager::readFile(dir_ + "/big", nullptr, 10));
    // The same error pointer is reused; each failure overwrites it with its own code.
    EXPECT_FALSE(pf::FileManager::readFile(dir_, &error));
    EXPECT_EQ(error->code(), EISDIR);
    // An empty file is an empty result, not a failure.
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(dir_ + "/empty", std::string()));
    auto empty = pf::FileManager::readFile(dir_ + "/empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(FileManagerTest, ListsDescribesAndRemovesItems) {
    // dir_/tree does not exist yet, so createDirectory's default arguments must create
    // intermediates.
    ASSERT_TRUE(pf::FileManager::createDirectory(dir_ + "/tree/sub"));
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(dir_ + "/tree/sub/f", std::string("12345")));
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(dir_ + "/tree/b", std::string("x")));
    // A dangling link: its target never exists, so the calls below show whether they follow links.
    ASSERT_EQ(::symlink("/nonexistent-target", (dir_ + "/tree/link").c_str()), 0);

    // The comparison is with an ordered vector, so names come sorted, with no "." or "..".
    EXPECT_EQ(pf::FileManager::contentsOfDirectory(dir_ + "/tree"),
              (std::vector<std::string>{"b", "link", "sub"}));
    bool isDirectory = false;
    EXPECT_TRUE(pf::FileManager::fileExists(dir_ + "/tree/sub", &isDirectory));
    EXPECT_TRUE(isDirectory);
    // The dangling link still counts as present and not a directory, so fileExists looks at the
    // link itself.
    EXPECT_TRUE(pf::FileManager::fileExists(dir_ + "/tree/link", &isDirectory));  // dangling
    EXPECT_FALSE(isDirectory);

    auto file = pf::FileManager::attributesOfItem(dir_ + "/tree/sub/f");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->type, pf::FileType::Regular);
    EXPECT_EQ(file->size, 5u);
    // No mode was given when this file was written, so 0600 is writeFileAtomically's default.
    EXPECT_EQ(file->permissions, 0600u);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ + "/tree/sub/f").c_str(), &st), 0);
    // The modification date keeps nanoseconds: it must equal stat's seconds plus nanoseconds over
    // 1e9.
    EXPECT_DOUBLE_EQ(file->modificationDate.timeIntervalSince1970(),
                     static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
    EXPECT_EQ(pf::FileManager::attributesOfItem(dir_ + "/tree/sub")->type, pf::FileType::Directory);
    EXPECT_EQ(pf::FileManager::attributesOfItem(dir_ + "/tree/link")->type,
              pf::FileType::SymbolicLink);
    auto fs = pf::FileManager::attributesOfFileSystem(dir_);
    ASSERT_TRUE(fs);
    EXPECT_GT(fs->size, 0u);
    EXPECT_LE(fs->freeSize, fs->size);

    // removeItem deletes the folder with everything in it, the dangling link included.
    EXPECT_TRUE(pf::FileManager::removeItem(dir_ + "/tree"));
    EXPECT_FALSE(pf::FileManager::fileExists(dir_ + "/tree"));
    pf::ErrorPtr error;
    // A second removal fails with ENOENT instead of succeeding quietly.
    EXPECT_FALSE(pf::FileManager::removeItem(dir_ + "/tree", &error));
    EXPECT_EQ(error->code(), ENOENT);
}

TEST(FileManagerPaths, LastPathComponentIgnoresTrailingSlashes) {
    struct Case {
        const char* path;
        const char* last;
    } cases[] = {
        {"", ""},
        {"name", "name"},
        {"/", "/"},
        {"//", "/"},
        {"/usr/lib/libc.so.6", "libc.so.6"},
        {"/Applications/App.app/", "App.app"},
        {"a/b//", "b"},
        {"https://host/files/shot.png", "shot.png"},
    };
    // The URL case shows plain slash splitting with no URL parsing, and "//" shows that an
    // all-slash path collapses to "/".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pf::FileManager::lastPathComponent(c.path), c.last);
    }
}

TEST_F(FileManagerTest, ExtendedAttributesNativeAndSidecar) {
    // The false pass uses native attributes or whatever fallback the manager picks itself; the
    // true pass forces the sidecar file.
    for (bool sidecar : {false, true}) {
        SCOPED_TRACE(sidecar ? "sidecar" : "native or automatic fallback");
        pf::FileManager::setForceSidecarExtendedAttributesForTesting(sidecar);
        std::string path = dir_ + (sidecar ? "/s" : "/n");
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, std::string("x")));

        // An attribute that was never set reads as an empty optional.
        EXPECT_FALSE(pf::FileManager::extendedAttribute(path, "com.apple.MobileBackup"));
        ASSERT_TRUE(pf::FileManager::setExtendedAttribute(path, "com.apple.MobileBackup", {1}));
        ASSERT_TRUE(pf::FileManager::setExtendedAttribute(path, "other", {7, 8}));
        EXPECT_EQ(pf::FileManager::extendedAttribute(path, "com.apple.MobileBackup"),
                  (pf::Data{1}));
        EXPECT_EQ(pf::FileManager::extendedAttribute(path, "other"), (pf::Data{7, 8}));
        EXPECT_TRUE(pf::FileManager::removeExtendedAttribute(path, "other"));
        EXPECT_FALSE(pf::FileManager::extendedAttribute(path, "other"));
        // Removing an attribute that is already gone reports failure.
        EXPECT_FALSE(pf::FileManager::removeExtendedAttribute(path, "other"));
        EXPECT_FALSE(pf::FileManager::setExtendedAttribute(dir_ + "/missing", "a", {1}));

        if (sidecar) {
            // The sidecar of dir_/s is dir_/._s, readable by the owner only, and removing the file
            // takes its sidecar along.
            EXPECT_TRUE(pf::FileManager::fileExists(dir_ + "/._s"));
            EXPECT_EQ(modeOf(dir_ + "/._s"), 0600u);
            ASSERT_TRUE(pf::FileManager::removeItem(path));
            EXPECT_FALSE(pf::FileManager::fileExists(dir_ + "/._s"));
        }
    }
}

TEST_F(FileManagerTest, ContainerFoldersAreMadeUnderTheChosenContainer) {
    std::string container = dir_ + "/env-container";
    // With no explicit container set (TearDown clears it), the KX_CONTAINER_DIR variable is used;
    // it is unset at once, so later calls see only the explicit setting.
    ASSERT_EQ(::setenv("KX_CONTAINER_DIR", container.c_str(), 1), 0);
    EXPECT_EQ(pf::FileManager::containerDirectory(), container);
    ::unsetenv("KX_CONTAINER_DIR");

    // From here the explicit container wins, and each accessor returns a fixed subpath under it.
    pf::FileManager::setContainerDirectory(dir_ + "/c");
    EXPECT_EQ(pf::FileManager::cachesDirectory(), dir_ + "/c/Library/Caches");
    EXPECT_EQ(pf::FileManager::applicationSupportDirectory(),
              dir_ + "/c/Library/Application Support");
    EXPECT_EQ(pf::FileManager::documentsDirectory(), dir_ + "/c/Documents");
    EXPECT_EQ(pf::FileManager::temporaryDirectory(), dir_ + "/c/tmp");
    EXPECT_EQ(pf::FileManager::containerDirectoryForApplicationGroup("group.kx.widget"),
              dir_ + "/c/Shared/AppGroup/group.kx.widget");
    // Each folder on the way, the container itself included, must already exist as 0700 after the
    // accessor calls above.
    for (const char* sub : {"", "/Library", "/Library/Caches", "/Library/Application Support",
                            "/Documents", "/tmp", "/Shared/AppGroup/group.kx.widget"}) {
        SCOPED_TRACE(sub);
        EXPECT_EQ(modeOf(dir_ + "/c" + sub), 0700u);
    }
    // Empty names, "..", names with a slash or backslash, and names containing ".." all get an
    // empty result.
    for (const char* bad : {"", "..", "a/b", "a\\b", "x..y"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(pf::FileManager::containerDirectoryForApplicationGroup(bad));
    }
}

// Names of the temporaries atomic writes left in a folder.
std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    // The error_code overload turns a missing folder (the keychain folder before the child makes
    // it) into an empty list instead of an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename();
        if (name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
}

TEST_F(FileManagerTest, StaleTemporariesGoLiveOnesAndOtherFilesStay) {
    const std::string file = dir_ + "/prefs.plist";
    // Temporaries are named target + "." + 16 hex digits + ".tmp"; only names of this form for
    // this target are swept.
    const std::string stale = file + ".0123456789abcdef.tmp";
    const std::string live = file + ".fedcba9876543210.tmp";
    // The same pattern but for another target, so it must stay.
    const std::string other = dir_ + "/other.plist.0123456789abcdef.tmp";
    // Sixteen characters in the slot, but not hex, so it is kept.
    const std::string unlike = file + ".notahexnumber000.tmp";
    for (const auto& path : {stale, live, other, unlike}) {
        // Written atomically only so that each name exists as a real file.
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, std::string("x")));
    }
    // A writer still at work holds the lock on its temporary.
    pf::ScopedFd writer(::open(live.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(writer);
    // An exclusive flock marks a temporary as in use; the sweep skips it and counts only the files
    // it removed, here 1.
    ASSERT_EQ(0, ::flock(writer.get(), LOCK_EX));

    EXPECT_EQ(1u, pf::FileManager::removeStaleTemporaries(file));
    EXPECT_FALSE(pf::FileManager::fileExists(stale));
    EXPECT_TRUE(pf::FileManager::fileExists(live));
    EXPECT_TRUE(pf::FileManager::fileExists(other));
    EXPECT_TRUE(pf::FileManager::fileExists(unlike));

    // Once its writer is gone the temporary is stale; the next write of the file removes it.
    writer.reset();
    // Writing the target runs the same sweep, and the lock is released now.
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(file, std::string("new")));
    EXPECT_FALSE(pf::FileManager::fileExists(live));
    EXPECT_TRUE(pf::FileManager::fileExists(other));
}

// Killed over and over in the middle of its writes of user defaults and keychain items, as a
// widget process is by the system; the temporaries it leaves must be gone once the files are
// opened again.
TEST_F(FileManagerTest, TemporariesOfKilledWritersAreGoneAfterReopen) {
    using Clock = std::chrono::steady_clock;
    const std::string keychainDir = dir_ + "/keychain";
    int roundsWithLeftovers = 0;
    std::size_t leftovers = 0;
    // Runs at most 60 rounds and stops once 5 of them have left temporaries; leftovers keeps only
    // the last round's count, for the failure message.
    for (int round = 0; round < 60 && roundsWithLeftovers < 5; ++round) {
        // KX_STALE_CHILD carries this test's folder and is the only thing that makes the child
        // test run instead of skipping.
        const pid_t child = kxtest::spawnTest("StaleTemporaryChild.*", {"KX_STALE_CHILD=" + dir_});
        ASSERT_GT(child, 0);
        // Waits until the child is inside a write (a temporary exists), then kills it there.
        const auto giveUp = Clock::now() + std::chrono::seconds(20);
        // Spins with yield until a temporary appears in either folder or 20 seconds pass; the kill
        // lands inside a write only if the timing works out, hence the repeated rounds.
        while (temporariesIn(dir_).empty() && temporariesIn(keychainDir).empty() &&
               Clock::now() < giveUp) {
            std::this_thread::yield();
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::size_t left = temporariesIn(dir_).size() + temporariesIn(keychainDir).size();
        if (left > 0) ++roundsWithLeftovers;
        leftovers = left;
    }
    // If no round caught a write in progress, the sweep check below would prove nothing.
    ASSERT_GT(roundsWithLeftovers, 0) << "no kill landed inside a write";

    // Reopen, as the next process does: the first look at each file sweeps its temporaries.
    auto defaults = pf::UserDefaults::withFile(dir_ + "/prefs.plist");
    (void)defaults->objectForKey("blob");
    auto keychain = pf::Keychain::create(keychainDir);
    (void)keychain->password("svc", "acct");
    // A single read through each store must leave both folders free of .tmp files.
    EXPECT_EQ(std::vector<std::string>{}, temporariesIn(dir_)) << leftovers << " were left";
    EXPECT_EQ(std::vector<std::string>{}, temporariesIn(keychainDir));
    // What was stored whole is still readable.
    if (pf::FileManager::fileExists(dir_ + "/prefs.plist")) {
        auto blob = defaults->dataForKey("blob");
        ASSERT_TRUE(blob);
        EXPECT_EQ(512u * 1024, blob->size());
    }
}

TEST(StaleTemporaryChild, WritesUntilKilled) {
    const char* dir = std::getenv("KX_STALE_CHILD");
    // Skips unless started by the parent test, so an ordinary run passes over it.
    if (!dir) GTEST_SKIP() << "runs as the child process only";
    auto defaults = pf::UserDefaults::withFile(std::string(dir) + "/prefs.plist");
    auto keychain = pf::Keychain::create(std::string(dir) + "/keychain");
    // A guard against an orphan outliving its parent; the parent kills it long before.
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // n wraps at 256, so each write's content differs from the last; each round writes 512 KiB to
    // defaults and 256 KiB to the keychain, which keeps each write long enough to be killed
    // inside.
    for (std::uint8_t n = 0; std::chrono::steady_clock::now() < stop; ++n) {
        defaults->setObject(pf::Value(pf::Data(512 * 1024, n)), "blob");
        keychain->setPassword("svc", "acct", pf::Data(256 * 1024, n));
    }
}

}  // namespace
