#pragma once

#include <sys/types.h>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

// The one home of both programs' file chores: folders, whole-file reads and
// writes, renames and removal. Depends on nothing above it.
namespace tarn {

// Writes all of `bytes` to `fd`, retrying after signals and short writes.
[[nodiscard]] Result<void> writeAll(int fd, std::string_view bytes);

// Writes `bytes` to `path`, creating it with `mode` or truncating it in place
// (an existing file keeps its mode). The platform's error on failure.
[[nodiscard]] Result<void> writeWholeFile(const std::string& path, std::string_view bytes, mode_t mode);

// fsync: the file's data and attributes reach the drive.
[[nodiscard]] Result<void> syncFile(int fd);

// How replaceFile makes a file or folder durable; tests pass their own to
// watch the order.
using SyncFunction = std::function<Result<void>(int fd)>;

// The same, then `finish` runs on the open file before it is closed (a sync,
// a mode of its own); its error is the write's.
[[nodiscard]] Result<void> writeWholeFile(const std::string& path, std::string_view bytes, mode_t mode,
                                          const SyncFunction& finish);

// Writes `bytes` to a new file at `path`, created with `mode`, then runs
// `finish` on it as above. Whatever was left at `path` (a file, a link, a
// FIFO) is removed first, and a new file is made there, so nothing is ever
// written through or waited on; one put back in the meantime fails the write
// with "File exists", and a folder there with "Is a directory".
[[nodiscard]] Result<void> writeFreshFile(const std::string& path, std::string_view bytes, mode_t mode,
                                          const SyncFunction& finish);

// Writes `bytes` to a fresh path + ".new" (writeFreshFile), flushes it to the
// medium (fullSync), renames it over `path` and flushes the folder, so that
// readers, and a restart after a power cut, see the old file or the whole new
// one, never an empty or torn one. On failure the ".new" file is removed.
[[nodiscard]] Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode);
[[nodiscard]] Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode,
                                       const SyncFunction& sync);

// Runs `sync` on `folder`: a rename is an entry of its folder, and lasts
// through a power cut only once that folder is flushed.
[[nodiscard]] Result<void> syncFolder(const std::string& folder, const SyncFunction& sync);

// The temporary name that replaceFile writes `path` to before its rename.
[[nodiscard]] std::string temporaryName(const std::string& path);

// One rename of `from` over `to`: how a file written whole, or a staged
// folder, takes its name in one step.
[[nodiscard]] Result<void> renameOver(const std::string& from, const std::string& to);

// The whole content of a file.
[[nodiscard]] Result<std::string> readWholeFile(const std::string& path);

// Reads `fd` to its end, but never more than `limit` + 1 bytes, so that a
// result longer than `limit` tells the caller the file was too long.
// `expected`, a size the caller knows (a regular file's), sizes the first
// read so that one read and the one that finds the end do.
[[nodiscard]] Result<std::string> readUpTo(int fd, std::size_t limit, std::size_t expected = 0);

// A file's identity. Paths differ for one file by a trailing slash, a linked
// folder on the way, or macOS's /private/var; the device and inode do not.
struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

// The identity of the file at `path`, links followed; nullopt when it cannot
// be inspected.
[[nodiscard]] std::optional<FileId> fileIdOf(const std::string& path);

// Whether `a` and `b` name one file; false when either cannot be inspected.
[[nodiscard]] bool sameFile(const std::string& a, const std::string& b);

// Whether a symbolic link met on the way counts as the folder it points to.
enum class Links { follow, refuse };

// Whether anything is at `path`; with Links::refuse a link counts itself,
// whatever it points to.
[[nodiscard]] bool pathExists(const std::string& path, Links links = Links::follow);

// What readRegularFile reads, and the texts of its refusals.
struct RegularFileRules {
  std::size_t limit;            // the most bytes accepted
  std::string_view notRegular;  // a special file, or a link at the end under Links::refuse
  std::string_view tooLong;     // more than `limit` bytes
  Links links = Links::refuse;  // Links::follow reads what a link at the end points to
};

// The content of `path` when it is a regular file within the rules, else the
// rules' texts. A special file is opened without blocking and never read, so
// a FIFO cannot stall the reader. Other failures carry the platform's error.
[[nodiscard]] Result<std::string> readRegularFile(const std::string& path, const RegularFileRules& rules);

// The same with one text for every refusal and a link at the end refused.
[[nodiscard]] Result<std::string> readRegularFile(const std::string& path, std::size_t limit, std::string_view refusal);

// The same as the first, but nullopt when nothing is at `path`: no such
// entry, a file where a folder on the way should be, or under Links::follow
// a link to nothing.
[[nodiscard]] Result<std::optional<std::string>> readRegularFileIfPresent(const std::string& path,
                                                                          const RegularFileRules& rules);

// Creates the folders of `rel` (components separated by '/') below the
// existing folder `base`, each new one with `mode` whatever the umask. An
// existing folder on the way is fine; a file, or a link under Links::refuse,
// fails with "Not a directory". Each step works relative to the folder made
// before it, so the cost grows with the number of components, not their
// square.
[[nodiscard]] Result<void> makeFolders(const std::string& base, std::string_view rel, Links links, mode_t mode = 0700);

// Like `mkdir -p`: creates `path` and its missing parents as above, links
// followed.
[[nodiscard]] Result<void> makeFolders(const std::string& path, mode_t mode = 0700);

}  // namespace tarn
