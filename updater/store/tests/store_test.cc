#include "store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "file_io.h"
#include "files.h"
#include "release_zip.h"
#include "root_layout.h"
#include "setup_files.h"
#include "temp_dir.h"
#include "updater.h"
#include "user_home.h"

namespace tarn {
namespace {

using test::exists;
using test::listing;
using test::readFile;
using test::releaseZip;
using test::verifiedReleaseOf;
using test::writeFile;

const char* const kRefused = "installation path is not a regular directory";

// The root's entries as the store names them.
const std::string kExtension(root_layout::kExtension);
const std::string kPrevious(root_layout::kPrevious);
const std::string kLock(root_layout::kLock);
const std::string kStage(root_layout::kStagePrefix);

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Names directly in `folder`, folders with a trailing slash, less the lock
// file that every step under the lock leaves.
std::set<std::string> topLevel(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name == kLock) continue;
    out.insert(entry.is_directory() && !entry.is_symlink() ? name + "/" : name);
  }
  return out;
}

// Which release a folder holds, read from the script every test release has.
std::string versionIn(const std::string& folder) {
  std::string script = readFile(folder + "/background.js");
  return script.substr(3, script.size() - 4);
}

// The root's path is part of the contract, so it is spelled out here.
TEST(DefaultRootTest, JoinsHomeWithTheFixedPath) {
  struct Case {
    UserEnvironment env;
    std::string rootOrError;
  };
  const std::vector<Case> cases = {
      {{.home = "/home/ann"}, "/home/ann/Library/Application Support/Tarn Beta"},
      {{.home = "/home/ann", .configHome = "/home/ann/.other"}, "/home/ann/Library/Application Support/Tarn Beta"},
      {{.home = ""}, "$HOME is not defined"},
      {{.home = std::nullopt}, "$HOME is not defined"},
      {{.home = "home/ann"}, "$HOME is not an absolute path"},
      {{.home = "./ann"}, "$HOME is not an absolute path"},
  };
  for (const auto& c : cases) {
    auto root = defaultRoot(c.env);
    EXPECT_EQ(root ? *root : root.error().text, c.rootOrError) << c.env.home.value_or("(unset)");
  }
}

// Without an argument it reads this process's HOME.
TEST(DefaultRootTest, ReadsTheProcesssHome) {
  for (const auto& home : {std::optional<std::string>("/home/bo"), std::optional<std::string>()}) {
    test::ScopedUserEnvironment process({.home = home});
    auto read = defaultRoot();
    auto given = defaultRoot({.home = home});
    EXPECT_EQ(read ? *read : read.error().text, given ? *given : given.error().text) << home.value_or("(unset)");
  }
}

class StoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    u.root = dir / "root";
    ASSERT_EQ(mkdir(u.root.c_str(), 0700), 0);
  }

  std::string at(const std::string& name) const { return u.root + "/" + name; }

  // Puts a whole release of `version` at root/name, as an earlier commit would.
  void place(const std::string& name, const std::string& version) {
    ASSERT_EQ(mkdir(at(name).c_str(), 0700), 0);
    writeFile(at(name) + "/manifest.json", test::manifestJson(version));
    writeFile(at(name) + "/background.js", "// " + version + "\n");
  }

  // The store's steps as a process takes them, each under the root's lock.
  Result<void> recover() {
    auto lock = lockRoot(u.root);
    if (!lock) return std::unexpected(lock.error());
    return u.recover(*lock);
  }
  Result<void> commit(std::string_view archive, const VerifiedRelease& rel) {
    auto lock = lockRoot(u.root);
    if (!lock) return std::unexpected(lock.error());
    return u.commit(*lock, archive, rel);
  }

  Result<void> commitVersion(const std::string& version) {
    std::string zip = releaseZip(version);
    return commit(zip, verifiedReleaseOf(zip, version));
  }

  test::TempDir dir;
  updater u;
};

