#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "local_files.h"

namespace tarn::setup::files {

Result<void> copyItem(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) return failErrno(EEXIST);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return failErrno(ec.value());
  return {};
}

Result<void> moveItem(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return failErrno(errno);
  return {};
}

}  // namespace tarn::setup::files
