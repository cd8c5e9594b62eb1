// The doctor while another program holds update.lock: Linux tells who in
// /proc/locks. The holder is util-linux's flock(1), a program not ours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "process.h"
#include "user_home.h"

namespace tarn {
namespace {

constexpr const char* kFlock = "/usr/bin/flock";

// `flock` holding the lock file until its input closes; it holds the lock
// once it has said so.
class ForeignHolder {
 public:
  explicit ForeignHolder(const std::string& lockFile) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(kFlock, kFlock, "-n", lockFile.c_str(), "sh", "-c", "echo held; exec cat", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    char said[5] = {};
    held_ = read(out[0], said, 4) == 4 && std::string(said) == "held";
    close(out[0]);
  }
  ~ForeignHolder() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool held_ = false;
};

TEST(DoctorLock, NamesTheProgramThatHoldsTheLockAndTakesNoLock) {
  if (!std::filesystem::exists(kFlock)) GTEST_SKIP() << "needs util-linux's flock";
  test::UserHome home;
  ASSERT_EQ(test::runProcess({TARN_UPDATER_PATH, "--install"}, {.env = home.processEnv()}).status, 0);
  const std::string content = test::readFile(home.lockFile());
  {
    ForeignHolder holder(home.lockFile());
    ASSERT_TRUE(holder.held());
    auto r = test::runProcess({TARN_UPDATER_PATH, "--doctor"}, {.env = home.processEnv()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.out.find("\nproblem: " + home.lockFile() + " is held now by flock (process " + std::to_string(holder.pid()) +
                   "), so every request and installation fail with \"another Tarn update is running; try "
                   "again shortly\" until it lets go; if it is not an update that is running, end it\n"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(test::runProcess({TARN_UPDATER_PATH, "--install"}, {.env = home.processEnv()}).err,
              "another Tarn update is running; try again shortly\n");
  }
  // Once the holder is gone, all is well again: the doctor held nothing.
  auto after = test::runProcess({TARN_UPDATER_PATH, "--doctor"}, {.env = home.processEnv()});
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(test::readFile(home.lockFile()), content);
}

}  // namespace
}  // namespace tarn
