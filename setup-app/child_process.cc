#include "child_process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "descriptor.h"

extern char** environ;

namespace tarn::setup::child {
namespace {

// Reads both pipes until both ends close, so neither can fill up and stall
// the child.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

Result<ChildExit> runChild(const std::string& program, const std::vector<std::string>& args) {
  int outPipe[2], errPipe[2];
  if (auto made = openPipe(outPipe); !made) return std::unexpected(made.error());
  Descriptor outRead(outPipe[0]), outWrite(outPipe[1]);
  if (auto made = openPipe(errPipe); !made) return std::unexpected(made.error());
  Descriptor errRead(errPipe[0]), errWrite(errPipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
  auto prepared = inheritOnlyStandardStreams(attributes, actions);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = prepared ? posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) : 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!prepared) return std::unexpected(prepared.error());
  if (rc != 0) return failErrno(rc);

  // Our copies of the write ends must go, or the reads never see the end.
  outWrite = Descriptor();
  errWrite = Descriptor();
  ChildExit exit;
  drain(outRead.get(), errRead.get(), exit.out, exit.err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failErrno(errno);
  }
  exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit;
}

}  // namespace tarn::setup::child
