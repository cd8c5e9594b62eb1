// Real processes racing for the root's lock: exactly one wins, the others
// are refused at once, and the lock ends with its holder.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_io.h"
#include "remove_tree.h"
#include "store.h"
#include "temp_dir.h"

namespace tarn {
namespace {

const std::string kBusy = "another Tarn update is running; try again shortly";

// A child that waits for the start signal, tries the lock once, reports
// "won" or the error text, and holds what it won until told to go. Signals
// are bytes, not ends of file: every child inherits the others' pipe ends.
struct Contender {
  pid_t pid = -1;
  int report = -1;   // read end: the outcome
  int release = -1;  // write end: a byte lets the child go

  static Contender start(const std::string& root, int go) {
    int out[2], hold[2];
    if (pipe(out) != 0 || pipe(hold) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      close(hold[1]);
      char byte;
      (void)!read(go, &byte, 1);
      auto lock = lockRoot(root);
      std::string outcome = lock ? "won" : lock.error().text;
      (void)!write(out[1], outcome.data(), outcome.size());
      close(out[1]);
      (void)!read(hold[0], &byte, 1);
      _exit(0);
    }
    close(out[1]);
    close(hold[0]);
    return {pid, out[0], hold[1]};
  }

  // The outcome, or "(no answer)" when the child is still waiting after a
  // generous guard time: the lock must never make a process wait.
  std::string outcome() const {
    pollfd p{report, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return "(no answer)";
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(report, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  void finish(bool alive = true) {
    if (alive) (void)!write(release, "x", 1);
    close(release);
    close(report);
    int status;
    waitpid(pid, &status, 0);
  }
};

TEST(LockRaceTest, ExactlyOneOfTwoProcessesWins) {
  test::TempDir root;
  for (int round = 0; round < 50; ++round) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    Contender a = Contender::start(root.path(), go[0]);
    Contender b = Contender::start(root.path(), go[0]);
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    ASSERT_EQ(write(go[1], "xx", 2), 2);  // both start together
    close(go[0]);
    close(go[1]);
    // The winner keeps holding while the loser answers: no waiting allowed.
    std::string first = a.outcome();
    std::string second = b.outcome();
    EXPECT_TRUE((first == "won" && second == kBusy) || (first == kBusy && second == "won"))
        << "round " << round << ": " << first << " / " << second;
    EXPECT_FALSE(lockRoot(root.path())) << "round " << round;
    a.finish();
    b.finish();
    EXPECT_TRUE(lockRoot(root.path())) << "round " << round;
  }
}

TEST(LockRaceTest, LockEndsWhenItsHolderIsKilled) {
  test::TempDir root;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  Contender holder = Contender::start(root.path(), go[0]);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[0]);
  close(go[1]);
  ASSERT_EQ(holder.outcome(), "won");
  auto refused = lockRoot(root.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kBusy);
  kill(holder.pid, SIGKILL);
  holder.finish(false);
  EXPECT_TRUE(lockRoot(root.path()));
}

// A child stopped inside lockRoot, between the opening of the lock file and
// the flock, until the test lets it go on.
struct LateLocker {
  pid_t pid = -1;
  int opened = -1;  // read end: a byte once the lock file is open
  int go = -1;      // write end: a byte lets it flock
  int report = -1;  // read end: "won" or the error text, at its end

  static LateLocker start(const std::string& root) {
    int openedPipe[2], goPipe[2], out[2];
    if (pipe(openedPipe) != 0 || pipe(goPipe) != 0 || pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
      close(openedPipe[0]);
      close(goPipe[1]);
      close(out[0]);
      bool first = true;
      auto lock = lockRoot(root, [&](int) {
        if (!std::exchange(first, false)) return;
        char byte;
        (void)!write(openedPipe[1], "x", 1);
        (void)!read(goPipe[0], &byte, 1);
      });
      std::string outcome = lock ? "won" : lock.error().text;
      (void)!write(out[1], outcome.data(), outcome.size());
      close(out[1]);
      char byte;
      (void)!read(goPipe[0], &byte, 1);  // holds what it won until told to go
      _exit(0);
    }
    close(openedPipe[1]);
    close(goPipe[0]);
    close(out[1]);
    return {pid, openedPipe[0], goPipe[1], out[0]};
  }

  bool waitOpened() const {
    char byte;
    return read(opened, &byte, 1) == 1;
  }

  std::string letGo() const {
    if (write(go, "x", 1) != 1) return "(no answer)";
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(report, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  void finish() {
    (void)!write(go, "x", 1);
    close(go);
    close(opened);
    close(report);
    int status;
    waitpid(pid, &status, 0);
  }
};

// An uninstall removes the root, lock file and all, while a process has
// opened the old lock file but not yet locked it; the root is made again.
// The late process must lock the file that now carries the name, or nothing:
// a lock on the removed file would let two processes work on one root.
TEST(LockRaceTest, ALockFileRemovedBeforeTheFlockIsNotHeld) {
  for (bool newHolder : {true, false}) {
    SCOPED_TRACE(newHolder ? "the new lock file is held" : "the new lock file is free");
    test::TempDir home;
    const std::string root = home / "root";
    ASSERT_TRUE(makeFolders(root));
    LateLocker late = LateLocker::start(root);
    ASSERT_GT(late.pid, 0);
    ASSERT_TRUE(late.waitOpened());
    ASSERT_TRUE(removeTree(root));
    ASSERT_TRUE(makeFolders(root));
    std::optional<RootLock> holder;
    if (newHolder) {
      auto taken = lockRoot(root);
      ASSERT_TRUE(taken);
      holder.emplace(std::move(*taken));
    }
    const std::string outcome = late.letGo();
    if (newHolder) {
      EXPECT_EQ(outcome, kBusy);
    } else {
      EXPECT_EQ(outcome, "won");
      auto second = lockRoot(root);
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().text, kBusy);
    }
    late.finish();
  }
}

}  // namespace
}  // namespace tarn
