#include "zip_writer.h"

#include <sys/stat.h>
#include <zip.h>
#include <memory>

#include "tool_files.h"

namespace tarn::release_tool {
namespace {

// 1980-01-01 00:00:00 in MS-DOS form. Set directly rather than through
// zip_file_set_mtime, which converts with the local time zone.
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint32_t kDosDirectory = 0x10;

std::unexpected<Error> zipError(zip_t* archive) { return fail(std::string("zip: ") + zip_strerror(archive)); }

Result<void> setAttributes(zip_t* archive, zip_int64_t index, const FolderEntry& entry) {
  const zip_uint32_t mode = entry.folder ? (S_IFDIR | 0755) : (S_IFREG | (entry.executable ? 0755 : 0644));
  const zip_uint32_t attributes = mode << 16 | (entry.folder ? kDosDirectory : 0);
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, attributes) != 0 ||
      zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0) {
    return zipError(archive);
  }
  if (!entry.folder && zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 9) != 0) return zipError(archive);
  return {};
}

Result<void> addEntry(zip_t* archive, const FolderEntry& entry, const std::string& contents) {
  zip_int64_t index;
  if (entry.folder) {
    index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
  } else {
    zip_source_t* source = zip_source_buffer(archive, contents.data(), contents.size(), 0);
    if (!source) return zipError(archive);
    index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) zip_source_free(source);
  }
  if (index < 0) return zipError(archive);
  return setAttributes(archive, index, entry);
}

// The bytes that zip_close wrote into the kept buffer source.
Result<std::string> sourceBytes(zip_source_t* source) {
  zip_stat_t st;
  if (zip_source_stat(source, &st) != 0 || zip_source_open(source) != 0) {
    return fail(std::string("zip: ") + zip_error_strerror(zip_source_error(source)));
  }
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t got = zip_source_read(source, bytes.data(), bytes.size());
  zip_source_close(source);
  if (got != static_cast<zip_int64_t>(bytes.size())) return fail("zip: could not read the archive back");
  return bytes;
}

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

}  // namespace

Result<std::string> writeZip(const std::vector<FolderEntry>& entries) {
  // libzip reads the file data only in zip_close, so it stays here until then.
  std::vector<std::string> contents(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].folder) continue;
    auto bytes = readWholeFile(entries[i].path);
    if (!bytes) return std::unexpected(bytes.error());
    contents[i] = std::move(*bytes);
  }

  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  zip_t* archive = buffer ? zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error) : nullptr;
  if (!archive) {
    std::string text = std::string("zip: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  zip_source_keep(buffer.get());  // the archive releases its reference on close

  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto added = addEntry(archive, entries[i], contents[i]); !added) {
      zip_discard(archive);
      return std::unexpected(added.error());
    }
  }
  if (zip_close(archive) != 0) {
    auto failure = zipError(archive);
    zip_discard(archive);
    return failure;
  }
  return sourceBytes(buffer.get());
}

}  // namespace tarn::release_tool
