#include "verify.h"

#include "release_check.h"
#include "release_files.h"
#include "tool_files.h"

namespace tarn::release_tool {

Result<std::string> verifyPublished(const std::string& folder, std::string_view releaseKey) {
  const auto metadata = readWholeFile(folder + "/" + std::string(release_files::kMetadata));
  if (!metadata) return std::unexpected(metadata.error());
  const auto archive = readWholeFile(folder + "/" + std::string(release_files::kArchive));
  if (!archive) return std::unexpected(archive.error());
  const auto rel = checkAsClient(*metadata, *archive, releaseKey);
  if (!rel) return std::unexpected(rel.error());
  return rel->version();
}

}  // namespace tarn::release_tool
