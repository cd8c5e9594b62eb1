#include "archive.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicase.h>
#include <unistd.h>
#include <unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "base64.h"
#include "crypto.h"
#include "file_io.h"
#include "manifest.h"
#include "release_files.h"
#include "zip_library.h"

namespace tarn {
namespace {

using release_files::kMaxEntries;
constexpr std::uint64_t kMaxExpanded = release_files::kMaxExpandedBytes;
constexpr std::size_t kCopyBuffer = 64 * 1024;

struct ZipCloser {
  const ZipApi* api;
  void operator()(zip_t* archive) const { api->zip_discard(archive); }
};
struct ZipFileCloser {
  const ZipApi* api;
  void operator()(zip_file_t* file) const { api->zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

enum class EntryType { folder, file, unsupported };

// The whole name must already be its own lexically cleaned form, relative,
// and free of characters other systems treat as separators. Every ".."
// component is either foldable (not clean) or leading (escaping).
bool safeName(std::string_view name) {
  if (name == ".") return true;
  if (name.empty() || name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = name.find('/', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Simple lower-case mapping per character; invalid bytes decode as U+FFFD,
// so they compare equal to each other, which only ever refuses more.
std::string lowerCase(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  std::size_t left = name.size();
  while (left > 0) {
    ucs4_t c;
    int n = u8_mbtouc(&c, s, left);
    std::uint8_t buf[6];
    int m = u8_uctomb(buf, uc_tolower(c), sizeof buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m > 0 ? m : 0));
    s += n;
    left -= static_cast<std::size_t>(n);
  }
  return out;
}

// The creator's system decides how the external attributes read; a trailing
// slash always marks a folder, but a symbolic link stays a link.
EntryType entryType(const ZipApi& api, zip_t* archive, zip_uint64_t index, bool slash) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (api.zip_file_get_external_attributes(archive, index, ZIP_FL_UNCHANGED, &system, &attributes) != 0) {
    return slash ? EntryType::folder : EntryType::file;
  }
  if (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X) {
    switch ((attributes >> 16) & S_IFMT) {
      case S_IFLNK: return EntryType::unsupported;
      case S_IFDIR: return EntryType::folder;
      case S_IFREG:
      case 0: return slash ? EntryType::folder : EntryType::file;
      default: return slash ? EntryType::folder : EntryType::unsupported;
    }
  }
  if (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_VFAT || system == ZIP_OPSYS_WINDOWS_NTFS) {
    constexpr zip_uint32_t kDosDirectory = 0x10;
    if (attributes & kDosDirectory) return EntryType::folder;
  }
  return slash ? EntryType::folder : EntryType::file;
}

// The reader's own wording for one of its error codes.
std::unexpected<Error> readerError(const ZipApi& api, int code) {
  zip_error_t error;
  api.zip_error_init_with_code(&error, code);
  std::string text = api.zip_error_strerror(&error);
  api.zip_error_fini(&error);
  return fail(text);
}

// Streams at most `limit` bytes of the entry into `fd`. libzip checks the
// CRC-32 but not the length, so data longer or shorter than `declared` is
// refused here in the reader's words.
Result<std::uint64_t> copyEntry(const ZipApi& api, zip_file_t* entry, int fd, std::uint64_t declared,
                                std::uint64_t limit) {
  std::vector<char> buffer(kCopyBuffer);
  std::uint64_t copied = 0;
  while (copied < limit) {
    std::uint64_t want = std::min<std::uint64_t>(buffer.size(), limit - copied);
    zip_int64_t n = api.zip_fread(entry, buffer.data(), want);
    if (n < 0) return fail(api.zip_file_strerror(entry));
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    if (copied > declared) return readerError(api, ZIP_ER_INCONS);
    if (auto written = writeAll(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written) {
      return std::unexpected(written.error());
    }
  }
  if (copied < declared) return readerError(api, ZIP_ER_INCONS);
  return copied;
}

std::uint64_t readLittleEndian(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// The stored names of the `count` central-directory records that start at
// `offset`, or nothing when the records are not all there.
std::optional<std::vector<std::string_view>> namesAt(std::string_view zip, std::uint64_t offset, std::uint64_t count) {
  std::vector<std::string_view> names;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (offset > zip.size() || zip.size() - offset < 46 || zip.substr(offset, 4) != "PK\x01\x02") return std::nullopt;
    std::uint64_t nameLength = readLittleEndian(zip, offset + 28, 2);
    std::uint64_t next =
        offset + 46 + nameLength + readLittleEndian(zip, offset + 30, 2) + readLittleEndian(zip, offset + 32, 2);
    if (next > zip.size()) return std::nullopt;
    names.push_back(zip.substr(offset + 46, nameLength));
    offset = next;
  }
  return names;
}

// libzip turns a NUL inside a stored name into a space and offers no way to
// read the stored bytes, so the central directory's names are read here, from
// the last end record (plain or ZIP64) that leads to `count` records.
std::optional<std::vector<std::string_view>> storedNames(std::string_view zip, std::uint64_t count) {
  constexpr std::size_t kEndSize = 22, kLocatorSize = 20;
  if (zip.size() < kEndSize) return std::nullopt;
  std::size_t lowest = zip.size() > kEndSize + 65535 ? zip.size() - kEndSize - 65535 : 0;
  for (std::size_t at = zip.size() - kEndSize + 1; at-- > lowest;) {
    if (zip.substr(at, 4) != "PK\x05\x06") continue;
    std::uint64_t offset = readLittleEndian(zip, at + 16, 4);
    if (at >= kLocatorSize && zip.substr(at - kLocatorSize, 4) == "PK\x06\x07") {
      std::uint64_t end64 = readLittleEndian(zip, at - kLocatorSize + 8, 8);
      if (zip.size() >= 56 && end64 <= zip.size() - 56 && zip.substr(end64, 4) == "PK\x06\x06")
        offset = readLittleEndian(zip, end64 + 48, 8);
    }
    if (auto names = namesAt(zip, offset, count)) return names;
  }
  return std::nullopt;
}

struct Extraction {
  const ZipApi& api;
  zip_t* archive;
  std::vector<std::string_view> names;
  const std::string& folder;
  std::set<std::string> seen;
  std::unordered_set<std::string> made;  // folders known to exist, as named
  std::uint64_t total = 0;

  Result<void> entry(zip_uint64_t index);
  Result<void> folderAt(std::string_view name);
  Result<void> file(zip_uint64_t index, std::string_view name);
};

// Most entries share their folder with the one before; only the first of
// them pays for walking the path.
Result<void> Extraction::folderAt(std::string_view name) {
  std::string key(name);
  if (made.contains(key)) return {};
  if (auto done = makeFolders(folder, name, Links::refuse); !done) return done;
  made.insert(std::move(key));
  return {};
}

Result<void> Extraction::file(zip_uint64_t index, std::string_view name) {
  zip_stat_t st;
  api.zip_stat_init(&st);
  if (api.zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0) return fail(api.zip_strerror(archive));
  if (st.size > kMaxExpanded || st.size + total > kMaxExpanded) return fail("expanded release too large");
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) {
    if (auto parent = folderAt(name.substr(0, slash)); !parent) return parent;
  }
  // libzip may decode more methods than releases are allowed to use.
  if (!(st.valid & ZIP_STAT_COMP_METHOD) || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
    return readerError(api, ZIP_ER_COMPNOTSUPP);
  }
  ZipFile data(api.zip_fopen_index(archive, index, 0), ZipFileCloser{&api});
  if (!data) return fail(api.zip_strerror(archive));
  std::string target = folder + "/" + std::string(name);
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failErrno(errno);
  auto copied = copyEntry(api, data.get(), fd, st.size, kMaxExpanded + 1 - total);
  data.reset();
  auto synced = syncFile(fd);
  int closeErr = close(fd) == 0 ? 0 : errno;
  if (!copied) return std::unexpected(copied.error());
  if (!synced) return synced;
  if (closeErr) return failErrno(closeErr);
  total += *copied;
  if (total > kMaxExpanded) return fail("expanded release too large");
  return {};
}

Result<void> Extraction::entry(zip_uint64_t index) {
  const char* given = api.zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (!given) return fail(api.zip_strerror(archive));
  std::string_view name = names[index];
  std::string mapped(name);
  std::replace(mapped.begin(), mapped.end(), '\0', ' ');
  if (mapped != given) return readerError(api, ZIP_ER_INCONS);
  bool slash = !name.empty() && name.back() == '/';
  if (slash) name.remove_suffix(1);
  if (!safeName(name)) return fail("unsafe archive path");
  if (!seen.insert(lowerCase(name)).second) return fail("duplicate archive path");
  switch (entryType(api, archive, index, slash)) {
    case EntryType::unsupported: return fail("unsupported archive entry");
    case EntryType::folder: return folderAt(name);
    case EntryType::file: return file(index, name);
  }
  return {};
}

}  // namespace

Result<void> extract(std::string_view archive, const std::string& folder, const VerifiedRelease& rel) {
  const auto digest = sha256(archive);
  if (!digest) return std::unexpected(digest.error());
  if (static_cast<std::int64_t>(archive.size()) != rel.bytes() || hexEncode(*digest) != rel.sha256()) {
    return fail("download checksum did not match");
  }
  auto library = zipLibrary();
  if (!library) return std::unexpected(library.error());
  const ZipApi& api = **library;
  zip_error_t error;
  api.zip_error_init(&error);
  zip_source_t* source = api.zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  ZipArchive zip(source ? api.zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr, ZipCloser{&api});
  if (!zip) {
    if (source) api.zip_source_free(source);
    std::string text = api.zip_error_strerror(&error);
    api.zip_error_fini(&error);
    return fail(text);
  }
  api.zip_error_fini(&error);
  zip_int64_t count = api.zip_get_num_entries(zip.get(), 0);
  if (static_cast<std::uint64_t>(count) > kMaxEntries) return fail("too many files in release");
  auto names = storedNames(archive, static_cast<std::uint64_t>(count));
  if (!names) return readerError(api, ZIP_ER_INCONS);
  Extraction run{.api = api, .archive = zip.get(), .names = std::move(*names), .folder = folder};
  for (zip_int64_t i = 0; i < count; ++i) {
    if (auto done = run.entry(static_cast<zip_uint64_t>(i)); !done) return done;
  }
  return validateManifest(folder, rel.version());
}

}  // namespace tarn
