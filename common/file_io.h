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

// Writes `bytes` to a fresh path + ".new" (a leftover there is removed; a
// link or FIFO is never written through or waited on), flushes it to the
// medium (fullSync), renames it over `path` and flushes the folder, so that
// readers, and a restart after a power cut, see the old file or the whole new
// one, never an empty or torn one. On failure the ".new" file is removed.
[[nodiscard]] Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode);
[[nodiscard]] Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode,
                                       const SyncFunction& sync);

// One rename of `from` over `to`: how a file written whole, or a staged
// folder, takes its name in one step.
[[nodiscard]] Result<void> replaceExecutable(const std::string& from, const std::string& to);

// The whole content of a file.
[[nodiscard]] Result<std::string> readWholeFile(const std::string& path);

// The content of `path` when it is a regular file of at most `limit` bytes,
// reached without following a link at its end; `refusal` when it is a link, a
// special file (never opened for reading, so a FIFO cannot block) or longer.
// Other failures carry the platform's error.
[[nodiscard]] Result<std::string> readRegularFile(const std::string& path, std::size_t limit, std::string_view refusal);

// Reads `fd` to its end, but never more than `limit` + 1 bytes, so that a
// result longer than `limit` tells the caller the file was too long.
[[nodiscard]] Result<std::string> readUpTo(int fd, std::size_t limit);

// A file's identity. Paths differ for one file by a trailing slash, a linked
// folder on the way, or macOS's /private/var; the device and inode do not.
struct fileId {
  dev_t device;
  ino_t inode;
  bool operator==(const fileId&) const = default;
};

// The identity of the file at `path`, links followed; nullopt when it cannot
// be inspected.
[[nodiscard]] std::optional<fileId> fileIdOf(const std::string& path);

// Whether `a` and `b` name one file; false when either cannot be inspected.
[[nodiscard]] bool sameFile(const std::string& a, const std::string& b);

// Whether a symbolic link met on the way counts as the folder it points to.
enum class Links { follow, refuse };

// Whether anything is at `path`; with Links::refuse a link counts itself,
// whatever it points to.
[[nodiscard]] bool pathExists(const std::string& path, Links links = Links::follow);

// Creates the folders of `rel` (components separated by '/') below the
// existing folder `base`, each new one with mode 0700 whatever the umask. An
// existing folder on the way is fine; a file, or a link under Links::refuse,
// fails with "Not a directory". Each step works relative to the folder made
// before it, so the cost grows with the number of components, not their
// square.
[[nodiscard]] Result<void> makeFolders(const std::string& base, std::string_view rel, Links links);

// Like `mkdir -p`: creates `path` and its missing parents as above, links
// followed.
[[nodiscard]] Result<void> makeFolders(const std::string& path);

}  // namespace tarn

namespace tarn {

// Removes `path` and everything below it; a missing path is no error. Links
// are removed as links, never followed, also when `path` itself is one. At
// most a few descriptors are open at any time, however deep the tree, and no
// path longer than `path` plus one name is ever given to the system.
[[nodiscard]] Result<void> removeTree(const std::string& path);

}  // namespace tarn
