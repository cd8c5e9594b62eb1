#pragma once

// Test-side makers of release archives: ZIP files written with libzip into
// memory, raw patches for what the writer will not produce, and the release
// record that matches a given archive.

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base64.h"
#include "build_config.h"
#include "crypto.h"
#include "release.h"
#include "signing_key.h"

namespace tarn::test {

class ZipWriter {
 public:
  ZipWriter() {
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    archive_ = source_ ? zip_open_from_source(source_, ZIP_TRUNCATE, &error) : nullptr;
    if (!archive_) throw std::runtime_error(zip_error_strerror(&error));
    zip_source_keep(source_);
  }
  ~ZipWriter() {
    if (archive_) zip_discard(archive_);
    zip_source_free(source_);
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A file entry; `mode` is the Unix st_mode for Unix creators, the MS-DOS
  // attributes otherwise.
  ZipWriter& file(const std::string& name, std::string data, std::uint32_t mode = S_IFREG | 0644,
                  zip_uint8_t system = ZIP_OPSYS_UNIX, zip_int32_t method = ZIP_CM_DEFLATE) {
    const std::string& kept = data_.emplace_back(std::move(data));
    zip_source_t* content = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    zip_int64_t index = zip_file_add(archive_, name.c_str(), content, ZIP_FL_ENC_RAW);
    if (index < 0) {
      zip_source_free(content);
      throw std::runtime_error(zip_strerror(archive_));
    }
    configure(index, mode, system, method);
    return *this;
  }

  // A folder entry; libzip stores the name with one trailing slash.
  ZipWriter& folder(const std::string& name, std::uint32_t mode = S_IFDIR | 0755, zip_uint8_t system = ZIP_OPSYS_UNIX) {
    zip_int64_t index = zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) throw std::runtime_error(zip_strerror(archive_));
    configure(index, mode, system, ZIP_CM_STORE);
    return *this;
  }

  // Closes the archive and returns its bytes.
  std::string bytes() {
    if (zip_close(archive_) != 0) throw std::runtime_error(zip_strerror(archive_));
    archive_ = nullptr;
    zip_stat_t st;
    if (zip_source_stat(source_, &st) != 0 || zip_source_open(source_) != 0) throw std::runtime_error("zip source");
    std::string out(st.size, '\0');
    zip_int64_t n = zip_source_read(source_, out.data(), out.size());
    zip_source_close(source_);
    if (n != static_cast<zip_int64_t>(out.size())) throw std::runtime_error("zip source read");
    return out;
  }

 private:
  void configure(zip_int64_t index, std::uint32_t mode, zip_uint8_t system, zip_int32_t method) {
    auto i = static_cast<zip_uint64_t>(index);
    std::uint32_t attributes = system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X ? mode << 16 : mode;
    if (zip_file_set_external_attributes(archive_, i, 0, system, attributes) != 0 ||
        zip_set_file_compression(archive_, i, method, 0) != 0 || zip_file_set_mtime(archive_, i, 1700000000, 0) != 0) {
      throw std::runtime_error(zip_strerror(archive_));
    }
  }

  zip_source_t* source_ = nullptr;
  zip_t* archive_ = nullptr;
  std::deque<std::string> data_;
};

// Offsets inside the local and central headers of an entry.
struct HeaderField {
  std::size_t local;
  std::size_t central;
};
inline constexpr HeaderField kMethodField{8, 10};
inline constexpr HeaderField kCrcField{14, 16};
inline constexpr HeaderField kUncompressedSizeField{22, 24};

// Calls `edit` with the start of every local and central header whose stored
// name is `name`, and the field offsets that apply to it.
inline void patchHeaders(std::string& zip, std::string_view name,
                         const std::function<void(char* header, bool central)>& edit) {
  int found = 0;
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    bool local = zip.compare(at, 4, "PK\x03\x04") == 0;
    bool central = zip.compare(at, 4, "PK\x01\x02") == 0;
    if (!local && !central) continue;
    std::size_t nameAt = at + (central ? 46 : 30);
    std::size_t length = static_cast<std::uint8_t>(zip[at + (central ? 28 : 26)]) |
                         static_cast<std::uint8_t>(zip[at + (central ? 29 : 27)]) << 8;
    if (length != name.size() || zip.compare(nameAt, name.size(), name) != 0) continue;
    edit(zip.data() + at, central);
    ++found;
  }
  if (found != 2) throw std::runtime_error("entry headers not found: " + std::string(name));
}

