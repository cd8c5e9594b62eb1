#include "executable_path.h"

#include <mach-o/dyld.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tarn {
namespace {

std::string startCwd;  // working directory at start, for a relative path

// The working directory holds no symbolic links, so "." and a leading ".."
// can be taken away as text; a ".." after a typed name stays, since that name
// may be a link to a folder elsewhere.
std::string joinToStartDirectory(std::filesystem::path path, const std::string& name) {
  bool typed = false;
  for (const auto& part : std::filesystem::path(name)) {
    if (part.empty() || part == ".") continue;
    if (part == ".." && !typed) {
      path = path.parent_path();
      continue;
    }
    path /= part;
    typed = true;
  }
  return path.string();
}

}  // namespace

void recordStartup(int, char**) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) startCwd = cwd.string();
}

Result<std::string> executablePath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return fail("cannot find executable path");
  std::string path(buffer.data());
  if (path.empty()) return fail("cannot find executable path");
  if (path.front() == '/') return path;
  if (startCwd.empty()) return fail("cannot find executable path");
  return joinToStartDirectory(startCwd, path);
}

}  // namespace tarn
