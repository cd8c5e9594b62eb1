#include "tool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "file_io.h"
#include "remove_tree.h"

namespace tarn::release_tool {
namespace {

std::unexpected<Error> failPath(const std::string& path, int err) { return fail(path + ": " + std::strerror(err)); }

Result<void> writeNew(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failPath(path, errno);
  // Published files are public: readable by the web server whatever the umask.
  int err = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  if (err == 0) {
    if (auto written = writeAll(fd, bytes); !written) {
      ::close(fd);
      return fail(path + ": " + written.error().text);
    }
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return failPath(path, err);
  return {};
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  auto bytes = tarn::readWholeFile(path);
  if (!bytes) return fail(path + ": " + bytes.error().text);
  return bytes;
}

Result<void> publishFiles(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(folder + ": " + ec.message());
  std::vector<std::string> written;
  const auto discard = [&written] {
    for (const auto& path : written) ::unlink(path.c_str());
  };
  for (const auto& [name, bytes] : files) {
    const std::string temporary = folder + "/" + name + ".new";
    written.push_back(temporary);
    if (auto ok = writeNew(temporary, bytes); !ok) {
      discard();
      return ok;
    }
  }
  for (const auto& [name, bytes] : files) {
    const std::string target = folder + "/" + name;
    if (::rename((target + ".new").c_str(), target.c_str()) != 0) {
      const int err = errno;
      discard();
      return failPath(target, err);
    }
  }
  return {};
}

Result<ScratchFolder> ScratchFolder::create() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarn-release-XXXXXX";
  if (!::mkdtemp(pattern.data())) return failPath(pattern, errno);
  return ScratchFolder(std::move(pattern));
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  (void)removeTree(path_);
}

}  // namespace tarn::release_tool
