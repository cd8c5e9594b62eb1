#include "release_check.h"

#include "archive.h"
#include "tool_files.h"

namespace tarn::release_tool {

Result<VerifiedRelease> checkAsClient(std::string_view metadata, std::string_view archive,
                                      std::string_view releaseKey) {
  auto rel = verifyRelease(metadata, releaseKey);
  if (!rel) return rel;
  auto scratch = ScratchFolder::create();
  if (!scratch) return std::unexpected(scratch.error());
  if (auto unpacked = extract(archive, scratch->path(), rel->record()); !unpacked)
    return std::unexpected(unpacked.error());
  return rel;
}

}  // namespace tarn::release_tool
