#include "executable_path.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

namespace tarn {
namespace {

std::string startPath;  // absolute, or empty when it could not be told

// A path that holds no "/" was found through PATH by whoever started us; the
// kernel keeps the name it was actually given in the auxiliary vector.
std::string_view startName(int argc, char** argv) {
  if (argc > 0 && argv[0] && std::string_view(argv[0]).find('/') != std::string_view::npos) return argv[0];
  auto* execfn = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  return execfn ? execfn : "";
}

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

void recordStartup(int argc, char** argv) {
  startPath.clear();
  std::string_view name = startName(argc, argv);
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