TEST_F(StoreTest, RealDirectoryAcceptsOnlyAFolderItself) {
  ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
  writeFile(at("file"), "x");
  ASSERT_EQ(symlink(at("folder").c_str(), at("link").c_str()), 0);
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"folder", std::nullopt}, {"missing", strerror(ENOENT)}, {"file", kRefused}, {"link", kRefused},
      {"fifo", kRefused},
  };
  for (const auto& c : cases) {
    auto result = realDirectory(at(c.name));
    if (!c.error) {
      EXPECT_TRUE(result) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().text, *c.error) << c.name;
    }
  }
}

TEST_F(StoreTest, PrepareCreatesTheRootAndRefusesWhatIsNotAFolder) {
  ASSERT_EQ(mkdir(at("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(at("real").c_str(), at("link").c_str()), 0);
  writeFile(at("file"), "x");
  struct Case {
    std::string root;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {at("new/parent/root"), std::nullopt},
      {at("real"), std::nullopt},
      {at("link"), kRefused},
      {at("file"), strerror(ENOTDIR)},
      {at("file/below"), strerror(ENOTDIR)},
  };
  for (const auto& c : cases) {
    updater other{.root = c.root};
    auto result = other.prepare();
    if (!c.error) {
      EXPECT_TRUE(result) << c.root << ": " << result.error().text;
    } else {
      ASSERT_FALSE(result) << c.root;
      EXPECT_EQ(result.error().text, *c.error) << c.root;
    }
  }
  int folderMode = static_cast<int>(0700 & ~currentUmask());
  for (const char* made : {"new", "new/parent", "new/parent/root"}) {
    EXPECT_EQ(test::modeOf(at(made)), folderMode) << made;
  }
}

// Only lockRoot makes the proof that the lock is held, and it is never copied.
static_assert(!std::is_constructible_v<RootLock, int>);
static_assert(!std::is_copy_constructible_v<RootLock>);

TEST_F(StoreTest, LockIsExclusiveUntilUnlockedAndKeepsItsFile) {
  writeFile(at(kLock), "left by someone", 0644);
  std::optional<RootLock> moved;
  {
    auto first = lockRoot(u.root);
    ASSERT_TRUE(first) << first.error().text;
    auto second = lockRoot(u.root);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "another Tarn update is running; try again shortly");
    moved.emplace(std::move(*first));
  }  // a moved-from lock holds nothing to release
  EXPECT_FALSE(lockRoot(u.root));
  moved.reset();
  EXPECT_TRUE(lockRoot(u.root));
  EXPECT_EQ(readFile(at(kLock)), "left by someone");
  EXPECT_EQ(test::modeOf(at(kLock)), 0644);
}

TEST_F(StoreTest, LockFileIsCreatedPrivate) {
  ASSERT_TRUE(lockRoot(u.root));
  EXPECT_EQ(test::modeOf(at(kLock)), static_cast<int>(0600 & ~currentUmask()));
  EXPECT_EQ(readFile(at(kLock)), "");

  auto missing = lockRoot(at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, strerror(ENOENT));
}

// update.lock in any state but a regular file of ours is refused by name,
// never followed and never created elsewhere; the doctor's check says the
// same. A link to a device that another process locks is not "busy".
TEST_F(StoreTest, LockRefusesAnyLockFileButARegularFileOfOurs) {
  const std::string lock = at(kLock);
  const std::string tail = ", then try again";
  // Held by this process, as any unrelated one may hold it (where the
  // device takes locks at all).
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  (void)flock(devNull, LOCK_EX | LOCK_NB);
  struct Case {
    const char* state;
    std::function<void(StoreTest&)> arrange;
    std::string error;  // after the lock file's path
    bool asRootOnly = false;
  };
  const std::vector<Case> cases = {
      {"folder", [](StoreTest& t) { ASSERT_EQ(mkdir(t.at(kLock).c_str(), 0700), 0); },
       " is a folder, not a lock file; move the folder out of the way" + tail},
      {"link to a locked device", [](StoreTest& t) { ASSERT_EQ(symlink("/dev/null", t.at(kLock).c_str()), 0); },
       " is a symbolic link, not a lock file; remove the link" + tail},
      {"link to nothing in an existing folder",
       [](StoreTest& t) {
         ASSERT_EQ(mkdir(t.at("outside").c_str(), 0700), 0);
         ASSERT_EQ(symlink(t.at("outside/lock").c_str(), t.at(kLock).c_str()), 0);
       },
       " is a symbolic link, not a lock file; remove the link" + tail},
      {"fifo", [](StoreTest& t) { ASSERT_EQ(mkfifo(t.at(kLock).c_str(), 0600), 0); },
       " is not a regular file; remove it" + tail},
      {"another user's file",
       [](StoreTest& t) {
         writeFile(t.at(kLock), "", 0444);
         ASSERT_EQ(chown(t.at(kLock).c_str(), 65534, 65534), 0);
       },
       " belongs to another user; remove it" + tail, true},
  };
  for (const auto& c : cases) {
    if (c.asRootOnly && geteuid() != 0) continue;
    test::removeAll(u.root);
    ASSERT_EQ(mkdir(u.root.c_str(), 0700), 0);
    c.arrange(*this);
    auto locked = lockRoot(u.root);
    ASSERT_FALSE(locked) << c.state;
    EXPECT_EQ(locked.error().text, lock + c.error) << c.state;
    auto checked = usableLockFile(u.root);
    ASSERT_FALSE(checked) << c.state;
    EXPECT_EQ(checked.error().text, locked.error().text) << c.state;
  }
  close(devNull);
  EXPECT_FALSE(exists(at("outside/lock")));

  test::removeAll(u.root);
  ASSERT_EQ(mkdir(u.root.c_str(), 0700), 0);
  EXPECT_TRUE(usableLockFile(u.root)) << "absent: lockRoot makes it";
  EXPECT_FALSE(exists(lock));
  ASSERT_TRUE(lockRoot(u.root));
  EXPECT_TRUE(usableLockFile(u.root));
}

TEST_F(StoreTest, RecoverRestoresOnlyARealPreviousFolder) {
  struct Case {
    const char* state;
    std::function<void(StoreTest&)> arrange;
    std::optional<std::string> error;
    std::set<std::string> after;  // top level of the root afterwards
  };
  const std::vector<Case> cases = {
      {"empty", [](StoreTest&) {}, std::nullopt, {}},
      {"installed",
       [](StoreTest& t) {
         t.place(kExtension, "2.0");
         t.place(kPrevious, "1.0");
       },
       std::nullopt,
       {kExtension + "/", kPrevious + "/"}},
      {"broken", [](StoreTest& t) { t.place(kPrevious, "1.0"); }, std::nullopt, {kExtension + "/"}},
      {"extension is a link to a valid folder",
       [](StoreTest& t) {
         t.place("elsewhere", "2.0");
         ASSERT_EQ(symlink(t.at("elsewhere").c_str(), t.at(kExtension).c_str()), 0);
       },
       kRefused,
       {"elsewhere/", kExtension}},
      {"extension is a file", [](StoreTest& t) { writeFile(t.at(kExtension), "x"); }, kRefused, {kExtension}},
      {"previous is a file", [](StoreTest& t) { writeFile(t.at(kPrevious), "x"); }, kRefused, {kPrevious}},
      {"previous is a link",
       [](StoreTest& t) {
         t.place("elsewhere", "1.0");
         ASSERT_EQ(symlink(t.at("elsewhere").c_str(), t.at(kPrevious).c_str()), 0);
       },
       kRefused,
       {"elsewhere/", kPrevious}},
  };
  for (const auto& c : cases) {
    test::removeAll(u.root);
    ASSERT_EQ(mkdir(u.root.c_str(), 0700), 0);
    c.arrange(*this);
    auto result = recover();
    if (!c.error) {
      EXPECT_TRUE(result) << c.state << ": " << result.error().text;
    } else {
      ASSERT_FALSE(result) << c.state;
      EXPECT_EQ(result.error().text, *c.error) << c.state;
    }
    EXPECT_EQ(topLevel(u.root), c.after) << c.state;
  }
  // The broken root got its release back whole.
  test::removeAll(u.root);
  ASSERT_EQ(mkdir(u.root.c_str(), 0700), 0);
  place(kPrevious, "1.0");
  ASSERT_TRUE(recover());
  EXPECT_EQ(versionIn(at(kExtension)), "1.0");
}

TEST_F(StoreTest, FirstInstallationLeavesOnlyTheExtension) {
  auto result = commitVersion("1.0");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(topLevel(u.root), (std::set<std::string>{kExtension + "/"}));
  EXPECT_EQ(listing(at(kExtension)),
            (std::set<std::string>{"manifest.json", "background.js", "pages/", "pages/options.html"}));
  EXPECT_EQ(versionIn(at(kExtension)), "1.0");
  EXPECT_EQ(test::modeOf(at(kExtension)), static_cast<int>(0700 & ~currentUmask()));
}

TEST_F(StoreTest, UpdatesRotateTheReplacedFolderToPrevious) {
  for (const char* version : {"1.0", "2.0", "3.0"}) {
    auto result = commitVersion(version);
    ASSERT_TRUE(result) << version << ": " << result.error().text;
  }
  EXPECT_EQ(topLevel(u.root), (std::set<std::string>{kExtension + "/", kPrevious + "/"}));
  EXPECT_EQ(versionIn(at(kExtension)), "3.0");
  EXPECT_EQ(versionIn(at(kPrevious)), "2.0");
}

TEST_F(StoreTest, UpdateKeepsTheProbeFileWithTheReplacedFolder) {
  place(kExtension, "1.0");
  writeFile(root_layout::path(at(kExtension), setup_files::kProbe), "{}");
  ASSERT_TRUE(commitVersion("2.0"));
  EXPECT_FALSE(exists(root_layout::path(at(kExtension), setup_files::kProbe)));
  EXPECT_TRUE(exists(root_layout::path(at(kPrevious), setup_files::kProbe)));
}

TEST_F(StoreTest, UpdateReplacesWhateverLiesAtPrevious) {
  place(kExtension, "1.0");
  place("target", "0.1");
  ASSERT_EQ(symlink(at("target").c_str(), at(kPrevious).c_str()), 0);
  ASSERT_TRUE(commitVersion("2.0"));
  EXPECT_EQ(topLevel(u.root), (std::set<std::string>{kExtension + "/", kPrevious + "/", "target/"}));
  EXPECT_EQ(versionIn(at(kPrevious)), "1.0");
  EXPECT_EQ(versionIn(at("target")), "0.1");  // the link went, not what it pointed to
}

TEST_F(StoreTest, FailedCommitLeavesTheInstallationAlone) {
  struct Case {
    const char* what;
    std::function<void(StoreTest&)> arrange;
    std::function<Result<void>(StoreTest&)> commit;
    std::string error;
    std::set<std::string> after;
  };
  auto refusedArchive = [](StoreTest& t) {
    test::ZipWriter zip;
    zip.file("manifest.json", test::manifestJson("3.0")).file("../escape", "x");
    std::string bytes = zip.bytes();
    return t.commit(bytes, verifiedReleaseOf(bytes, "3.0"));
  };
  auto installed = [](StoreTest& t) {
    t.place(kExtension, "2.0");
    t.place(kPrevious, "1.0");
  };
  const std::vector<Case> cases = {
      {"extraction fails", installed, refusedArchive, "unsafe archive path", {kExtension + "/", kPrevious + "/"}},
      {"wrong checksum",
       installed,
       [](StoreTest& t) {
         std::string zip = releaseZip("3.0");
         return t.commit(zip, verifiedReleaseOf(zip + "x", "3.0"));
       },
       "download checksum did not match",
       {kExtension + "/", kPrevious + "/"}},
      {"extension is a link",
       [](StoreTest& t) {
         t.place("elsewhere", "2.0");
         ASSERT_EQ(symlink(t.at("elsewhere").c_str(), t.at(kExtension).c_str()), 0);
       },
       [](StoreTest& t) { return t.commitVersion("3.0"); },
       kRefused,
       {"elsewhere/", kExtension}},
  };
  for (const auto& c : cases) {
    test::removeAll(u.root);
    ASSERT_EQ(mkdir(u.root.c_str(), 0700), 0);
    c.arrange(*this);
    auto result = c.commit(*this);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().text, c.error) << c.what;
    EXPECT_EQ(topLevel(u.root), c.after) << c.what;
    EXPECT_EQ(versionIn(at(kExtension)), "2.0") << c.what;
    if (exists(at(kPrevious))) {
      EXPECT_EQ(versionIn(at(kPrevious)), "1.0") << c.what;
    }
  }
}

TEST_F(StoreTest, CommitLeavesAStageFromAnEarlierCrashInPlace) {
  place(kExtension, "1.0");
  ASSERT_EQ(mkdir(at(kStage + "crashed").c_str(), 0700), 0);
  writeFile(at(kStage + "crashed/half.js"), "//");
  ASSERT_TRUE(commitVersion("2.0"));
  EXPECT_EQ(topLevel(u.root), (std::set<std::string>{kStage + "crashed/", kExtension + "/", kPrevious + "/"}));
  EXPECT_TRUE(exists(at(kStage + "crashed/half.js")));
}

// Only a killed process can leave a stage behind while the lock is free; the
// next one to recover under the lock clears them, however deep, and nothing
// else. Taking the lock alone changes nothing.
TEST_F(StoreTest, RecoverRemovesStagesThatKilledProcessesLeft) {
  place(kExtension, "1.0");
  ASSERT_EQ(mkdir(at(kStage + "crashed").c_str(), 0700), 0);
  writeFile(at(kStage + "crashed/half.js"), "//");
  std::string deep = at(kStage + "deep");
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    deep += "/d";
  }
  writeFile(at("stage-note"), "not a stage");
  auto lock = lockRoot(u.root);
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_EQ(topLevel(u.root),
            (std::set<std::string>{kStage + "crashed/", kStage + "deep/", kExtension + "/", "stage-note"}));
  ASSERT_TRUE(u.recover(*lock));
  EXPECT_EQ(topLevel(u.root), (std::set<std::string>{kExtension + "/", "stage-note"}));
}

