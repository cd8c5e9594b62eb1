#include "bundled.h"

#include <cerrno>

#include "release_files.h"

// Start and end of each file, defined in the generated bundled_files_<platform>.S.
extern "C" {
extern const char tarn_bundled_metadata_start[], tarn_bundled_metadata_end[];
extern const char tarn_bundled_archive_start[], tarn_bundled_archive_end[];
}

namespace tarn {
namespace {

struct BundledFile {
  std::string_view name;
  const char* start;
  const char* end;
};

const BundledFile kFiles[] = {
    {release_files::kMetadata, tarn_bundled_metadata_start, tarn_bundled_metadata_end},
    {release_files::kArchive, tarn_bundled_archive_start, tarn_bundled_archive_end},
};

}  // namespace

Result<std::string_view> bundledFile(std::string_view name) {
  for (const auto& file : kFiles) {
    if (file.name == name) return std::string_view(file.start, static_cast<std::size_t>(file.end - file.start));
  }
  return failErrno(ENOENT);
}

}  // namespace tarn
