// A mutator that knows ZIP: half of the time it reads the input's entries,
// changes one thing about them (a name, the data, the creator's system and
// mode, the method, the order, a copy under a name that differs in case, a
// parent folder, a file below a file) and writes a fresh archive, so that the
// CRC-32s and headers agree and the change reaches the archive rules instead
// of stopping at the reader. The other half is libFuzzer's own byte mutation,
// which keeps the reader's refusals covered.

#include <sys/stat.h>
#include <zip.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "release_zip.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

struct Entry {
  std::string name;
  std::string data;
  zip_uint8_t system = ZIP_OPSYS_UNIX;
  zip_uint32_t attributes = (S_IFREG | 0644) << 16;
  zip_int32_t method = ZIP_CM_DEFLATE;
};

using Random = std::minstd_rand;

std::size_t pick(Random& random, std::size_t count) {
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
}

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The entries libzip can read; data that cannot be read is left empty.
std::optional<std::vector<Entry>> readEntries(std::string_view bytes, std::size_t maxSize) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  std::unique_ptr<zip_t, ZipDiscard> archive(source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr);
  zip_error_fini(&error);
  if (!archive) {
    if (source) zip_source_free(source);
    return std::nullopt;
  }
  std::vector<Entry> entries;
  for (zip_int64_t i = 0, n = zip_get_num_entries(archive.get(), 0); i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    Entry e;
    const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    zip_stat_t st;
    if (!name || zip_stat_index(archive.get(), index, 0, &st) != 0) return std::nullopt;
    e.name = name;
    zip_file_get_external_attributes(archive.get(), index, ZIP_FL_UNCHANGED, &e.system, &e.attributes);
    e.method = st.comp_method == ZIP_CM_STORE ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (st.size <= maxSize) {
      if (zip_file_t* file = zip_fopen_index(archive.get(), index, 0)) {
        e.data.resize(st.size);
        zip_int64_t got = zip_fread(file, e.data.data(), e.data.size());
        e.data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        zip_fclose(file);
      }
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// libFuzzer's byte mutation applied to one text, within `maxSize` bytes.
void mutateText(std::string& text, std::size_t maxSize) {
  const std::size_t size = text.size();
  text.resize(std::max(maxSize, size + 1));
  text.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(text.data()), size, text.size()));
}

std::string toggledCase(std::string name) {
  for (char& c : name)
    c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
  return name;
}

void mutateEntries(std::vector<Entry>& entries, Random& random, std::size_t maxSize) {
  static constexpr std::uint32_t kModes[] = {S_IFREG | 0644, S_IFREG | 04755, S_IFDIR | 0755, S_IFLNK | 0777,
                                             S_IFIFO | 0644, S_IFCHR | 0644,  0644,           0};
  static constexpr zip_uint8_t kSystems[] = {ZIP_OPSYS_UNIX, ZIP_OPSYS_OS_X,         ZIP_OPSYS_DOS,
                                             ZIP_OPSYS_VFAT, ZIP_OPSYS_WINDOWS_NTFS, ZIP_OPSYS_ACORN_RISC};
  Entry& e = entries[pick(random, entries.size())];
  switch (pick(random, 9)) {
    case 0: mutateText(e.name, 256); break;
    case 1: mutateText(e.data, std::min<std::size_t>(maxSize, 4096)); break;
    case 2:
      e.system = kSystems[pick(random, std::size(kSystems))];
      e.attributes = e.system == ZIP_OPSYS_UNIX || e.system == ZIP_OPSYS_OS_X
                         ? kModes[pick(random, std::size(kModes))] << 16
                         : static_cast<zip_uint32_t>(random() & 0x37);
      break;
    case 3: e.method = e.method == ZIP_CM_STORE ? ZIP_CM_DEFLATE : ZIP_CM_STORE; break;
    case 4: std::swap(e, entries[pick(random, entries.size())]); break;
    case 5:  // names equal but for case
      entries.push_back(Entry{toggledCase(e.name), "copy"});
      break;
    case 6:  // the folder that holds the entry, first
      if (auto slash = e.name.size() > 1 ? e.name.rfind('/', e.name.size() - 2) : std::string::npos;
          slash != std::string::npos) {
        entries.insert(entries.begin(), Entry{e.name.substr(0, slash + 1), "", ZIP_OPSYS_UNIX, (S_IFDIR | 0755) << 16});
      }
      break;
    case 7:  // a file below a file
      entries.push_back(Entry{e.name + "/below", "below"});
      break;
    case 8:
      if (entries.size() > 1)
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(pick(random, entries.size())));
      break;
  }
}

std::string writeEntries(const std::vector<Entry>& entries) {
  tarn::test::ZipWriter zip;
  for (const auto& e : entries) {
    const bool unix = e.system == ZIP_OPSYS_UNIX || e.system == ZIP_OPSYS_OS_X;
    zip.file(e.name, e.data, unix ? e.attributes >> 16 : e.attributes, e.system, e.method);
  }
  return zip.bytes();
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
  Random random(seed);
  if (random() % 2 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  auto entries = readEntries(std::string_view(reinterpret_cast<const char*>(data), size), maxSize);
  if (!entries || entries->empty()) return LLVMFuzzerMutate(data, size, maxSize);
  mutateEntries(*entries, random, maxSize);
  std::string out;
  try {
    out = writeEntries(*entries);
  } catch (const std::exception&) {
    // libzip refuses some names (an exact duplicate, a NUL); mutate bytes instead.
    return LLVMFuzzerMutate(data, size, maxSize);
  }
  if (out.empty() || out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}
