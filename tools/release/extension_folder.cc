#include "extension_folder.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "release_files.h"

namespace tarn::release_tool {
namespace {

namespace fs = std::filesystem;

// The updater's own limits; extraction checks them again on the real archive.
using release_files::kMaxEntries;
using release_files::kMaxExpandedBytes;

std::unexpected<Error> failAt(const fs::path& path, const std::error_code& ec) {
  return fail(path.string() + ": " + ec.message());
}

}  // namespace

Result<std::vector<FolderEntry>> listExtensionFolder(const std::string& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail(root + ": not a folder");
  std::vector<FolderEntry> entries;
  std::uintmax_t total = 0;
  fs::recursive_directory_iterator it(root, ec);
  if (ec) return failAt(root, ec);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) return failAt(path, ec);
    const std::string name = path.lexically_relative(root).generic_string();
    if (fs::is_symlink(status)) return fail("symbolic link in extension folder: " + name);
    if (fs::is_directory(status)) {
      entries.push_back({.name = name + "/", .path = path.string(), .folder = true});
    } else if (fs::is_regular_file(status)) {
      total += fs::file_size(path, ec);
      if (ec) return failAt(path, ec);
      if (total > kMaxExpandedBytes) return fail("expanded release too large");
      constexpr auto kAnyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
      entries.push_back(
          {.name = name, .path = path.string(), .executable = (status.permissions() & kAnyExec) != fs::perms::none});
    } else {
      return fail("special file in extension folder: " + name);
    }
    if (entries.size() > kMaxEntries) return fail("too many files in release");
  }
  if (ec) return failAt(root, ec);
  std::ranges::sort(entries, {}, &FolderEntry::name);
  return entries;
}

}  // namespace tarn::release_tool
