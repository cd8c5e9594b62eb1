#pragma once

#include <string>

#include "child_process.h"
#include "setup_platform.h"

// The file operations of the installation on the local disk, with the
// semantics SetupPlatform states, on the file layer that the updater uses too.
// Safe to call from any thread. POSIX in local_files.cc; the copy and the
// rename that keeps an existing target in local_files_<platform>.
namespace tarn::setup::files {

[[nodiscard]] Result<void> createFolder(const std::string& path);
// Copies a tree, keeping symbolic links as links and the permission bits;
// on macOS also the extended attributes, the quarantine flag among them, as
// Finder and ditto copy a bundle.
[[nodiscard]] Result<void> copyItem(const std::string& from, const std::string& to);
// Exchanges `with` and `target` in one step, then removes what was the target.
[[nodiscard]] Result<void> replaceItem(const std::string& target, const std::string& with);
[[nodiscard]] Result<void> moveItem(const std::string& from, const std::string& to);
[[nodiscard]] Result<void> removeItem(const std::string& path);
bool itemExists(const std::string& path);
[[nodiscard]] Result<std::string> readRegularFile(const std::string& path, std::size_t limit);

}  // namespace tarn::setup::files

namespace tarn::setup {

// SetupPlatform's disk and child operations, the same for every shell; each
// shell derives from it and adds its toolkit's part.
class LocalFilesPlatform : public SetupPlatform {
 public:
  Result<void> createFolder(const std::string& path) override { return files::createFolder(path); }
  Result<void> copyItem(const std::string& from, const std::string& to) override { return files::copyItem(from, to); }
  Result<void> replaceItem(const std::string& target, const std::string& with) override {
    return files::replaceItem(target, with);
  }
  Result<void> moveItem(const std::string& from, const std::string& to) override { return files::moveItem(from, to); }
  Result<void> removeItem(const std::string& path) override { return files::removeItem(path); }
  bool itemExists(const std::string& path) override { return files::itemExists(path); }
  Result<std::string> readRegularFile(const std::string& path, std::size_t limit) override {
    return files::readRegularFile(path, limit);
  }
  Result<ChildExit> runChild(const std::string& program, const std::vector<std::string>& args) override {
    return child::runChild(program, args);
  }
};

}  // namespace tarn::setup
