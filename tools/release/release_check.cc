#include "release_check.h"

#include "archive.h"
#include "tool_files.h"

namespace tarn::release_tool {

Result<VerifiedRelease> checkAsClient(std::string_view metadata, std::string_view archive,
                                      std::string_view releaseKey) {
  auto rel = verifyRelease(metadata, releaseKey);
  if (!rel) return rel;
  if (auto unpacked = checkArchive(*rel, archive); !unpacked) return std::unexpected(unpacked.error());
  return rel;
}

Result<void> checkArchive(const VerifiedRelease& rel, std::string_view archive) {
  auto scratch = scratchFolder();
  if (!scratch) return std::unexpected(scratch.error());
  return extract(archive, scratch->path(), rel);
}

}  // namespace tarn::release_tool
