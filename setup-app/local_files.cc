#include "local_files.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace tarn::setup::files {
namespace fs = std::filesystem;

namespace {

std::unexpected<Error> failCode(const std::error_code& ec) { return failErrno(ec.value()); }

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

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

Result<void> createFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return failCode(ec);
  if (!fs::is_directory(path, ec)) return failErrno(ENOTDIR);
  return {};
}

Result<void> removeItem(const std::string& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return failErrno(ENOENT);
  fs::remove_all(path, ec);
  if (ec) return failCode(ec);
  return {};
}

bool itemExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

Result<FileAttributes> attributes(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return failErrno(errno);
  FileAttributes a;
  a.type = S_ISREG(st.st_mode)   ? FileAttributes::Type::regular
           : S_ISDIR(st.st_mode) ? FileAttributes::Type::directory
           : S_ISLNK(st.st_mode) ? FileAttributes::Type::symlink
                                 : FileAttributes::Type::other;
  a.size = static_cast<std::uint64_t>(st.st_size);
  return a;
}

Result<std::string> readFile(const std::string& path) {
  Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (file.fd < 0) return failErrno(errno);
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = read(file.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno(errno);
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

Result<ChildExit> runChild(const std::string& program, const std::vector<std::string>& args) {
  int outPipe[2], errPipe[2];
  if (auto made = openPipe(outPipe); !made) return std::unexpected(made.error());
  Fd outRead{outPipe[0]}, outWrite{outPipe[1]};
  if (auto made = openPipe(errPipe); !made) return std::unexpected(made.error());
  Fd errRead{errPipe[0]}, errWrite{errPipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, outWrite.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errWrite.fd, STDERR_FILENO);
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
  close(outWrite.fd);
  outWrite.fd = -1;
  close(errWrite.fd);
  errWrite.fd = -1;
  ChildExit exit;
  drain(outRead.fd, errRead.fd, exit.out, exit.err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failErrno(errno);
  }
  exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit;
}

}  // namespace tarn::setup::files
