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
  // Lexical only: symbolic links stay as they were typed.
  startPath = (cwd / name).lexically_normal().string();
}

Result<std::string> executablePath() {
  if (startPath.empty()) return fail("cannot find executable path");
  return startPath;
}

}  // namespace tarn
