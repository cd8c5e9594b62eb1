#include "executable_path.h"

#include <filesystem>
#include <system_error>

namespace tarn {
namespace {

std::string startPath;  // absolute, or empty when it could not be told

// The working directory holds no symbolic links, so "." and a leading ".."
// can be taken away as text; a ".." after a typed name stays, since that name
// may be a link to a folder elsewhere.
std::string joinToStartDirectory(std::filesystem::path path, std::string_view name) {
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

void recordStartPath(std::string_view name) {
  startPath.clear();
  if (name.empty()) return;
  if (name.front() == '/') {
    startPath = name;
    return;
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return;
  startPath = joinToStartDirectory(cwd, name);
}

Result<std::string> executablePath() {
  if (startPath.empty()) return fail("cannot find executable path");
  return startPath;
}

}  // namespace tarn
