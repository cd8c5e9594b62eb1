#include "executable_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Field offsets are those of the formats' own headers: <elf.h>'s Elf64_Ehdr,
// Elf64_Phdr and Elf64_Shdr, and <mach-o/loader.h>'s mach_header_64,
// segment_command_64 and linkedit_data_command with <mach-o/fat.h>'s
// fat_header, fat_arch and fat_arch_64 (Apple's headers, as in Xcode's SDK).
// They are read as bytes, so that one build can judge either format.
namespace tarn {
namespace {

// A part of the file: where it starts and how long it is. A read error is
// kept for the caller, and reads as the file ending there.
class Region {
 public:
  Region(int fd, uint64_t start, uint64_t size, std::optional<Error>& error)
      : fd_(fd), start_(start), size_(size), error_(error) {}
  uint64_t size() const { return size_; }

  // Whether [at, at + length) lies within the region.
  bool holds(uint64_t at, uint64_t length) const { return at <= size_ && length <= size_ - at; }

  // The bytes at [at, at + length), or nullopt when the region or the file
  // ends before them, or they are more than any header holds.
  std::optional<std::string> read(uint64_t at, uint64_t length) const {
    // Far more than any header table of ours; a sparse file's claims are not
    // taken into memory.
    constexpr uint64_t kMostBytes = 16 << 20;
    if (!holds(at, length) || length > kMostBytes) return std::nullopt;
    std::string bytes(length, '\0');
    for (size_t done = 0; done < length;) {
      const ssize_t n = ::pread(fd_, bytes.data() + done, length - done, static_cast<off_t>(start_ + at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = failErrno(errno).error();
      if (n <= 0) return std::nullopt;
      done += static_cast<size_t>(n);
    }
    return bytes;
  }

  Region part(uint64_t at, uint64_t length) const { return Region(fd_, start_ + at, length, error_); }

 private:
  int fd_;
  uint64_t start_;
  uint64_t size_;
  std::optional<Error>& error_;
};

// An unsigned number of `width` bytes at `at` (the caller read that far).
uint64_t little(std::string_view bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint64_t big(std::string_view bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// A table of `count` entries of `width` bytes at `at`; nullopt when it
// does not fit.
std::optional<std::string> table(const Region& file, uint64_t at, uint64_t count, uint64_t width) {
  if (count > file.size() / width) return std::nullopt;
  return file.read(at, count * width);
}

// 64-bit little-endian ELF: the program and section header tables, every
// segment's file part and every section that takes room in the file.
bool wholeElf(const Region& file) {
  constexpr size_t kProgramHeader = 56, kSectionHeader = 64;
  constexpr uint64_t kExecutable = 2, kSharedObject = 3, kNoBits = 8;
  auto header = file.read(0, 64);
  if (!header) return false;
  const std::string& h = *header;
  if (h[4] != 2 || h[5] != 1) return false;  // ELFCLASS64, ELFDATA2LSB
  const uint64_t type = little(h, 16, 2);
  if (type != kExecutable && type != kSharedObject) return false;
  if (little(h, 54, 2) != kProgramHeader) return false;
  auto segments = table(file, little(h, 32, 8), little(h, 56, 2), kProgramHeader);
  if (!segments) return false;
  for (size_t at = 0; at < segments->size(); at += kProgramHeader) {
    if (!file.holds(little(*segments, at + 8, 8), little(*segments, at + 32, 8))) return false;
  }
  const uint64_t sectionsAt = little(h, 40, 8);
  uint64_t count = little(h, 60, 2);
  if (sectionsAt == 0) return true;  // no section table: the segments are all
  if (little(h, 58, 2) != kSectionHeader) return false;
  if (count == 0) {  // more than 0xff00 sections: the count is in the first header
    auto first = file.read(sectionsAt, kSectionHeader);
    if (!first) return false;
    count = little(*first, 32, 8);
  }
  auto sections = table(file, sectionsAt, count, kSectionHeader);
  if (!sections) return false;
  for (size_t at = 0; at < sections->size(); at += kSectionHeader) {
    if (little(*sections, at + 4, 4) == kNoBits) continue;
    if (!file.holds(little(*sections, at + 24, 8), little(*sections, at + 32, 8))) return false;
  }
  return true;
}

// One 64-bit little-endian Mach-O executable in `file`: its load commands,
// every segment's file part and the code signature.
bool wholeMachO(const Region& file) {
  constexpr uint64_t kMagic = 0xfeedfacf, kExecute = 2, kSegment = 0x19, kCodeSignature = 0x1d;
  auto header = file.read(0, 32);
  if (!header) return false;
  const std::string& h = *header;
  if (little(h, 0, 4) != kMagic || little(h, 12, 4) != kExecute) return false;
  const uint64_t commandCount = little(h, 16, 4);
  auto commands = file.read(32, little(h, 20, 4));
  if (!commands) return false;
  const std::string& c = *commands;
  size_t at = 0;
  for (uint64_t i = 0; i < commandCount; ++i) {
    if (c.size() - at < 8) return false;
    const uint64_t kind = little(c, at, 4), size = little(c, at + 4, 4);
    if (size < 8 || size > c.size() - at) return false;
    if (kind == kSegment && (size < 56 || !file.holds(little(c, at + 40, 8), little(c, at + 48, 8)))) return false;
    if (kind == kCodeSignature && (size < 16 || !file.holds(little(c, at + 8, 4), little(c, at + 12, 4)))) {
      return false;
    }
    at += size;
  }
  return true;
}

// A universal file: every architecture's slice lies within the file and is
// whole itself.
bool wholeUniversal(const Region& file, bool wide) {
  constexpr uint64_t kMostSlices = 64;
  const size_t entry = wide ? 32 : 20, width = wide ? 8 : 4;
  auto header = file.read(0, 8);
  if (!header) return false;
  const uint64_t count = big(*header, 4, 4);
  if (count == 0 || count > kMostSlices) return false;
  auto slices = file.read(8, count * entry);
  if (!slices) return false;
  for (size_t at = 0; at < slices->size(); at += entry) {
    const uint64_t offset = big(*slices, at + 8, width), size = big(*slices, at + 8 + width, width);
    if (!file.holds(offset, size) || !wholeMachO(file.part(offset, size))) return false;
  }
  return true;
}

}  // namespace

Result<bool> wholeExecutable(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return failErrno(errno);
  if (!S_ISREG(st.st_mode)) return false;
  std::optional<Error> error;
  const Region file(fd, 0, static_cast<uint64_t>(st.st_size), error);
  const auto magic = file.read(0, 4);
  bool whole = false;
  if (!magic) {
    whole = false;
  } else if (*magic == "\177ELF") {
    whole = wholeElf(file);
  } else if (little(*magic, 0, 4) == 0xfeedfacf) {
    whole = wholeMachO(file);
  } else if (big(*magic, 0, 4) == 0xcafebabe || big(*magic, 0, 4) == 0xcafebabf) {
    whole = wholeUniversal(file, big(*magic, 0, 4) == 0xcafebabf);
  }
  if (error) return std::unexpected(*error);
  return whole;
}

}  // namespace tarn
