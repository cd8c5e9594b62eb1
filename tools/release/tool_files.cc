#include "tool_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "file_io.h"
#include "release_files.h"
#include "remove_tree.h"

namespace tarn::release_tool {
namespace {

std::unexpected<Error> failPath(const std::string& path, const Error& error) { return fail(path + ": " + error.text); }

// Published files are public, readable by the web server whatever the umask,
// and on the disk before they take their names.
Result<void> publishable(int fd) {
  if (::fchmod(fd, 0644) != 0) return failErrno(errno);
  return syncFile(fd);
}

// Not replaceFile, which renames each file as soon as it is written: here
// every file is written before any takes its name, the archive first, so a
// failed write publishes nothing and a client never meets metadata whose
// archive is not there yet. The writes themselves are replaceFile's.
Result<void> publishFiles(const std::string& folder,
                          const std::vector<std::pair<std::string_view, std::string_view>>& files) {
  if (auto made = makeFolders(folder, 0755); !made) return failPath(folder, made.error());
  std::vector<std::string> written;
  const auto discard = [&written] {
    for (const auto& path : written) ::unlink(path.c_str());
  };
  for (const auto& [name, bytes] : files) {
    const std::string temporary = temporaryName(folder + "/" + std::string(name));
    written.push_back(temporary);
    if (auto ok = writeFreshFile(temporary, bytes, 0644, publishable); !ok) {
      discard();
      return failPath(temporary, ok.error());
    }
  }
  for (const auto& [name, bytes] : files) {
    const std::string target = folder + "/" + std::string(name);
    if (auto moved = renameOver(temporaryName(target), target); !moved) {
      discard();
      return failPath(target, moved.error());
    }
  }
  // The names last only once the folder holding them is on the disk.
  if (auto synced = syncFolder(folder, syncFile); !synced) return failPath(folder, synced.error());
  return {};
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  auto bytes = tarn::readWholeFile(path);
  if (!bytes) return failPath(path, bytes.error());
  return bytes;
}

Result<std::string> readPublishedFile(const std::string& path, std::size_t limit, std::string_view tooLong) {
  auto bytes = readRegularFile(
      path, {.limit = limit, .notRegular = "not a regular file", .tooLong = tooLong, .links = Links::follow});
  if (!bytes) return failPath(path, bytes.error());
  return bytes;
}

Result<PublishedPair> readPublishedPair(const std::string& folder) {
  auto metadata = readPublishedFile(folder + "/" + std::string(release_files::kMetadata),
                                    release_files::kMaxMetadataBytes, "release metadata too large");
  if (!metadata) return std::unexpected(metadata.error());
  auto archive = readPublishedFile(
      folder + "/" + std::string(release_files::kArchive), static_cast<std::size_t>(release_files::kMaxArchiveBytes),
      "larger than " + std::to_string(release_files::kMaxArchiveBytes) + " bytes, more than the updater takes");
  if (!archive) return std::unexpected(archive.error());
  return PublishedPair{std::move(*metadata), std::move(*archive)};
}

Result<void> publishRelease(const std::string& folder, std::string_view metadata, std::string_view archive) {
  return publishFiles(folder, {{release_files::kArchive, archive}, {release_files::kMetadata, metadata}});
}

Result<ScratchFolder> scratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string prefix = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarn-release-";
  auto folder = ScratchFolder::create(prefix);
  if (!folder) return failPath(prefix + "XXXXXX", folder.error());
  return folder;
}

}  // namespace tarn::release_tool