// The folder is read only when it may hold more than `extension` and
// `previous`: one stage beside both is found all the same.
TEST_F(StoreTest, RecoverRemovesAStageBesideExtensionAndPrevious) {
  place(kExtension, "2.0");
  place(kPrevious, "1.0");
  ASSERT_EQ(mkdir(at(kStage + "crashed").c_str(), 0700), 0);
  auto lock = lockRoot(u.root);
  ASSERT_TRUE(lock) << lock.error().text;
  ASSERT_TRUE(u.recover(*lock));
  EXPECT_EQ(topLevel(u.root), (std::set<std::string>{kExtension + "/", kPrevious + "/"}));
}

// Only a lock held elsewhere is busy; any other refusal of the flock is the
// platform's own and passed on. A descriptor closed under it is one (the
// lock's own close then finds nothing to close).
TEST_F(StoreTest, LockPassesOnFlockFailuresOtherThanBusy) {
  auto lock = lockRoot(u.root, [](int fd) { close(fd); });
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().text, strerror(EBADF));
}

// Under a umask without owner read, a stage made with mkdir's default mode
// could not be listed, so a refused release would leave it behind.
TEST_F(StoreTest, RefusedCommitLeavesNoStageWhateverTheUmask) {
  place(kExtension, "1.0");
  test::ZipWriter zip;
  zip.file("manifest.json", test::manifestJson("2.0")).file("deep/er/file.js", "//").file("../escape", "x");
  std::string bytes = zip.bytes();
  mode_t saved = umask(0577);
  auto result = commit(bytes, verifiedReleaseOf(bytes, "2.0"));
  umask(saved);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "unsafe archive path");
  EXPECT_EQ(topLevel(u.root), (std::set<std::string>{kExtension + "/"}));
}

// A stage deeper than the open-file limit is still removed: the remover holds
// one folder open at a time, not one per level.
TEST_F(StoreTest, RefusedDeepReleaseLeavesNoStageUnderALowOpenFileLimit) {
  place(kExtension, "1.0");
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "d/";
  test::ZipWriter zip;
  zip.file("manifest.json", test::manifestJson("2.0")).file(deep + "file.js", "//").file("../escape", "x");
  std::string bytes = zip.bytes();
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto result = commit(bytes, verifiedReleaseOf(bytes, "2.0"));
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "unsafe archive path");
  EXPECT_EQ(topLevel(u.root), (std::set<std::string>{kExtension + "/"}));
}

}  // namespace
}  // namespace tarn