inline void putLittleEndian(char* at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Sets a 2- or 4-byte field in both headers of the entry `name`.
inline void patchField(std::string& zip, std::string_view name, HeaderField field, std::uint32_t value, int width = 4) {
  patchHeaders(zip, name, [&](char* header, bool central) {
    putLittleEndian(header + (central ? field.central : field.local), value, width);
  });
}

// Replaces the stored name (same length) in both headers.
inline void renameRaw(std::string& zip, std::string_view from, std::string_view to) {
  patchHeaders(zip, from,
               [&](char* header, bool central) { std::memcpy(header + (central ? 46 : 30), to.data(), to.size()); });
}

inline std::string sha256Hex(std::string_view data) {
  auto digest = sha256(data);
  if (!digest) throw std::runtime_error(digest.error().text);
  return hexEncode(*digest);
}

// A fresh release key, held as the release tool holds one; the updater never
// signs, so the tests do it here.
class Signer {
 public:
  Signer() : key_(orThrow(release_tool::SigningKey::generate())) {}

  std::string publicKey() const { return key_.publicKey(); }
  std::string sign(std::string_view message) const { return orThrow(key_.sign(message)); }

 private:
  template <class T>
  static T orThrow(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().text);
    return std::move(*result);
  }

  release_tool::SigningKey key_;
};

// The release record that describes exactly `zip`, made by hand.
inline release releaseOf(std::string_view zip, std::string version) {
  release rel;
  rel.version = std::move(version);
  rel.sha256 = sha256Hex(zip);
  rel.bytes = static_cast<std::int64_t>(zip.size());
  rel.extensionId = std::string(config::extensionId);
  rel.minUpdater = 1;
  return rel;
}

// `rel` as extraction and commit take it: its fields signed with a throwaway
// key and passed through verifyRelease, the only maker of a verified release.
inline VerifiedRelease verified(const release& rel) {
  static const Signer signer;
  const std::string payload = R"({"version":")" + rel.version + R"(","sha256":")" + rel.sha256 + R"(","bytes":)" +
                              std::to_string(rel.bytes) + R"(,"extensionId":")" + rel.extensionId +
                              R"(","minUpdater":)" + std::to_string(rel.minUpdater) + "}";
  const std::string metadata =
      R"({"payload":")" + base64Encode(payload) + R"(","signature":")" + base64Encode(signer.sign(payload)) + "\"}";
  auto verifiedRel = verifyRelease(metadata, signer.publicKey());
  if (!verifiedRel) throw std::runtime_error(verifiedRel.error().text);
  return *verifiedRel;
}

// The verified release that describes exactly `zip`.
inline VerifiedRelease verifiedReleaseOf(std::string_view zip, const std::string& version) {
  return verified(releaseOf(zip, version));
}

// A manifest that passes the policy for `version`, unless `permissions`
// (a JSON list) says otherwise.
inline std::string manifestJson(std::string_view version, std::string_view permissions = R"(["nativeMessaging"])") {
  return R"({"manifest_version": 3, "name": "Tarn", "version": ")" + std::string(version) + R"(", "key": ")" +
         std::string(config::extensionKey) + R"(", "permissions": )" + std::string(permissions) + "}";
}

// A whole release: manifest, a script and a nested page, each naming the version.
inline std::string releaseZip(std::string_view version) {
  ZipWriter zip;
  zip.file("manifest.json", manifestJson(version));
  zip.file("background.js", "// " + std::string(version) + "\n");
  zip.folder("pages");
  zip.file("pages/options.html", "<p>" + std::string(version) + "</p>\n");
  return zip.bytes();
}

// Paths below `root` (relative, folders with a trailing slash), sorted.
inline std::set<std::string> listing(const std::string& root) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string rel = std::filesystem::relative(entry.path(), root).string();
    out.insert(entry.is_directory() && !entry.is_symlink() ? rel + "/" : rel);
  }
  return out;
}

}  // namespace tarn::test
