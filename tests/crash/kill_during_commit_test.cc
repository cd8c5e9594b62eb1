// Commits run in child processes that are killed with SIGKILL at random
// moments. After every kill the root must still hold one whole release in
// `extension`, `previous` must be whole or absent, and the next run must be
// able to recover and commit. TARN_CRASH_TRIALS and TARN_CRASH_SEED set the
// number of kills and the random seed (printed, to replay a failure).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "manifest.h"
#include "release_zip.h"
#include "root_layout.h"
#include "store.h"
#include "temp_dir.h"
#include "updater.h"

namespace tarn {
namespace {

struct TestRelease {
  std::string version;
  std::map<std::string, std::string> files;  // path -> content
  std::set<std::string> paths;               // as test::listing reports them
  std::string zip;
  std::optional<VerifiedRelease> rel;  // set once the archive is made
};

// Enough files that a commit spends real time unpacking and flushing, so
// the kills land in every phase.
TestRelease makeRelease(const std::string& version) {
  TestRelease r{.version = version};
  r.files["manifest.json"] = test::manifestJson(version);
  for (int i = 0; i < 24; ++i) {
    r.files["scripts/part" + std::to_string(i) + ".js"] =
        "// " + version + "\n" + std::string(1000 + 150 * i, static_cast<char>('a' + i));
  }
  r.files["pages/options.html"] = "<p>" + version + "</p>\n";
  test::ZipWriter zip;
  zip.folder("scripts").folder("pages");
  r.paths = {"scripts/", "pages/"};
  for (const auto& [path, content] : r.files) {
    zip.file(path, content);
    r.paths.insert(path);
  }
  r.zip = zip.bytes();
  r.rel = test::verifiedReleaseOf(r.zip, version);
  return r;
}

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// True once `child` has ended on its own (then it is reaped by the caller).
bool exited(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* text = getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

class KillDuringCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"1.0", "1.1", "1.2"}) releases.push_back(makeRelease(v));
    u.root = dir / std::string(root_layout::kName);
  }

  std::string extension() const { return root_layout::path(u.root, root_layout::kExtension); }
  std::string previous() const { return root_layout::path(u.root, root_layout::kPrevious); }

  const TestRelease& next(std::size_t i) const { return releases[i % releases.size()]; }

  // The version of the release that `folder` holds exactly, file for file.
  std::optional<std::string> wholeRelease(const std::string& folder) const {
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    auto paths = test::listing(folder);
    for (const auto& r : releases) {
      if (paths != r.paths) continue;
      bool same = true;
      for (const auto& [path, content] : r.files) same = same && test::readFile(folder + "/" + path) == content;
      if (same && validateManifest(folder, r.version)) return r.version;
    }
    return std::nullopt;
  }

  // One run of the real flow, as a process of the updater would do it.
  Result<void> run(const TestRelease& r) const {
    if (auto ready = u.prepare(); !ready) return ready;
    auto lock = lockRoot(u.root);
    if (!lock) return std::unexpected(lock.error());
    if (auto recovered = u.recover(*lock); !recovered) return recovered;
    return u.commit(*lock, r.zip, *r.rel);
  }

  // Commits one release after another until killed.
  [[noreturn]] void commitForever(std::size_t first) const {
    for (std::size_t i = first;; ++i) {
      if (!run(next(i))) _exit(3);
    }
  }

  std::chrono::microseconds timeOneCommit(std::size_t i) const {
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(run(next(i)));
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  }

  test::TempDir dir;
  updater u;
  std::vector<TestRelease> releases;
};

TEST_F(KillDuringCommitTest, RootStaysWholeWhereverTheProcessDies) {
  const std::uint64_t trials = envNumber("TARN_CRASH_TRIALS", 200);
  const std::uint64_t seed = envNumber("TARN_CRASH_SEED", std::random_device{}());
  std::cout << "crash trials " << trials << ", seed " << seed << std::endl;
  std::mt19937_64 random(seed);

  // Kill anywhere within about two commits, measured on this machine.
  ASSERT_TRUE(run(next(0)));
  auto window = (timeOneCommit(1) + timeOneCommit(2) + timeOneCommit(3)) * 2 / 3;
  std::uniform_int_distribution<std::int64_t> delay(0, window.count());
  std::uniform_int_distribution<std::int64_t> shortDelay(0, 300);

  std::map<std::string, int> seen;  // what the kills left behind, for the log
  for (std::uint64_t trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial) + ", seed " + std::to_string(seed));
    // Every eighth kill hits a first installation into an empty root.
    bool fresh = trial % 8 == 7;
    if (fresh) test::removeAll(u.root);
    std::string before = fresh ? "" : *wholeRelease(extension());

    // Every other kill waits for the exchange and then strikes within the
    // short rotation of `previous` that follows it; the rest land anywhere.
    bool afterExchange = !fresh && trial % 2 == 1;
    ino_t installed = inodeOf(extension());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) commitForever(trial + 1);
    if (afterExchange) {
      while (inodeOf(extension()) == installed && !exited(child)) {
      }
      usleep(static_cast<useconds_t>(shortDelay(random)));
    } else {
      usleep(static_cast<useconds_t>(delay(random)));
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with status " << WEXITSTATUS(status);

    auto installedRelease = wholeRelease(extension());
    bool previousAbsent = !test::exists(previous());
    if (fresh && !test::exists(extension())) {
      EXPECT_TRUE(previousAbsent);
      ++seen["first installation cut short"];
    } else {
      ASSERT_TRUE(installedRelease) << "extension is not one whole release";
      ++seen[*installedRelease == before ? "old release in place" : "new release in place"];
    }
    EXPECT_TRUE(previousAbsent || wholeRelease(previous())) << "previous is not whole";

    // The next run takes the lock the dead process held, recovers and commits.
    const TestRelease& after = next(trial);
    auto result = run(after);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(wholeRelease(extension()), after.version);
    EXPECT_TRUE(!test::exists(previous()) || wholeRelease(previous()));
  }
  for (const auto& [what, count] : seen) std::cout << "  " << what << ": " << count << std::endl;
}

}  // namespace
}  // namespace tarn
